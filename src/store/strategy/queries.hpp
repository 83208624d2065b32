#pragma once
// The history views of the strategy bots, answered from the store: cycles, fills, equity, orders, statistics
// over closed cycles and the profit totals of the paper strategies. Failures other than the frame's opening
// codes are the database's own message text.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "bot/strategy/stats.hpp"
#include "store/store.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::store::strategy {

inline constexpr std::uint32_t kCyclesDefault = 100, kCyclesMax = 1000;
inline constexpr std::uint32_t kFillsDefault = 200, kFillsMax = 5000;
inline constexpr std::uint32_t kPnlDefault = 50, kPnlMax = 500;
inline constexpr std::uint32_t kRecentClosedLimit = 100;
inline constexpr std::uint32_t kEveryRow = 4'294'967'295U;

using BotIdSet = std::set<std::string, std::less<>>;

// Newest opened first (then seq descending); both open and closed cycles; a bot, or every bot.
Result<std::vector<CycleRow>> cycle_rows(Connection& c, std::optional<std::string_view> bot_id, std::uint32_t limit);
// Closed cycles joined with their bot, newest closed first; the limit counts the rows returned after the
// left-out bots are skipped. A cycle without its bot row is not among them.
Result<std::vector<ClosedCycleRow>> closed_cycle_rows(Connection& c, std::uint32_t limit, const BotIdSet& skip);

// The newest 100 closed cycles of the bots not in the set (the notifications' read).
Result<std::vector<ClosedCycleRow>> recent_closed_cycles(StoreManager& store, const BotIdSet& skip);

Result<std::vector<CycleRow>> cycles(StoreManager& store, std::string_view bot_id, std::optional<std::uint32_t> limit);
Result<std::vector<FillRow>> fills(StoreManager& store, std::string_view bot_id, std::optional<std::uint32_t> limit);
Result<std::vector<EquityRow>> equity(StoreManager& store, std::string_view bot_id, std::optional<std::uint64_t> from);
// Every open order, then the 50 most recently updated others; damaged rows are left out.
Result<std::vector<OrderRow>> orders(StoreManager& store, std::string_view bot_id);

// Scope "bot" (with an id the manager holds) or "all". The manager's lock is taken and released before the
// store's, once per bot; every cycle of a bot is read, without the view's cap.
Result<bot::strategy::stats::StrategyStats> stats(const lib::App& app, const bot::strategy::StrategyManager& manager,
                                                  std::string_view scope, const std::optional<std::string>& id);

// One closed cycle as the statistics take it; the budget basis comes back from the stored percentage when it
// can, else the bot's configured budget.
bot::strategy::stats::CycleInput stats_input(const CycleRow& row, double configured_budget);

struct StrategyPnlTotals {
  std::uint32_t cycles = 0;
  double net_quote = 0.0;
  std::uint32_t today_cycles = 0;
  double today_quote = 0.0;
  bool operator==(const StrategyPnlTotals&) const = default;
};

struct StrategyPnl {
  StrategyPnlTotals totals;
  std::vector<ClosedCycleRow> recent;
};

// Totals over the closed cycles with a finite net result, and the newest closed cycles, both leaving out the
// bots in `live_ids`; under one hold of the store lock.
Result<StrategyPnl> pnl(StoreManager& store, std::uint64_t now_ms, const BotIdSet& live_ids,
                        std::optional<std::uint32_t> limit);

}  // namespace velmora::store::strategy

namespace velmora::json {

template <>
struct Codec<store::strategy::StrategyPnlTotals> : WriteOnlyRecord<store::strategy::StrategyPnlTotals> {
  using T = store::strategy::StrategyPnlTotals;
  static constexpr auto kFields = std::tuple{
      required("cycles", &T::cycles),
      required<FiniteOrNull>("netQuote", &T::net_quote),
      required("todayCycles", &T::today_cycles),
      required<FiniteOrNull>("todayQuote", &T::today_quote),
  };
};

template <>
struct Codec<store::strategy::StrategyPnl> : WriteOnlyRecord<store::strategy::StrategyPnl> {
  using T = store::strategy::StrategyPnl;
  static constexpr auto kFields = std::tuple{required("totals", &T::totals), required("recent", &T::recent)};
};

}  // namespace velmora::json
