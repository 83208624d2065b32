#pragma once
// The maker service's TradingView relay: the webhook address it hands out (a POSTed alert body becomes the next
// event), info, create, revoke, the offline-notice settings, test alerts, the events page and the event stream.
// Requests need a Bearer access token that the service issued (401 otherwise). Events are numbered 1, 2, …
// and stamped with the fake's wall clock.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/maker_service.hpp"

namespace velmora::fakes {

class MakerTvRelay {
 public:
  static constexpr const char* kRelay = "/api/velm/tv-webhook";
  static constexpr const char* kSettings = "/api/velm/tv-webhook/settings";
  static constexpr const char* kTest = "/api/velm/tv-webhook/test";
  static constexpr const char* kEvents = "/api/velm/tv-webhook/events";
  static constexpr const char* kStream = "/api/velm/tv-webhook/events/stream";
  static constexpr const char* kHookPrefix = "/hook/tv/";

  struct Event {
    std::uint64_t id = 0;
    std::string body;
    bool test = false;
    bool app_offline = false;
    std::uint64_t received_at = 0;
  };

  explicit MakerTvRelay(MakerService& service);

  // (Re)installs the stateful handlers of every relay path (after a test scripted replies on one).
  void serve();

  // The webhook address handed out last, while not revoked.
  std::optional<std::string> url() const;
  // An alert as if POSTed to the webhook address: stored, and sent to the open streams. Returns its id.
  std::uint64_t receive(std::string body, bool test = false);
  std::vector<Event> events() const;

  // Alerts count as `appOffline` when the application made no contact (an open stream or an events page)
  // for this long; none: never.
  void set_offline_after_ms(std::optional<std::uint64_t> ms);
  // Until an alert received now would be marked as come while the application was away, at most `timeout`.
  bool wait_until_offline(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The stream: refused with `status` until serve_stream(); raw text to the open streams; pings; a clean
  // close of the open streams. A stall is simply sending nothing; server().hold(kStream) holds the reply head.
  void refuse_stream(int status);
  void serve_stream();
  void send_raw(std::string_view text) { server_.push(kStream, text); }
  void ping();
  void close_streams() { server_.close_streams(kStream); }
  bool wait_for_stream(std::size_t n = 1) const { return server_.wait_for_streams(kStream, n); }

  // "tv-alert <body>": an alert at the webhook address; "tv-drop": ends the open streams; "tv-refuse <status>"
  // and "tv-serve": the stream refused and served again; "tv-offline-ms <n>": the offline time (0: never).
  bool command(const std::string& cmd, const std::string& rest);

  // An events page as the relay writes it.
  static std::string page_json(const std::vector<Event>& events, std::uint64_t now);

 private:
  bool authorised(const RecordedRequest& r) const;
  FakeReply events_page(const RecordedRequest& r);
  FakeReply stream(const RecordedRequest& r);
  FakeReply hook(const RecordedRequest& r);
  std::vector<Event> after(const std::optional<std::string>& cursor, std::size_t limit) const;  // mutex_ held
  void contact();                                                                              // mutex_ held
  bool offline() const;                                                                        // mutex_ held

  MakerService& service_;
  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::optional<std::string> hook_path_;
  std::uint64_t created_at_ = 0;
  std::vector<Event> events_;
  bool notify_offline_ = true;
  std::uint32_t offline_after_s_ = 300;
  std::optional<std::uint64_t> offline_after_ms_;
  std::optional<std::uint64_t> last_contact_;
  std::optional<int> refuse_stream_;
  std::uint64_t serial_ = 0;
};

}  // namespace velmora::fakes
