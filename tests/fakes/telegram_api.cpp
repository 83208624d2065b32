#include "fakes/telegram_api.hpp"

#include <nlohmann/json.hpp>

namespace velmora::fakes {

namespace {

using nlohmann::json;

FakeReply error_reply(int status, std::string_view description, json parameters = nullptr) {
  json body = {{"ok", false}, {"error_code", status}, {"description", description}};
  if (!parameters.is_null()) body["parameters"] = std::move(parameters);
  return FakeReply{.status = status, .body = body.dump()};
}

FakeReply ok_reply(json result) { return FakeReply{.body = json{{"ok", true}, {"result", std::move(result)}}.dump()}; }

}  // namespace

FakeReply FakeTelegramApi::failure_reply(Failure failure, int retry_after) {
  switch (failure) {
    case Failure::unauthorized:
      return error_reply(401, "Unauthorized");
    case Failure::blocked:
      return error_reply(403, "Forbidden: bot was blocked by the user");
    case Failure::chat_not_found:
      return error_reply(400, "Bad Request: chat not found");
    case Failure::rate_limited:
      return error_reply(429, "Too Many Requests: retry after " + std::to_string(retry_after),
                         json{{"retry_after", retry_after}});
    case Failure::bad_gateway_html:
      return FakeReply{.status = 502,
                       .body = "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>",
                       .content_type = "text/html"};
    case Failure::ok_html:
      return FakeReply{.body = "<html><body>maintenance</body></html>", .content_type = "text/html"};
    case Failure::none:
      break;
  }
  return ok_reply(true);
}

FakeTelegramApi::FakeTelegramApi(std::string token, std::string username)
    : token_(std::move(token)), username_(std::move(username)) {
  const std::string root = "/bot" + token_ + "/";
  server_.handle("POST", root + "getMe", [this](const RecordedRequest&) {
    return ok_reply({{"id", 7000001}, {"is_bot", true}, {"first_name", "Velmora test"}, {"username", username_}});
  });
  server_.handle("POST", root + "sendMessage", [this](const RecordedRequest& r) { return send_message(r); });
  server_.handle("POST", root + "getUpdates", [this](const RecordedRequest& r) { return get_updates(r); });
}

FakeTelegramApi::~FakeTelegramApi() {
  {
    std::lock_guard lk(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

std::string FakeTelegramApi::endpoint_pair() const { return "https://api.telegram.org=" + server_.base_url(); }

void FakeTelegramApi::fail_sends(Failure failure, int retry_after) {
  std::lock_guard lk(mutex_);
  failure_ = failure;
  retry_after_ = retry_after;
}

void FakeTelegramApi::queue_update(std::int64_t chat_id, std::string text) {
  {
    std::lock_guard lk(mutex_);
    const auto id = next_update_id_++;
    json update = {{"update_id", id},
                   {"message",
                    {{"message_id", id},
                     {"date", std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count()},
                     {"chat", {{"id", chat_id}, {"type", "private"}, {"first_name", "Ana"}}},
                     {"from", {{"id", chat_id}, {"is_bot", false}, {"first_name", "Ana"}}},
                     {"text", std::move(text)}}}};
    updates_.emplace_back(id, update.dump());
  }
  cv_.notify_all();
}

std::vector<FakeTelegramApi::Message> FakeTelegramApi::messages() const {
  std::lock_guard lk(mutex_);
  return messages_;
}

bool FakeTelegramApi::wait_for_messages(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mutex_);
  return cv_.wait_for(lk, timeout, [&] { return messages_.size() >= n; });
}

bool FakeTelegramApi::wait_for_poll(std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mutex_);
  return cv_.wait_for(lk, timeout, [&] { return polling_; });
}

FakeReply FakeTelegramApi::send_message(const RecordedRequest& req) {
  const auto at = std::chrono::steady_clock::now();
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("chat_id") || !body.contains("text") || !body["text"].is_string())
    return error_reply(400, "Bad Request: message text is empty");
  std::lock_guard lk(mutex_);
  if (failure_ != Failure::none) return failure_reply(failure_, retry_after_);
  Message m{body["chat_id"].get<std::int64_t>(), body["text"].get<std::string>(), at, !body.contains("parse_mode")};
  messages_.push_back(m);
  cv_.notify_all();
  return ok_reply({{"message_id", static_cast<std::int64_t>(messages_.size())},
                   {"date", 1766000000},
                   {"chat", {{"id", m.chat_id}, {"type", "private"}}},
                   {"text", m.text}});
}

FakeReply FakeTelegramApi::get_updates(const RecordedRequest& req) {
  const json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  const std::int64_t offset = body.is_object() ? body.value("offset", std::int64_t{0}) : 0;
  const int timeout = body.is_object() ? body.value("timeout", 0) : 0;
  std::unique_lock lk(mutex_);
  if (polling_)
    return error_reply(409, "Conflict: terminated by other getUpdates request; make sure that only one bot instance "
                            "is running");
  polling_ = true;
  cv_.notify_all();
  // Updates below the offset are confirmed and forgotten, as Telegram does.
  std::erase_if(updates_, [&](const auto& u) { return u.first < offset; });
  cv_.wait_for(lk, std::chrono::seconds(timeout), [&] { return stopping_ || !updates_.empty(); });
  polling_ = false;
  json result = json::array();
  for (const auto& u : updates_) result.push_back(json::parse(u.second));
  return ok_reply(std::move(result));
}

}  // namespace velmora::fakes
