#include "bot/strategy/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::bot::strategy::stats {
namespace {

StrategyBot bot(double budget, double max_dd = 0.0, Utilisation util = {}) {
  StrategyBot b;
  b.config.budget = budget;
  b.runtime.max_dd_quote = max_dd;
  b.runtime.util = util;
  return b;
}

CycleInput cycle(double net, double capital = 100.0, std::string exit = "tp") {
  return CycleInput{.exit = std::move(exit), .net_pnl = net, .capital = capital};
}

TEST(StrategyStats, MedianMeanAndWinRate) {
  const std::vector<StrategyBot> bots{bot(100.0)};
  auto s = compute(bots, std::vector{cycle(1.0), cycle(3.0)});
  EXPECT_EQ(s.median_cycle_return_pct, 2.0);
  EXPECT_EQ(s.win_rate, 1.0);
  s = compute(bots, std::vector{cycle(5.0), cycle(-1.0), cycle(0.0), cycle(2.0), cycle(7.0)});
  EXPECT_EQ(s.median_cycle_return_pct, 2.0);
  EXPECT_EQ(s.win_rate, 0.6);  // a cycle at exactly 0 is no win
  EXPECT_EQ(s.mean_cycle_return_pct, 13.0 / 5.0);
  s = compute(bots, std::vector{cycle(5.0), cycle(-1.0), cycle(2.0)});
  EXPECT_EQ(s.median_cycle_return_pct, 2.0);
  s = compute(bots, std::vector{cycle(10.0, 1000.0)});
  EXPECT_EQ(s.mean_cycle_return_pct, 1.0);
  EXPECT_EQ(s.median_cycle_return_pct, 1.0);
}

TEST(StrategyStats, ExitsDrawdownAndTotals) {
  const std::vector<StrategyBot> bots{bot(1000.0, -50.0, {.margin_bars = 500.0 * 1440, .commit_bars = 1000.0 * 1440, .bars = 1440}),
                                      bot(100.0, -10.0)};
  std::vector<CycleInput> cycles{cycle(10.0), cycle(20.0), cycle(-5.5, 100.0, "sl")};
  cycles[0].safety_filled = 2;
  cycles[1].safety_filled = 3;
  cycles[2].fees = 1.1;
  cycles[2].funding = 2.2;
  auto s = compute(bots, cycles);
  EXPECT_EQ(s.exits, (std::map<std::string, std::uint32_t>{{"sl", 1}, {"tp", 2}}));
  EXPECT_DOUBLE_EQ(s.max_drawdown_pct, -10.0);
  EXPECT_DOUBLE_EQ(s.total_pnl_quote, 24.5);
  EXPECT_DOUBLE_EQ(s.total_pnl_pct, 24.5 / 1100.0 * 100.0);
  EXPECT_DOUBLE_EQ(s.fees_pct_of_budget, 0.1);
  EXPECT_EQ(s.safety_orders_filled_mean, 2.5);
  EXPECT_FALSE(s.grid_closing_fills_per_cycle);
  // Only the bot with counted bars: one day of 1000 committed.
  EXPECT_DOUBLE_EQ(*s.return_per_day_of_capital_pct, 24.5 / 1000.0 * 100.0);
  EXPECT_DOUBLE_EQ(s.utilisation_in_position, 0.5);
  EXPECT_DOUBLE_EQ(s.utilisation_committed, 1.0);

  const auto j = json::Codec<StrategyStats>::write(s);
  EXPECT_EQ(j["exits"].dump(), R"({"sl":1,"tp":2})");
  EXPECT_EQ(j.size(), 16u);
}

TEST(StrategyStats, EmptySetsAndNonFiniteFigures) {
  auto s = compute({}, {});
  const auto j = json::Codec<StrategyStats>::write(s);
  EXPECT_EQ(j.dump(),
            R"({"bots":0,"cycles":0,"winRate":null,"meanCycleReturnPct":null,"medianCycleReturnPct":null,)"
            R"("returnPerDayOfCapitalPct":null,"totalPnlQuote":-0.0,"totalPnlPct":0.0,"maxDrawdownPct":0.0,"exits":{},)"
            R"("feesPctOfBudget":0.0,"fundingPctOfBudget":0.0,"safetyOrdersFilledMean":null,)"
            R"("gridClosingFillsPerCycle":null,"utilisationInPosition":0.0,"utilisationCommitted":0.0})");

  const std::vector<StrategyBot> bots{bot(1000.0, -50.0), bot(0.0, -1.0)};
  s = compute(bots, {});
  EXPECT_EQ(s.bots, 2u);
  EXPECT_FALSE(s.win_rate);
  EXPECT_FALSE(s.return_per_day_of_capital_pct);
  EXPECT_EQ(s.total_pnl_pct, 0.0);
  EXPECT_TRUE(std::isinf(s.max_drawdown_pct));  // -1 / 0: written as null
  EXPECT_TRUE(json::Codec<StrategyStats>::write(s)["maxDrawdownPct"].is_null());

  // The median orders NaN by the total order: a positive NaN sorts last.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s = compute(std::vector{bot(100.0)}, std::vector{cycle(nan), cycle(1.0), cycle(2.0)});
  EXPECT_EQ(s.median_cycle_return_pct, 2.0);
}

}  // namespace
}  // namespace velmora::bot::strategy::stats
