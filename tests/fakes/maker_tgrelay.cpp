#include "fakes/maker_tgrelay.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

FakeReply unauthorised() { return {401, R"({"error":"unauthorized"})"}; }

}  // namespace

MakerTgRelay::MakerTgRelay(MakerService& service) : service_(service), server_(service.server()) { serve(); }

bool MakerTgRelay::authorised(const RecordedRequest& r) const {
  const auto auth = r.header("Authorization");
  return auth && auth->starts_with("Bearer ") && service_.access_token_known(auth->substr(7));
}

void MakerTgRelay::serve() {
  server_.handle("POST", kSend, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return FakeReply{400, R"({"code":"tgBadText"})"};
    std::lock_guard lk(mutex_);
    if (!script_.empty()) {
      FakeReply next = std::move(script_.front());
      script_.pop_front();
      return next;
    }
    if (!chat_label_) return FakeReply{409, R"({"code":"tgNotLinked"})"};
    sent_.push_back(body["text"].get<std::string>());
    return FakeReply{200, R"({"ok":true})"};
  });
  server_.handle("GET", kRelay, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    Json j{{"available", available_},
           {"bot", std::string("@") + kBot},
           {"linked", chat_label_.has_value()},
           {"chatLabel", chat_label_ ? Json(*chat_label_) : Json(nullptr)},
           {"linkedAt", chat_label_ ? Json(linked_at_) : Json(nullptr)}};
    return FakeReply{200, j.dump()};
  });
  server_.handle("POST", kLink, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    offer_ = "LNK" + std::to_string(++serial_);
    Json j{{"code", *offer_},
           {"deepLink", std::string("https://t.me/") + kBot + "?start=" + *offer_},
           {"bot", kBot},
           {"expiresAt", wall_ms() + 600'000}};
    return FakeReply{200, j.dump()};
  });
  server_.handle("DELETE", kRelay, [this](const RecordedRequest& r) {
    if (!authorised(r)) return unauthorised();
    std::lock_guard lk(mutex_);
    const bool was = chat_label_.has_value();
    chat_label_.reset();
    return FakeReply{200, Json{{"unlinked", was}}.dump()};
  });
}

void MakerTgRelay::script_sends(std::vector<FakeReply> replies) {
  std::lock_guard lk(mutex_);
  for (auto& r : replies) script_.push_back(std::move(r));
}

void MakerTgRelay::link_chat(std::string chat_label) {
  std::lock_guard lk(mutex_);
  chat_label_ = std::move(chat_label);
  linked_at_ = wall_ms();
  offer_.reset();
}

void MakerTgRelay::set_available(bool available) {
  std::lock_guard lk(mutex_);
  available_ = available;
}

std::vector<std::string> MakerTgRelay::sent() const {
  std::lock_guard lk(mutex_);
  return sent_;
}

bool MakerTgRelay::linked() const {
  std::lock_guard lk(mutex_);
  return chat_label_.has_value();
}

bool MakerTgRelay::command(const std::string& cmd, const std::string& rest) {
  if (cmd == "tg-link") {
    link_chat(rest.empty() ? "@user" : rest);
  } else if (cmd == "tg-send") {
    const auto sp = rest.find(' ');
    script_sends({FakeReply{std::stoi(rest.substr(0, sp)), sp == rest.npos ? "" : rest.substr(sp + 1)}});
  } else if (cmd == "tg-available") {
    set_available(rest == "1");
  } else {
    return false;
  }
  return true;
}

}  // namespace velmora::fakes
