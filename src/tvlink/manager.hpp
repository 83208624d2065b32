#pragma once
// The TradingView link's managed state: the relay clients, the link state behind one mutex (the saved
// members in "tvlink.state", the connection facts in memory only), and the handling lock that lets one
// relayed event at a time reach the alert handler.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/records.hpp"
#include "platform/http.hpp"
#include "tvlink/api.hpp"
#include "tvlink/message.hpp"
#include "tvlink/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::store {
class StoreManager;
}

namespace velmora::tvlink {

inline constexpr std::string_view kStateKey = "tvlink.state";
inline constexpr std::uint64_t kDayMs = 86'400'000;
// Freshness without a TradingView section.
inline constexpr std::uint64_t kDefaultMaxAgeMs = 120'000;

struct TvLinkState {
  std::optional<Opens> opens;
  std::vector<AlertResult> results;
  std::vector<SeenAlert> seen;
  std::vector<PendingEntry> pending;
  std::optional<std::string> cursor;
  bool receive = false;
  bool execute = false;
  bool notify_touched = false;
  std::optional<std::uint64_t> last_poll_at;
  std::optional<std::string> last_error;
  std::optional<std::string> stream_error;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> server_clock;  // (relay ms, local monotonic ms)
  std::optional<std::string> transport;
};

// What a restore found: the state to use and, when the saved value could not be read, its text.
struct Restored {
  Stored stored;
  std::optional<std::string> unreadable;
};

// The link's waits; tests shorten them.
struct LinkTimings {
  std::chrono::milliseconds stream_quiet{45'000};  // for the reply head, then for each chunk
  std::chrono::milliseconds idle_wait{5'000};      // while the link is off or the user signed out
  std::chrono::milliseconds retry_wait{3'000};     // after one failed session
  std::chrono::milliseconds poll_window{60'000};
  std::chrono::milliseconds poll_live{1'000};  // while the tradingview bot trades live
  std::chrono::milliseconds poll_paper{5'000};
  std::chrono::milliseconds executor_period{10'000};  // before the first pass and after each one
};

// A pending entry not confirmed this long after its order went out is given up.
inline constexpr std::uint64_t kPendingGiveUpMs = 3'600'000;
// The relay's offline-notice setting is looked at no more often than this, on the monotonic clock.
inline constexpr std::uint64_t kSettingsCheckMs = 600'000;

struct ExecutorState {
  std::optional<std::uint64_t> last_settings_check;  // monotonic ms
};

struct StreamEnd {
  enum class Kind : std::uint8_t { Closed, Idle, Stopped, Failed };
  Kind kind = Kind::Closed;
  std::string code;  // Failed: "tvStreamOversized", "tvStreamRead" or "tvBadResponse"
};
using SessionResult = api::RelayResult<StreamEnd>;

// What the supervisor does after a session: wait, or enter the polling window (with no wait).
struct NextStep {
  std::chrono::milliseconds wait{0};
  bool poll_window = false;
  bool operator==(const NextStep&) const = default;
};
// Moves `failures` on; "tvSignedOut" is the caller's business.
NextStep next_step(const SessionResult& result, std::uint32_t& failures, const LinkTimings& timings);
// What a session's end records in lastError and streamError; none for a close or a stop.
std::optional<std::string> session_message(const SessionResult& result);

bool trades_live(const bot::BotConfig& c);

class TvManager {
 public:
  explicit TvManager(LinkTimings timings = {});
  TvManager(const TvManager&) = delete;
  TvManager& operator=(const TvManager&) = delete;

  const platform::HttpClient& client() const { return client_; }
  const platform::HttpClient& stream_client() const { return stream_client_; }
  // Held by whoever hands relayed events to the handler; always taken before the state's mutex.
  std::mutex& handle_lock() { return handle_lock_; }

  bool link_wanted() const;
  // At or below a numeric cursor, or among the kept results; the caller holds the mutex.
  static bool seen(const TvLinkState& state, std::string_view event_id);

  // Runs f on the state under the mutex.
  template <class F>
  auto with_state(F&& f) {
    std::lock_guard lk(mu_);
    return f(state_);
  }
  template <class F>
  auto with_state(F&& f) const {
    std::lock_guard lk(mu_);
    return f(state_);
  }

  Stored snapshot() const;
  void apply_stored(Stored stored);

  Status with_store(lib::App& app);
  static Status persist_state(store::StoreManager& store, const Stored& stored);
  // Never fails: an unreadable value gives the defaults, its text handed back to be set aside.
  static Restored restore_state(store::StoreManager& store);
  // An unreadable value is copied to "tvlink.state.unreadable.<ms>" before anything can overwrite it; then the
  // stream supervisor starts.
  void spawn_tasks(lib::App& app);

  // Keeps one event stream open while the link is wanted, polling for a while when it keeps failing.
  void stream_supervisor(lib::App& app, std::stop_token stop);
  SessionResult stream_session(lib::App& app, std::string_view base, std::string_view token, std::stop_token stop = {});
  // Fetches and handles the events after the cursor once; the wait before the next poll.
  std::chrono::milliseconds poll_once(lib::App& app);
  std::chrono::milliseconds polling_interval(lib::App& app) const;

  // The relay's current time: its last reported time plus the local time elapsed since.
  std::optional<std::uint64_t> relay_now(std::uint64_t mono_now_ms) const;
  void set_server_clock(std::uint64_t relay_ms, std::uint64_t mono_ms);

  // The opens of TradingView alerts on the UTC day of now_ms; counting one more.
  std::uint32_t opens_today(std::uint64_t now_ms) const;
  void count_open(std::uint64_t now_ms);

  // Settles pending entries every pass and switches the relay's offline notice on for a live user; never takes
  // handle_lock.
  void executor_task(lib::App& app, std::stop_token stop);
  void executor_pass(lib::App& app, ExecutorState& executor);
  void settings_check(lib::App& app);

  void handle_event(lib::App& app, const TvAlertEvent& event);
  void apply_action(lib::App& app, const message::AlertMessage& m, const TvAlertEvent& event, AlertResult& result);
  Status trigger_close(lib::App& app, const bot::engine::OpenPosition& position, AlertResult& result);
  Status trigger_open(lib::App& app, const TvAlertEvent& event, const message::AlertMessage& alert,
                      const bot::BotConfig& config, AlertResult& result, bot::Direction direction);

 private:
  void spot_road(lib::App& app, const message::AlertMessage& m, const std::optional<bot::BotConfig>& tradingview,
                 AlertResult& result);
  void futures_road(lib::App& app, message::AlertMessage m, const TvAlertEvent& event, const bot::BotConfig& tradingview,
                    AlertResult& result);
  void set_last_error(const Status& saved);

  void record_stream_contact(lib::App& app, std::optional<std::uint64_t> relay_ms);

  LinkTimings timings_;
  platform::HttpClient client_;
  platform::HttpClient stream_client_;
  mutable std::mutex mu_;
  TvLinkState state_;
  std::mutex handle_lock_;
};

// Minimum order value on Binance, rounded up to the cent, from the price and the symbol's rules.
double minimum_order_value(double price, double step, double min_qty, double min_notional);

}  // namespace velmora::tvlink
