#pragma once
// A local Telegram Bot API for one bot token: POST /bot<token>/getMe, sendMessage and getUpdates in the real
// JSON shapes and with the real error replies. getUpdates long-polls (held until an update is queued or the
// asked timeout passes) and answers 409 to a second poll while one is open.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class FakeTelegramApi {
 public:
  enum class Failure { none, unauthorized, blocked, chat_not_found, rate_limited, bad_gateway_html, ok_html };

  struct Message {
    std::int64_t chat_id = 0;
    std::string text;
    std::chrono::steady_clock::time_point at;
    bool plain = true;  // no parse mode asked
  };

  explicit FakeTelegramApi(std::string token, std::string username = "velmora_test_bot");
  ~FakeTelegramApi();

  // "https://api.telegram.org=http://127.0.0.1:<port>", for VELMORA_TEST_ENDPOINTS.
  std::string endpoint_pair() const;
  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // The next sendMessage replies fail this way (until set back to none).
  void fail_sends(Failure failure, int retry_after = 30);
  // A message from a user in a private chat, sent now, handed to the next poll.
  void queue_update(std::int64_t chat_id, std::string text);

  std::vector<Message> messages() const;
  // A getUpdates request is being held open.
  bool wait_for_poll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_messages(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  static FakeReply failure_reply(Failure failure, int retry_after = 30);

 private:
  FakeReply send_message(const RecordedRequest& req);
  FakeReply get_updates(const RecordedRequest& req);

  std::string token_;
  std::string username_;
  FakeHttpServer server_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  Failure failure_ = Failure::none;
  int retry_after_ = 30;
  std::vector<Message> messages_;
  std::vector<std::pair<std::int64_t, std::string>> updates_;  // (update_id, JSON text of the update)
  std::int64_t next_update_id_ = 1000;
  bool polling_ = false;
};

}  // namespace velmora::fakes
