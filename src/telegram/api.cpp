#include "telegram/api.hpp"

#include <thread>

#include "json/text.hpp"
#include "lib/app.hpp"
#include "platform/endpoint_override.hpp"
#include "telegram/manager.hpp"
#include "telegram/records.hpp"
#include "util/text.hpp"

namespace velmora::telegram::api {

std::string map_status(std::uint16_t status) {
  switch (status) {
    case 400:
    case 403:
      return "telegramChatUnreachable";
    case 401:
    case 404:
      return "telegramTokenRejected";
    case 409:
      return "telegramPollConflict";
    case 429:
      return "telegramRateLimited";
    default:
      return "telegramHttp|" + std::to_string(status);
  }
}

std::string map_transport_error(const platform::HttpError& error) {
  if (error.kind == platform::HttpErrorKind::timeout) return "telegramTimeout";
  return "telegramNetwork";
}

Result<json::Value> parse_reply(std::uint16_t status, std::string_view body) {
  auto envelope = json::read_text<Envelope>(body);
  if (!envelope) {
    if (status >= 200 && status <= 299) return fail("telegramBadResponse");
    return fail(map_status(status));
  }
  if (envelope->ok && envelope->result) return std::move(*envelope->result);
  return fail(map_status(envelope->error_code.value_or(status)));
}

Result<json::Value> call_method(const TelegramManager& tg, const platform::SecretString& token,
                                std::string_view method, const json::Value& body,
                                std::chrono::milliseconds timeout, std::stop_token stop) {
  // The address carries the token: made in one allocation of its final size (the override rewrites the base
  // only), and wiped with the request once sent.
  const std::string base = platform::endpoint_override(tg.bot_api_base());
  constexpr std::string_view kBot = "/bot";
  std::string address;
  address.reserve(base.size() + kBot.size() + token.size() + 1 + method.size());
  address.append(base).append(kBot).append(token.view()).append("/").append(method);
  platform::WipedRequest request(platform::HttpRequest::json("POST", std::move(address), body));
  // The options are applied per transfer (handles are per thread), so a client with this request's time-out
  // costs nothing.
  platform::HttpClientOptions options = tg.bot_client().options();
  options.timeout = timeout;
  auto reply = platform::HttpClient(std::move(options)).send(request, std::move(stop));
  if (!reply) return fail(map_transport_error(reply.error()));
  const auto status = static_cast<std::uint16_t>(reply->status);
  return parse_reply(status, text::to_valid_utf8(reply->body));
}

}  // namespace velmora::telegram::api

namespace velmora::telegram::tasks {

std::uint64_t gate_now_ms() { return platform::SystemClock::instance().mono_ms(); }

void wait_for_gate(const std::optional<std::uint64_t>& last_send_mono_ms) {
  if (!last_send_mono_ms) return;
  const std::uint64_t now = gate_now_ms();
  const std::uint64_t ready = *last_send_mono_ms + kSendSpacingMs;
  if (ready > now) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ready - now, kSendSpacingMs)));
}

Status send_message_paced(lib::App& app, const platform::SecretString& token, std::int64_t chat_id,
                          std::string_view text) {
  const auto tg = app.state<TelegramManager>();
  if (!tg) return fail("telegramNetwork");
  json::Value body = json::Value::object();
  body["chat_id"] = chat_id;
  body["text"] = limit_text(text);
  body["disable_web_page_preview"] = true;

  Result<json::Value> sent;
  {
    auto gate = tg->gate();
    wait_for_gate(tg->last_send_mono_ms());
    sent = api::call_method(*tg, token, "sendMessage", body, std::chrono::seconds(15));
    tg->last_send_mono_ms() = gate_now_ms();
  }
  auto lk = tg->lock();
  State& s = tg->state();
  if (sent) {
    s.last_sent_at = app.clock().wall_ms();
    if (!s.last_error_from_poll) s.last_error.reset();
    return {};
  }
  s.last_error = sent.error();
  s.last_error_from_poll = false;
  return fail(sent.error());
}

}  // namespace velmora::telegram::tasks
