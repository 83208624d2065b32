// The replies of the Telegram Bot API and of the maker's Telegram relay as a hostile server could send them:
// never a crash; a refusal is always one of the fixed codes, and an accepted link offer always carries a code
// and a deep link that passes the deep-link rule.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support.hpp"
#include "telegram/api.hpp"
#include "telegram/official.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora::telegram;
using velmora::fuzz::require;

bool bot_api_code(const std::string& c) {
  return c == "telegramChatUnreachable" || c == "telegramTokenRejected" || c == "telegramPollConflict" ||
         c == "telegramRateLimited" || c == "telegramBadResponse" || c.starts_with("telegramHttp|");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto status = in.ConsumeIntegral<std::uint16_t>();
  const std::string body = velmora::text::to_valid_utf8(in.ConsumeRemainingBytesAsString());

  if (auto r = api::parse_reply(status, body); !r) require(bot_api_code(r.error()), "envelope code", r.error());

  const auto relay = official::map_error_body(status, body);
  if (relay.kind == official::RelayError::Kind::Code)
    require(relay.code.starts_with("tg") && relay.code.size() <= 40 + 7, "relay code", relay.code);

  if (auto s = official::status_reply(body)) require(!s->bot.empty() && !s->bot.starts_with("@"), "bot name");
  else require(s.error() == "tgBadResponse", "status refused otherwise", s.error());

  if (auto l = official::link_reply(body, 1'700'000'000'000)) {
    require(!l->code.empty(), "an offer without a code");
    require(official::is_deep_link(l->deep_link), "an offer whose link fails the rule", l->deep_link);
  } else {
    require(l.error() == "tgBadResponse", "offer refused otherwise", l.error());
  }
  return 0;
}
