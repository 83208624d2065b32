#pragma once
// The maker service's Telegram relay for the official bot: send, status, link offers with deep links and unlink,
// for a Bearer access token the service issued (401 otherwise). Sends answer in order from a script of statuses
// and bodies ({"code":"tg…"}) and then succeed; a chat is linked as if the user started the bot with the code.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/maker_service.hpp"

namespace velmora::fakes {

class MakerTgRelay {
 public:
  static constexpr const char* kRelay = "/api/velm/tg";
  static constexpr const char* kSend = "/api/velm/tg/send";
  static constexpr const char* kLink = "/api/velm/tg/link";
  static constexpr const char* kBot = "OstrelQuarven_bot";

  explicit MakerTgRelay(MakerService& service);

  void serve();
  // The next sends answer these replies, in order, before the relay sends again.
  void script_sends(std::vector<FakeReply> replies);
  // The user started the bot in a chat: the chat is linked (the pending offer is used up).
  void link_chat(std::string chat_label);
  void set_available(bool available);

  std::vector<std::string> sent() const;
  bool linked() const;

  // "tg-link <label>": a chat starts the bot; "tg-send <status> <body>": the next send answers so;
  // "tg-available <0|1>".
  bool command(const std::string& cmd, const std::string& rest);

 private:
  bool authorised(const RecordedRequest& r) const;

  MakerService& service_;
  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::deque<FakeReply> script_;
  std::vector<std::string> sent_;
  bool available_ = true;
  std::optional<std::string> chat_label_;
  std::uint64_t linked_at_ = 0;
  std::optional<std::string> offer_;
  std::uint64_t serial_ = 0;
};

}  // namespace velmora::fakes
