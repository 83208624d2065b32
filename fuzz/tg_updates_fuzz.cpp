// getUpdates results as a hostile server or chat could send them: never a crash, a refusal is always
// "telegramBadResponse", and only the linked chat or the valid code leads to an action.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json/text.hpp"
#include "support.hpp"
#include "telegram/command_bot.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora::telegram;
using velmora::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto linked = in.ConsumeBool() ? std::optional<std::int64_t>(in.ConsumeIntegral<std::int64_t>()) : std::nullopt;
  const std::uint64_t now = in.ConsumeIntegral<std::uint64_t>();
  std::optional<LinkCode> code;
  if (in.ConsumeBool()) code = LinkCode{make_link_code(8), in.ConsumeIntegral<std::uint64_t>()};
  const bool commands = in.ConsumeBool();
  const std::string body = velmora::text::to_valid_utf8(in.ConsumeRemainingBytesAsString());

  const auto value = velmora::json::parse_strict(body);
  if (!value) return 0;
  const auto updates = read_updates(*value);
  if (!updates) {
    require(updates.error() == "telegramBadResponse", "refusal code", updates.error());
    return 0;
  }
  for (const Update& u : *updates) {
    const UpdateAction a = classify_update(u, linked, code, commands, now);
    if (const auto* link = std::get_if<action::Link>(&a)) {
      require(code && now < code->expires_at_ms, "a link without a valid code");
      require(u.message && u.message->chat.type == "private", "a link from a chat that is not private");
      require(u.message->text && u.message->text->find(code->code) != std::string::npos, "a link without the code");
      require(link->chat_id == u.message->chat.id, "a link of another chat");
    } else if (const auto* cmd = std::get_if<action::Command>(&a)) {
      require(commands && linked && cmd->chat_id == *linked && u.message->chat.id == *linked, "a command heard");
    } else if (const auto* off = std::get_if<action::CommandsOff>(&a)) {
      require(!commands && linked && off->chat_id == *linked && u.message->chat.id == *linked, "commands-off heard");
    }
  }
  return 0;
}
