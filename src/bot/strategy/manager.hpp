#pragma once
// The one in-memory holder of every DCA and grid strategy bot: configurations and running figures,
// open cycles with their resting orders, the last mark per symbol, the portfolio breaker and day
// figures, notes, reasons and queued closes. It does no I/O: callers persist the copies it hands out
// after the operation has returned.
//
// Every operation takes "strategy mutex" once and never waits on anything else while holding it.
// `op_lock` serialises whole operations that span several calls (the engine tick, the commands,
// the live step); the manager itself never takes it, and it is never taken under "strategy mutex".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/records.hpp"
#include "bot/strategy/view.hpp"
#include "platform/http.hpp"
#include "util/result.hpp"

namespace velmora::bot::strategy {

enum class RunState : std::uint8_t { Stopped, Armed, InCycle, Paused, Dead };

std::string_view run_state_name(RunState s);
inline bool is_active(RunState s) { return s == RunState::Armed || s == RunState::InCycle || s == RunState::Paused; }

struct StrategyBot {
  StrategyConfig config;
  std::string id;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> archived_at;  // set only on a copy being archived
  double realized_quote = 0.0;
  double peak_equity = 0.0;
  std::uint32_t cycles_done = 0;
  Runtime runtime;
  RunState run_state = RunState::Stopped;
  std::optional<ExitReason> dead_reason;
  bool operator==(const StrategyBot&) const = default;
};

// The last closed one-minute bar seen for a market and symbol; a price only when close > 0.
struct StrategyMark {
  std::int64_t close_ms = 0;
  double close = 0.0;
  std::int64_t fetched_ms = 0;
  bool operator==(const StrategyMark&) const = default;
};

// Resting planned orders of a cycle by client order id, in byte order.
using OpenOrders = std::map<std::string, PlannedOrder>;
using MarkKey = std::pair<MarketKind, std::string>;
using DayEquity = std::unordered_map<std::string, double>;

struct TakenCycle {
  StrategyBot bot;
  std::optional<CycleState> cycle;
  std::optional<OpenOrders> orders;
};

struct CyclePosition {
  double signed_qty = 0.0;
  std::uint32_t seq = 0;
  std::optional<double> stop;
};

// The cycle's signed quantity and the protective stop in force (the tighter of its stop-loss and its
// drawdown floor), if any.
CyclePosition position_of(const CycleState& cycle);

struct CycleSnapshot {
  StrategyBot bot;
  CycleState cycle;
  std::optional<double> mark;
};

// What the engine tick needs of a bot that has work, without copying its configuration.
struct BotWork {
  std::string id;
  std::int64_t created_at = 0;
  MarketKind market = MarketKind::Futures;
  std::string symbol;
  bool needs_trend = false;  // a long grid held in a BTC downtrend
};

// The list order of bots: creation time, then id bytes (a prefix first).
bool bot_order_less(const StrategyBot& a, const StrategyBot& b);

class StrategyManager {
 public:
  StrategyManager();
  StrategyManager(const StrategyManager&) = delete;
  StrategyManager& operator=(const StrategyManager&) = delete;

  // The candle client of the strategy engine, 8 s per request.
  const platform::HttpClient& client() const { return client_; }
  // Held by the caller's thread across an operation built from several calls; not re-entrant.
  std::mutex& op_lock() { return op_lock_; }

  // Registry.
  void upsert_bot(StrategyBot bot);
  // Leaves an open cycle, the last note key, the day-start equity and the marks in place.
  void remove_bot(std::string_view id);
  std::optional<StrategyBot> bot_snapshot(std::string_view id) const;
  std::vector<StrategyBot> list_bots() const;
  bool has_active_work() const;
  // The bots armed, in a cycle or paused, or holding an open cycle, in list order.
  std::vector<BotWork> bots_with_work() const;
  std::vector<StrategyKind> active_kinds() const;
  std::vector<StrategyBot> stop_all(bool only_breaker);

  // Check-out and check-in of a bot's cycle.
  std::optional<TakenCycle> take_cycle(std::string_view id);
  void put_cycle(StrategyBot bot, std::optional<CycleState> cycle, OpenOrders orders);
  bool has_open_cycle(std::string_view id) const;
  std::size_t open_cycle_count() const;
  std::optional<std::uint64_t> last_bar_close(std::string_view id) const;
  // Whether any of the bots holds an open cycle, and the earliest last bar close (not 0) of those that do.
  std::pair<bool, std::optional<std::uint64_t>> resume_point(const std::vector<std::string>& ids) const;
  std::optional<CyclePosition> cycle_position(std::string_view id) const;
  std::vector<PlannedOrder> open_orders(std::string_view id) const;
  std::vector<double> open_notionals() const;
  std::vector<CycleSnapshot> open_cycle_snapshots() const;

  // Marks.
  void set_mark(MarketKind market, std::string_view symbol, StrategyMark mark);
  std::optional<StrategyMark> mark(MarketKind market, std::string_view symbol) const;

  // Portfolio breaker and day figures.
  StrategyRisk risk() const;
  void set_risk(StrategyRisk risk);
  void restore_risk(StrategyRisk risk, std::uint64_t tripped_day, double peak);
  double portfolio_pnl() const;
  double breaker_budget() const;
  std::pair<std::uint32_t, std::uint32_t> breaker_counts() const;
  double portfolio_peak() const;
  void shift_portfolio_peak(double delta);
  bool check_portfolio_drawdown(double pnl, double budget);
  std::uint64_t tripped_day() const;
  void set_tripped_day(std::uint64_t day);
  bool is_portfolio_tripped() const;
  // "portfolioDdTripped" on the UTC day of the trip.
  Status rearm_breaker(std::uint64_t today);
  double bot_pnl(std::string_view id) const;
  double reserved_budget(std::optional<std::string_view> except = std::nullopt) const;
  std::uint64_t pnl_day() const;
  // The new day-start map only when it was computed here (the caller stores it).
  std::optional<DayEquity> roll_day(std::uint64_t day, std::optional<DayEquity> stored = std::nullopt);
  double day_pnl(std::uint64_t day) const;
  bool hourly_due(std::uint64_t now_ms);

  // Notes, reasons, queued closes.
  static constexpr std::size_t kNoteRing = 50;
  void push_note(std::string_view bot_id, std::string_view symbol, std::string_view key,
                 std::optional<std::string> detail, std::uint64_t at_ms);
  // Newest first.
  std::vector<StrategyNote> notes() const;
  void clear_last_note(std::string_view bot_id);
  void set_stall_reason(std::string_view bot_id, std::optional<std::string> code);
  void set_hold_reason(std::string_view bot_id, std::optional<std::string> code);
  void queue_pending_close(std::string_view bot_id, ExitReason reason);
  bool take_pending_close(std::string_view bot_id);
  std::vector<std::pair<std::string, ExitReason>> pending_closes() const;

  // Restore at start.
  void restore(std::vector<StrategyBot> bots, std::vector<CycleState> cycles,
               std::vector<std::pair<std::string, OpenOrders>> orders,
               std::vector<std::pair<MarkKey, StrategyMark>> marks);
  void resume_run_state(std::string_view id, RunState prior);

  // The bot as every page shows it, from one consistent hold of the state.
  std::optional<StrategyBotView> bot_view(std::string_view id) const;

 private:
  struct State {
    StrategyRisk risk;
    std::deque<StrategyNote> notes;
    std::unordered_map<std::string, StrategyBot> bots;
    std::unordered_map<std::string, CycleState> open_cycles;
    std::unordered_map<std::string, OpenOrders> open_orders;
    std::map<MarkKey, StrategyMark, std::less<>> marks;
    std::unordered_map<std::string, std::string> stall_reasons;
    std::unordered_map<std::string, std::string> hold_reasons;
    std::unordered_map<std::string, std::string> last_note_keys;
    std::unordered_map<std::string, ExitReason> pending_closes;
    std::uint64_t pnl_day = 0;
    DayEquity day_start_equity;
    double peak_pnl = 0.0;
    std::uint64_t tripped_day = 0;
    std::uint64_t last_hourly_ms = 0;
  };

  static std::optional<double> mark_to_market(const State& s, const StrategyBot& bot);
  static double bot_equity(const State& s, const StrategyBot& bot);
  static double portfolio_pnl_locked(const State& s);

  platform::HttpClient client_;
  mutable std::mutex mu_;  // "strategy mutex"
  State state_;
  std::mutex op_lock_;
};

// A note sink bound to one bot, its symbol and the time it was made.
using NoteSink = std::function<void(std::string_view key, std::optional<std::string> detail)>;
NoteSink make_note_sink(StrategyManager& manager, std::string bot_id, std::string symbol, std::uint64_t at_ms);

// The value of an open cycle at a mark: cash, plus the unrealized PnL while the cycle is open.
double cycle_value(const CycleState& cycle, std::optional<double> mark);

}  // namespace velmora::bot::strategy

namespace velmora::json {

// The names of the store's run_state column and of the views.
template <>
struct Codec<bot::strategy::RunState> : UnitEnumCodec<bot::strategy::RunState> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 5> kNames{"stopped", "armed", "inCycle", "paused", "dead"};
};

}  // namespace velmora::json

namespace velmora::bot::strategy::commands {

// The reply of strategy_detail: three separate reads of one bot.
struct StrategyDetail {
  StrategyBotView view;
  StrategyConfig config;
  std::vector<PlannedOrder> open_orders;
};

// The bot's view, or "botUnknown".
Result<StrategyBotView> view_or_unknown(const StrategyManager& manager, std::string_view id);
// "botUnknown" when the bot is gone.
Result<StrategyDetail> detail(const StrategyManager& manager, std::string_view id);

}  // namespace velmora::bot::strategy::commands

template <>
struct velmora::json::Codec<velmora::bot::strategy::commands::StrategyDetail>
    : WriteOnlyRecord<velmora::bot::strategy::commands::StrategyDetail> {
  using T = bot::strategy::commands::StrategyDetail;
  static constexpr auto kFields = std::tuple{
      required("view", &T::view),
      required("config", &T::config),
      required("openOrders", &T::open_orders),
  };
};
