#pragma once
// The seven tools the model may call: six that only read the application's figures and draft_bot, which
// prepares a configuration the user must open and confirm in New bot. Nothing here can create, start, stop
// or change a bot or place an order: the context offers reads only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/records.hpp"
#include "json/codec.hpp"

namespace velmora::assistant::tools {

// What the tools see of the application, built by the turn for one user message. Every operation reads;
// none fails (a figure that cannot be produced is reported inside the value).
class ToolContext {
 public:
  virtual ~ToolContext() = default;
  virtual json::Value list_bots() const = 0;
  virtual json::Value open_positions() const = 0;
  virtual json::Value pnl_summary() const = 0;
  virtual json::Value risk_summary() const = 0;
  virtual json::Value before_you_trade() const = 0;
  virtual json::Value recent_signals() const = 0;
  // (preset id, kind "dca" or "grid") of the built-in presets.
  virtual std::vector<std::pair<std::string, std::string>> preset_kinds() const = 0;
};

// The three outcomes of one call, in this order.
struct Data {
  json::Value value;
};
struct Draft {
  BotDraft draft;
};
struct Refused {
  std::string code;
};
using ToolResult = std::variant<Data, Draft, Refused>;

inline constexpr std::string_view kUnknownTool = "unknownTool";
inline constexpr std::string_view kDraftArgumentsInvalid = "draftArgumentsInvalid";
inline constexpr std::string_view kDraftBotTypeInvalid = "draftBotTypeInvalid";
inline constexpr std::string_view kDraftUnknownPreset = "draftUnknownPreset";
inline constexpr std::string_view kDraftPresetKind = "draftPresetKind";
inline constexpr std::string_view kDraftSymbolInvalid = "draftSymbolInvalid";
inline constexpr std::string_view kDraftSignalBotFields = "draftSignalBotFields";

inline constexpr std::size_t kNoteChars = 240;

// draft_bot's arguments; null and a missing member are both absent.
struct DraftArgs {
  std::string bot_type;
  std::optional<std::string> preset_id;
  std::optional<std::string> symbol;
  std::optional<std::string> note;
};

// The seven tool definitions in OpenRouter's function form, in the order of kToolNames.
json::Value catalogue();

// One call by the name and arguments text as the model sent them. Never fails: an unknown name or a
// refused draft is a Refused result, which the model receives as ordinary data.
ToolResult dispatch(std::string_view name, std::string_view arguments, const ToolContext& context);

// draft_bot's checks, in order; the first failure is the Refused code.
ToolResult validate_draft(std::string_view arguments, const ToolContext& context);

// Every array, at any depth, of more than max items becomes its first max items and one marker object
// {"omitted_items", "total_items"}.
json::Value cap_lists(json::Value value, std::size_t max);

// The briefing's outside texts (news lines, listing announcements and names) wrapped so the model can tell
// them from the application's own data.
json::Value untrusted_text(json::Value payload);

// The content of the "tool" message answering a call.
std::string render_outcome(const ToolResult& result);

// "ok", "draft" or the refusal code: the outcome a ToolUse records.
std::string outcome_of(const ToolResult& result);

}  // namespace velmora::assistant::tools

namespace velmora::json {

template <>
struct Codec<assistant::tools::DraftArgs> : RecordCodec<assistant::tools::DraftArgs> {
  using C = assistant::tools::DraftArgs;
  static constexpr std::string_view kName = "DraftArgs";
  static constexpr auto kFields =
      std::tuple{required("bot_type", &C::bot_type), defaulted("preset_id", &C::preset_id),
                 defaulted("symbol", &C::symbol), defaulted("note", &C::note)};
};

}  // namespace velmora::json
