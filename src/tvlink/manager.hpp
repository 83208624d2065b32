#pragma once
// The TradingView link's managed state: the relay clients, the link state behind one mutex (the saved
// members in "tvlink.state", the connection facts in memory only), and the handling lock that lets one
// relayed event at a time reach the alert handler.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/records.hpp"
#include "platform/http.hpp"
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

class TvManager {
 public:
  TvManager();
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
  // An unreadable value is copied to "tvlink.state.unreadable.<ms>" before anything can overwrite it.
  void spawn_tasks(lib::App& app);

  // The relay's current time: its last reported time plus the local time elapsed since.
  std::optional<std::uint64_t> relay_now(std::uint64_t mono_now_ms) const;
  void set_server_clock(std::uint64_t relay_ms, std::uint64_t mono_ms);

  // The opens of TradingView alerts on the UTC day of now_ms; counting one more.
  std::uint32_t opens_today(std::uint64_t now_ms) const;
  void count_open(std::uint64_t now_ms);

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

  platform::HttpClient client_;
  platform::HttpClient stream_client_;
  mutable std::mutex mu_;
  TvLinkState state_;
  std::mutex handle_lock_;
};

// Minimum order value on Binance, rounded up to the cent, from the price and the symbol's rules.
double minimum_order_value(double price, double step, double min_qty, double min_notional);

}  // namespace velmora::tvlink
