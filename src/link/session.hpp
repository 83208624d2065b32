#pragma once
// One relay session: a signed WebSocket connection to the maker's relay for one pairing, with heartbeats,
// the pairing's liveness checked every second, and each accepted command run and answered.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include "desk_link/pairing.hpp"
#include "link/state.hpp"
#include "platform/clock.hpp"
#include "platform/websocket.hpp"

namespace velmora::link::session {

inline constexpr std::uint64_t kHeartbeatSpacingMs = 30000;

// Aborting drops the relay connection at once without a close frame. A command already running still runs
// to its end (its trades must be recorded) but its reply is never sent.
class Abort {
 public:
  void abort();
  bool aborted() const;
  // Waits out `d` (true) unless aborted first or meanwhile (false); abort() wakes it at once.
  bool sleep_for(std::chrono::milliseconds d);

  // The session's own: the connection to drop while it lasts; false when already aborted.
  bool attach(platform::WebSocket* socket);
  void detach();
  // Runs f unless aborted, under the same lock as abort(): whoever aborts and then writes the link state
  // has the last word.
  template <class F>
  bool unless_aborted(F&& f) {
    std::lock_guard lk(mutex_);
    if (aborted_) return false;
    f();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool aborted_ = false;
  platform::WebSocket* socket_ = nullptr;  // the session's connection while it lasts
};

struct Options {
  const platform::Clock* clock = &platform::SystemClock::instance();
  std::chrono::milliseconds check_period{1000};
  std::chrono::milliseconds heartbeat_period{30000};
  std::chrono::milliseconds handshake_timeout{30000};
  std::shared_ptr<Abort> abort = std::make_shared<Abort>();
};

// Success when the relay ended the stream; otherwise how the session ended. Commands reach the application
// through the Session's DeskHost; the offer in `pairing` is marked used after each accepted frame.
std::expected<void, desk_link::SessionEnd> run(std::string_view relay_base, std::string_view desk_id,
                                               std::string_view access_token, PairingState& pairing,
                                               const std::shared_ptr<SharedSession>& shared,
                                               const std::shared_ptr<LinkStateCell>& link_state,
                                               const Options& options = {});

// 401 and 403 Unauthorized, 409 DeskConflict, anything else Failed with the client's text.
desk_link::SessionEnd map_ws_error(const platform::WsError& error);

// Sets `used` on the held offer while it is unused and at most 120000 ms old; a broken lock changes nothing.
void mark_offer_used(PairingState& pairing, std::uint64_t now_ms);

// Whether a header value can carry the text: tab, 0x20 to 0x7E and 0x80 to 0xFF only.
bool header_value_ok(std::string_view value);

}  // namespace velmora::link::session
