#include "bot/strategy/stats.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

namespace velmora::bot::strategy::stats {

namespace {

// Mean of the present counts, summed as u32 as the stored counters are.
template <class Get>
std::optional<double> count_mean(std::span<const CycleInput> cycles, Get get) {
  std::uint32_t sum = 0;
  std::uint32_t present = 0;
  for (const auto& c : cycles) {
    if (auto v = get(c)) {
      sum += *v;
      ++present;
    }
  }
  if (present == 0) return std::nullopt;
  return static_cast<double>(sum) / present;
}

}  // namespace

StrategyStats compute(std::span<const StrategyBot> bots, std::span<const CycleInput> cycles) {
  StrategyStats out;
  out.bots = static_cast<std::uint32_t>(bots.size());
  out.cycles = static_cast<std::uint32_t>(cycles.size());
  const double n = static_cast<double>(cycles.size());

  double budgets = -0.0;
  double capital_days = -0.0;
  double util_margin = -0.0;
  double util_commit = -0.0;
  std::uint32_t util_bots = 0;
  for (const auto& b : bots) {
    const double budget = b.config.budget;
    const Utilisation& u = b.runtime.util;
    budgets += budget;
    capital_days += budget * u.bars / 1440.0;
    const double dd = b.runtime.max_dd_quote / budget * 100.0;
    if (!std::isnan(dd)) out.max_drawdown_pct = std::min(out.max_drawdown_pct, dd);
    if (u.bars > 0.0) {
      ++util_bots;
      if (budget > 0.0) {
        util_margin += u.margin_bars / (u.bars * budget);
        util_commit += u.commit_bars / (u.bars * budget);
      } else {
        util_margin += 0.0;
        util_commit += 0.0;
      }
    }
  }
  if (util_bots > 0) {
    out.utilisation_in_position = util_margin / util_bots;
    out.utilisation_committed = util_commit / util_bots;
  }

  std::vector<double> returns;
  returns.reserve(cycles.size());
  double total = -0.0;
  double fees = -0.0;
  double funding = -0.0;
  double return_sum = -0.0;
  std::uint32_t wins = 0;
  for (const auto& c : cycles) {
    const double r = c.net_pnl / c.capital * 100.0;
    returns.push_back(r);
    return_sum += r;
    total += c.net_pnl;
    fees += c.fees;
    funding += c.funding;
    if (c.net_pnl > 0.0) ++wins;
    ++out.exits[c.exit];
  }
  out.total_pnl_quote = total;
  if (budgets > 0.0) {
    out.total_pnl_pct = total / budgets * 100.0;
    out.fees_pct_of_budget = fees / budgets * 100.0;
    out.funding_pct_of_budget = funding / budgets * 100.0;
  }
  if (!cycles.empty()) {
    out.win_rate = wins / n;
    out.mean_cycle_return_pct = return_sum / n;
    std::ranges::sort(returns, [](double a, double b) { return std::is_lt(std::strong_order(a, b)); });
    const std::size_t mid = returns.size() / 2;
    out.median_cycle_return_pct = returns.size() % 2 == 1 ? returns[mid] : (returns[mid - 1] + returns[mid]) * 0.5;
    if (capital_days > 0.0) out.return_per_day_of_capital_pct = total / capital_days * 100.0;
  }
  out.safety_orders_filled_mean = count_mean(cycles, [](const CycleInput& c) { return c.safety_filled; });
  out.grid_closing_fills_per_cycle = count_mean(cycles, [](const CycleInput& c) { return c.grid_closing_fills; });
  return out;
}

}  // namespace velmora::bot::strategy::stats
