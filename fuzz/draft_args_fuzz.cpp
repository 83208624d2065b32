// Arbitrary draft_bot arguments: a draft or one of the draft codes, and a draft only ever opens one of the
// New bot paths, with a listed preset and a symbol of A-Z and 0-9.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/tool_context.hpp"
#include "assistant/tools.hpp"
#include "json/text.hpp"
#include "support.hpp"

using namespace velmora;
using namespace velmora::assistant::tools;

namespace {

bool plain_symbol(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  ScriptedToolContext ctx;
  const ToolResult r = dispatch("draft_bot", text, ctx);
  if (const auto* refused = std::get_if<Refused>(&r)) {
    const std::string& c = refused->code;
    fuzz::require(c == kDraftArgumentsInvalid || c == kDraftBotTypeInvalid || c == kDraftUnknownPreset ||
                      c == kDraftPresetKind || c == kDraftSymbolInvalid || c == kDraftSignalBotFields,
                  "unexpected code", c);
    return 0;
  }
  const auto& d = std::get<Draft>(r).draft;
  if (d.bot_type == "signal_futures" || d.bot_type == "signal_spot") {
    fuzz::require(d.path == (d.bot_type == "signal_futures" ? "/bots/signal?bot=futures" : "/bots/signal?bot=spot"),
                  "signal path", d.path);
    fuzz::require(!d.preset_id && !d.symbol, "signal draft with fields", d.path);
  } else {
    fuzz::require(d.bot_type == "dca" || d.bot_type == "grid", "bot type", d.bot_type);
    std::string expected = "/bots/" + d.bot_type + "/new";
    if (d.preset_id) {
      const bool listed = std::any_of(ctx.presets.begin(), ctx.presets.end(),
                                      [&](const auto& p) { return p.first == *d.preset_id && p.second == d.bot_type; });
      fuzz::require(listed, "preset not listed for the kind", *d.preset_id);
      expected += "?preset=" + *d.preset_id;
    }
    if (d.symbol) {
      fuzz::require(plain_symbol(*d.symbol) && d.symbol->size() >= 6 && d.symbol->size() <= 24 &&
                        d.symbol->ends_with("USDT"),
                    "symbol", *d.symbol);
      expected += (d.preset_id ? "&symbol=" : "?symbol=") + *d.symbol;
    }
    fuzz::require(d.path == expected, "path", d.path);
  }
  fuzz::require(!d.note || assistant::first_scalars(*d.note, kNoteChars) == *d.note, "note longer than 240");
  const std::string written = json::write_text(d);
  auto again = json::read_text<assistant::BotDraft>(written);
  fuzz::require(again && *again == d, "the draft does not read back", written);
  return 0;
}
