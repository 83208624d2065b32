#pragma once
// The signal-bot registry's in-memory state: configurations, the running set, pilots, accepted
// live terms, marks, close claims, the BTC regime, the ring of recent skips and the memory of
// handled and skipped signals. Each piece sits behind a lock of its own ("bot mutex"); every
// read hands out a copy. What must survive a restart is written through the store's meta values.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/engine/skip.hpp"
#include "bot/records.hpp"
#include "bot/restore.hpp"
#include "platform/clock.hpp"
#include "signal/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::store {
class StoreManager;
}

namespace velmora::bot {

// Notes that concern no position carry this symbol.
inline constexpr std::string_view kNoSymbol = "—";
inline constexpr std::size_t kRecentSkipsMax = 30;
inline constexpr std::size_t kHandledMax = 2000;
inline constexpr std::size_t kSkippedMax = 4000;
inline constexpr std::int64_t kSkipRowsKept = 20000;

enum class BtcRegime : std::uint8_t { Normal, Break, Unknown };

struct RecentSkip {
  std::uint64_t at_ms = 0;
  std::string symbol;
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const RecentSkip&) const = default;
};

// What the user accepted when arming a kind for live trading; kept and compared whole.
struct LiveTerms {
  std::string venue;
  double margin_at_risk_usdt = 0.0;
  double max_notional_usdt = 0.0;
  double max_position_margin_usdt = 0.0;
  std::uint8_t leverage = 0;
  std::uint8_t positions = 0;
  std::uint32_t pilot_count = 3;
  double pilot_notional_usdt = 50.0;
  bool operator==(const LiveTerms&) const = default;
};

// A skipped signal as the skip table stores it: the signal's own fields, texts as written.
struct SkipSubject {
  std::string signal_id;
  std::string symbol;
  std::string direction;  // "long" or "short"
  std::string market;     // the signal's market type, or empty
  std::string combo;      // or empty
};

// Reasons after which a kind is done with a signal for good.
bool is_final_skip(std::string_view reason);

// Per kind: signals handled for good (2000, with their final reason if any) and skip reasons
// already recorded (4000 pairs). First in, first out; a hash index beside each queue keeps the
// membership tests cheap on every tick without changing which entry is dropped.
class SignalMemory {
 public:
  // Appends unless the id is already handled; true when appended.
  bool mark_handled(BotKind kind, std::string_view signal_id, std::optional<std::string_view> reason);
  bool was_handled(BotKind kind, std::string_view signal_id) const;
  // Appends the pair unless it is already there; true when appended.
  bool remember_skip(BotKind kind, std::string_view signal_id, std::string_view reason);
  // Forgets handled entries whose reason depends on the configuration, and their skip pairs.
  void forget_config_outcomes(BotKind kind);
  std::size_t handled_count(BotKind kind) const;
  std::size_t skipped_count(BotKind kind) const;
  // Moves whenever an entry of any kind is dropped; read without the owner's lock. While it stands still, every
  // entry once seen is still there.
  std::uint64_t removals() const { return removals_.load(); }

 private:
  struct Handled {
    std::string id;
    std::optional<std::string> reason;
  };
  struct PerKind {
    std::deque<Handled> handled;
    std::unordered_set<std::string> handled_ids;
    std::deque<std::pair<std::string, std::string>> skipped;
    std::unordered_set<std::string> skipped_keys;  // id, NUL, reason
  };
  std::array<PerKind, kAllBotKinds.size()> kinds_;
  std::atomic<std::uint64_t> removals_{0};
};

struct BotStatus;

class BotManager {
 public:
  // Empty; the clock stamps the ring's entries (the system clock when none is given).
  explicit BotManager(const platform::Clock* clock = nullptr);
  BotManager(const BotManager&) = delete;
  BotManager& operator=(const BotManager&) = delete;

  // ---- configurations
  std::optional<BotConfig> config(BotKind kind) const;
  void put_config(BotConfig config);
  // Writes "bot_config.<kind>", then replaces the configuration in memory even when the write failed.
  void save_config(const lib::App& app, BotConfig config);
  void persist_config(const lib::App& app, const BotConfig& config);
  std::optional<BotConfig> running_config(BotKind kind) const;
  bool any_running() const;
  // Counters that move on every change of a configuration, of the book, and on every entry the signal memory
  // drops: while none moves, a verdict drawn from them and already recorded would be recorded as a no-op again.
  std::uint64_t config_version() const { return config_version_.load(); }
  std::uint64_t book_version() const { return book_version_.load(); }
  std::uint64_t memory_removals() const { return memory_.removals(); }

  // ---- the book: every open position of every bot, in insertion order
  std::vector<engine::OpenPosition> positions() const;
  std::size_t position_count() const;
  std::size_t position_count_of(BotKind kind) const;
  void push_position(engine::OpenPosition p);
  // Shown the book under its lock; a reason refuses the append. It must not lock anything itself.
  using BookCheck = std::function<std::optional<engine::Skip>(const std::vector<engine::OpenPosition>& book)>;
  // Checks and appends in one lock section, so concurrent opens cannot both pass a limit: the
  // refusal, or none when appended.
  std::optional<engine::Skip> push_position_if(engine::OpenPosition p, const BookCheck& check);
  // Replaces the first position of the same signal and kind; false (and nothing added) when none.
  bool replace_position(const engine::OpenPosition& p);
  void remove_position(std::string_view signal_id, BotKind kind);
  bool has_position(std::string_view signal_id, BotKind kind) const;
  // Exact symbol and the same timeframe (none matches only none).
  bool has_symbol_position(BotKind kind, std::string_view symbol, std::optional<std::string_view> timeframe) const;
  // The symbol compared without regard to ASCII case.
  bool holds_symbol(BotKind kind, std::string_view symbol) const;
  // Appends unless the kind already holds the signal or the symbol (ASCII case ignored).
  bool add_position_unless_held(engine::OpenPosition p);
  // Claims the close of a position that is in the book; no claim is left behind otherwise.
  bool claim_open_position(std::string_view signal_id, BotKind kind);
  // The same, but a claim another closer holds is waited for, at most `wait` and not past `stop`.
  bool claim_open_position_within(std::string_view signal_id, BotKind kind, std::chrono::milliseconds wait,
                                  std::stop_token stop = {});
  // How many closers wait for a claim just now.
  std::size_t claim_waiters() const;

  // ---- times and marks
  void note_opened(std::string_view signal_id, BotKind kind, std::uint64_t at_ms);
  void forget_opened(std::string_view signal_id, BotKind kind);
  bool opened_within_minute(std::string_view signal_id, BotKind kind, std::uint64_t now_ms) const;
  // A price that is not finite and above zero is ignored.
  void set_mark(std::string_view signal_id, BotKind kind, double price, std::uint64_t at_ms);
  void set_mark(const engine::OpenPosition& p, double price, std::uint64_t at_ms) {
    set_mark(p.signal_id, p.bot_kind, price, at_ms);
  }
  std::optional<std::pair<double, std::uint64_t>> mark(std::string_view signal_id, BotKind kind) const;

  // ---- balance, pilots, live terms, regime
  std::optional<std::pair<double, std::uint64_t>> cached_balance() const;
  void set_cached_balance(double balance, std::uint64_t at_ms);
  std::uint32_t pilot_left(BotKind kind) const;
  void set_pilot_left(BotKind kind, std::uint32_t count);
  void consume_pilot(BotKind kind);
  void persist_pilot_left(const lib::App& app, BotKind kind);
  std::optional<std::uint32_t> read_pilot_left(const lib::App& app, BotKind kind) const;
  std::optional<LiveTerms> live_terms(BotKind kind) const;
  void set_live_terms(BotKind kind, LiveTerms terms);
  BtcRegime btc_regime() const;
  void set_btc_regime(BtcRegime regime);

  // ---- exposure and claims
  bool has_live_exposure() const;
  std::vector<std::string> live_unreadable() const;
  void set_live_unreadable(std::vector<std::string> keys);
  bool claim_close(std::string_view signal_id, BotKind kind);
  void release_close(std::string_view signal_id, BotKind kind);

  std::uint64_t tripped_day() const { return tripped_day_.load(std::memory_order_relaxed); }
  void set_tripped_day(std::uint64_t day_start_ms) { tripped_day_.store(day_start_ms, std::memory_order_relaxed); }
  std::uint64_t vault_reset_live_at() const { return vault_reset_live_at_.load(std::memory_order_relaxed); }
  void set_vault_reset_live_at(std::uint64_t ms) { vault_reset_live_at_.store(ms, std::memory_order_relaxed); }

  // ---- signal memory and the ring
  void mark_handled(BotKind kind, std::string_view signal_id);
  bool was_handled(BotKind kind, std::string_view signal_id) const;
  // The entry pipeline's skip: remembered once per kind, signal and reason (a final reason marks
  // the signal handled); a new one is written to the skip table, and shown in the ring unless
  // the table already held it (as after a restart).
  void record_skip(const lib::App& app, BotKind kind, const signal::Signal& signal, const engine::Skip& skip);
  void record_skip(const lib::App& app, BotKind kind, const SkipSubject& signal, std::string_view reason,
                   const std::optional<std::string>& detail);
  // An outcome note on a position, shown once per signal and reason; not stored.
  void record_skip_once(BotKind kind, std::string_view signal_id, std::string_view symbol, std::string_view reason,
                        std::optional<std::string> detail);
  void push_recent(std::string_view symbol, std::string_view reason, std::optional<std::string> detail = std::nullopt);
  std::vector<RecentSkip> recent_skips() const;  // oldest first
  // The outcome of a store write that is retried until it succeeds (`what` names the record): a failure is shown
  // in the ring once, and a success lets the next failure show again.
  void report_store_write(std::string_view what, const Status& outcome);
  void forget_config_outcomes(BotKind kind);
  std::size_t handled_for_kind(BotKind kind) const;

  // ---- lifecycle and the engine loop (bot/lifecycle.cpp)
  using Tick = std::function<void(lib::App&)>;
  // The engine's tick, set before the first start; without one the loop only keeps its rhythm.
  void set_engine_tick(Tick tick);
  // The wait after each tick's end (4 s; tests shorten it).
  void set_engine_pause(std::chrono::milliseconds pause);
  // Ticks the engine loop finished since the start: progress told in ticks rather than in seconds.
  std::uint64_t engine_ticks() const { return engine_ticks_.load(); }
  bool running(BotKind kind) const;
  // The daily loss stop tripped during the current UTC day.
  bool daily_stop_tripped() const;
  // Refusals, first failing: the daily stop, no configuration, live mode not armed, the risk
  // settings, the configuration rules, the capital cap. On success the kind runs and the loop too.
  Status start(lib::App& app, BotKind kind);
  // Leaves the running set (if in it) and rewrites "running_kinds" in every case.
  void mark_stopped(const lib::App& app, BotKind kind);
  // Whether the kind was running; it is stopped, then disarmed.
  bool stop_and_disarm(const lib::App& app, BotKind kind);
  // Memory only: the configuration's `live` off (its mode stays), the accepted terms dropped.
  void disarm_live(BotKind kind);
  // "running_kinds": the running kinds on paper, in kind order; armed kinds never resume.
  void persist_running(const lib::App& app);
  void trip_daily_stop(const lib::App& app);
  // Starts the one engine loop unless it runs; concurrent callers start exactly one.
  void ensure_engine(lib::App& app);
  bool engine_started() const;
  // Once at set-up: the last week's traded signals, the daily stop, the restore, the resumable kinds.
  void resume(lib::App& app);
  static RestoreOutcome restore(store::StoreManager& store);
  // Also drops the marks of positions that left the book.
  BotStatus status();

 private:
  using Key = std::pair<std::string, BotKind>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.first) * 31 + static_cast<std::size_t>(k.second);
    }
  };
  static Key key(std::string_view id, BotKind kind) { return {std::string(id), kind}; }
  static std::size_t at(BotKind kind) { return static_cast<std::size_t>(kind); }
  void write_meta(const lib::App& app, std::string_view key, std::string_view value);
  void engine_loop(lib::App& app, std::stop_token stop);

  const platform::Clock* clock_;

  mutable std::mutex book_mu_;
  std::vector<engine::OpenPosition> book_;
  std::atomic<std::uint64_t> book_version_{0};  // moved under book_mu_
  mutable std::mutex configs_mu_;
  std::array<std::optional<BotConfig>, kAllBotKinds.size()> configs_;
  std::atomic<std::uint64_t> config_version_{0};  // moved under configs_mu_
  mutable std::mutex running_mu_;
  std::array<bool, kAllBotKinds.size()> running_{};
  mutable std::mutex opened_mu_;
  std::unordered_map<Key, std::uint64_t, KeyHash> opened_at_;
  mutable std::mutex marks_mu_;
  std::unordered_map<Key, std::pair<double, std::uint64_t>, KeyHash> marks_;
  mutable std::mutex claims_mu_;
  std::condition_variable_any claims_released_;
  std::unordered_set<Key, KeyHash> close_claims_;
  std::size_t claim_waiters_ = 0;
  mutable std::mutex pilots_mu_;
  std::array<std::optional<std::uint32_t>, kAllBotKinds.size()> pilots_;
  mutable std::mutex terms_mu_;
  std::array<std::optional<LiveTerms>, kAllBotKinds.size()> terms_;
  mutable std::mutex balance_mu_;
  std::optional<std::pair<double, std::uint64_t>> balance_cache_;
  mutable std::mutex regime_mu_;
  BtcRegime regime_ = BtcRegime::Unknown;
  mutable std::mutex unreadable_mu_;
  std::vector<std::string> live_unreadable_;
  mutable std::mutex ring_mu_;
  std::deque<RecentSkip> recent_skips_;
  std::vector<std::string> failing_writes_;  // under ring_mu_
  mutable std::mutex memory_mu_;
  SignalMemory memory_;
  mutable std::mutex engine_mu_;  // the loop's start and its tick
  bool engine_started_ = false;
  Tick tick_;
  std::chrono::milliseconds engine_pause_{4000};
  std::atomic<std::uint64_t> tripped_day_{0};
  std::atomic<std::uint64_t> vault_reset_live_at_{0};
  std::atomic<std::uint64_t> engine_ticks_{0};
};

namespace close_claim {
// True when the caller now owns the close of that position; false when another task does.
bool claim(BotManager& bots, std::string_view signal_id, BotKind kind);
void release(BotManager& bots, std::string_view signal_id, BotKind kind);
}  // namespace close_claim

namespace commands {
// The kind of the first position, in book order, of a kind other than the asking one whose
// symbol matches (ASCII case ignored); none when no other kind holds the symbol.
std::optional<BotKind> holder_kind(const std::vector<engine::OpenPosition>& positions, std::string_view symbol,
                                   BotKind asking);
}  // namespace commands

}  // namespace velmora::bot

namespace velmora::json {

template <>
struct Codec<bot::BtcRegime> : UnitEnumCodec<bot::BtcRegime> {
  static constexpr std::array<std::string_view, 3> kNames{"normal", "break", "unknown"};
};

template <>
struct Codec<bot::RecentSkip> : RecordCodec<bot::RecentSkip> {
  using T = bot::RecentSkip;
  static constexpr std::string_view kName = "RecentSkip";
  static constexpr auto kFields = std::tuple{
      required("atMs", &T::at_ms),
      required("symbol", &T::symbol),
      required("reason", &T::reason),
      defaulted("detail", &T::detail).omit_if(is_none<std::string>),
  };
};

template <>
struct Codec<bot::LiveTerms> : RecordCodec<bot::LiveTerms> {
  using T = bot::LiveTerms;
  static constexpr std::string_view kName = "LiveTerms";
  static constexpr auto kFields = std::tuple{
      required("venue", &T::venue),
      required("marginAtRiskUsdt", &T::margin_at_risk_usdt),
      required("maxNotionalUsdt", &T::max_notional_usdt),
      required("maxPositionMarginUsdt", &T::max_position_margin_usdt),
      required("leverage", &T::leverage),
      required("positions", &T::positions),
      defaulted("pilotCount", &T::pilot_count),
      defaulted("pilotNotionalUsdt", &T::pilot_notional_usdt),
  };
};

}  // namespace velmora::json
