#pragma once
// The Telegram Bot API as the user's own bot: one POST per method, the reply envelope, the fixed error codes,
// and the paced send that every own-bot message goes through.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::telegram {
class TelegramManager;
}

namespace velmora::telegram::api {

struct Envelope {
  bool ok = false;
  std::optional<std::uint16_t> error_code;
  std::optional<json::Value> result;
};

std::string map_status(std::uint16_t status);
// libcurl's text is dropped: the request address holds the token.
std::string map_transport_error(const platform::HttpError& error);
// The envelope's `result`, or an error code; Telegram's error code wins over the HTTP status.
Result<json::Value> parse_reply(std::uint16_t status, std::string_view body);

// POST <base>/bot<token>/<method> with `body` as JSON; every copy of the address is wiped afterwards. A stop
// request ends the call at once (the long poll when the process ends).
Result<json::Value> call_method(const TelegramManager& tg, const platform::SecretString& token,
                                std::string_view method, const json::Value& body,
                                std::chrono::milliseconds timeout, std::stop_token stop = {});

}  // namespace velmora::telegram::api

namespace velmora::telegram::tasks {

// One own-bot message: at least 1100 ms after the previous send of either mode ended, then "sendMessage" as
// plain text; the outcome recorded in `lastSentAt` or `lastError`. Nothing is retried.
Status send_message_paced(lib::App& app, const platform::SecretString& token, std::int64_t chat_id,
                          std::string_view text);

// Waits, with the gate held, until 1100 ms have passed on the monotonic clock since the previous send ended.
// Never longer than 1100 ms, whatever the wall clock did.
void wait_for_gate(const std::optional<std::uint64_t>& last_send_mono_ms);
// The monotonic time the gate records.
std::uint64_t gate_now_ms();

}  // namespace velmora::telegram::tasks

namespace velmora::json {

template <>
struct Codec<telegram::api::Envelope> : RecordCodec<telegram::api::Envelope> {
  using C = telegram::api::Envelope;
  static constexpr std::string_view kName = "Envelope";
  static constexpr auto kFields =
      std::tuple{required("ok", &C::ok), defaulted("error_code", &C::error_code),
                 defaulted<Nullable<Value, AnyValue>>("result", &C::result)};
};

}  // namespace velmora::json
