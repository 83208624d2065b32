#pragma once
// Statistics over strategy bots and their closed cycles, for one bot or all.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "bot/strategy/manager.hpp"
#include "bot/strategy/view.hpp"

namespace velmora::bot::strategy::stats {

// One closed cycle as the store's statistics read gathers it.
struct CycleInput {
  std::string exit;  // empty when the row has none
  std::optional<std::uint32_t> safety_filled;
  std::optional<std::uint32_t> grid_closing_fills;
  double net_pnl = 0.0;  // realized - fees - funding
  double capital = 0.0;
  double fees = 0.0;
  double funding = 0.0;
};

struct StrategyStats {
  std::uint32_t bots = 0;
  std::uint32_t cycles = 0;
  std::optional<double> win_rate;  // a fraction
  std::optional<double> mean_cycle_return_pct;
  std::optional<double> median_cycle_return_pct;
  std::optional<double> return_per_day_of_capital_pct;
  double total_pnl_quote = 0.0;
  double total_pnl_pct = 0.0;
  double max_drawdown_pct = 0.0;
  std::map<std::string, std::uint32_t> exits;
  double fees_pct_of_budget = 0.0;
  double funding_pct_of_budget = 0.0;
  std::optional<double> safety_orders_filled_mean;
  std::optional<double> grid_closing_fills_per_cycle;
  double utilisation_in_position = 0.0;
  double utilisation_committed = 0.0;
};

// Pure; the cycles' order matters only to the floating-point sums.
StrategyStats compute(std::span<const StrategyBot> bots, std::span<const CycleInput> cycles);

}  // namespace velmora::bot::strategy::stats

namespace velmora::json {

template <>
struct Codec<bot::strategy::stats::StrategyStats> : WriteOnlyRecord<bot::strategy::stats::StrategyStats> {
  using T = bot::strategy::stats::StrategyStats;
  static constexpr auto kFields = std::tuple{
      required("bots", &T::bots),
      required("cycles", &T::cycles),
      required<FiniteOrNull>("winRate", &T::win_rate),
      required<FiniteOrNull>("meanCycleReturnPct", &T::mean_cycle_return_pct),
      required<FiniteOrNull>("medianCycleReturnPct", &T::median_cycle_return_pct),
      required<FiniteOrNull>("returnPerDayOfCapitalPct", &T::return_per_day_of_capital_pct),
      required<FiniteOrNull>("totalPnlQuote", &T::total_pnl_quote),
      required<FiniteOrNull>("totalPnlPct", &T::total_pnl_pct),
      required<FiniteOrNull>("maxDrawdownPct", &T::max_drawdown_pct),
      required("exits", &T::exits),
      required<FiniteOrNull>("feesPctOfBudget", &T::fees_pct_of_budget),
      required<FiniteOrNull>("fundingPctOfBudget", &T::funding_pct_of_budget),
      required<FiniteOrNull>("safetyOrdersFilledMean", &T::safety_orders_filled_mean),
      required<FiniteOrNull>("gridClosingFillsPerCycle", &T::grid_closing_fills_per_cycle),
      required<FiniteOrNull>("utilisationInPosition", &T::utilisation_in_position),
      required<FiniteOrNull>("utilisationCommitted", &T::utilisation_committed),
  };
};

}  // namespace velmora::json
