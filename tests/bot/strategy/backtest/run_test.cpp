#include "bot/strategy/backtest/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/text.hpp"

namespace velmora::bot::strategy::backtest {
namespace {

constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kT0 = 1'766'000'000'000 / kMin * kMin;

StrategyBar bar(std::uint64_t minute, double o, double h, double l, double c) {
  const std::uint64_t t = kT0 + minute * kMin;
  return StrategyBar{.open_time = t, .close_time = t + kMin - 1, .open = o, .high = h, .low = l, .close = c};
}
std::vector<StrategyBar> flat_bars(std::size_t n, double p = 100) {
  std::vector<StrategyBar> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(bar(i, p, p, p, p));
  return out;
}

StrategyConfig dca(double budget = 1000) {
  StrategyConfig c;
  c.name = "DCA";
  c.symbol = "BTCUSDT";
  c.budget = budget;
  c.leverage = 1;
  c.params = DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5, .step_scale = 1.3,
                       .volume_scale = 1.4, .tp_pct = 2};
  return c;
}

StrategyConfig grid(double budget = 1000) {
  StrategyConfig c = dca(budget);
  c.name = "Grid";
  c.side = Side::Neutral;
  c.params = GridParams{.range = RelativeRange{8, 8}, .n_grids = 16, .spacing = GridSpacing::Geom, .stop_out_pct = 3};
  return c;
}

// A neutral grid that times out on the bar it opens: one closed cycle with a result of exactly 0
// per flat bar.
StrategyConfig grid_cycle_per_bar() {
  StrategyConfig c = grid();
  std::get<GridParams>(c.params).max_duration_min = 1;
  return c;
}

TEST(BacktestRun, Refusals) {
  StrategyConfig bad = dca(0);
  EXPECT_EQ(run(bad, std::vector<StrategyBar>{}).error(), "historyEmpty");
  for (double budget : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")})
    EXPECT_EQ(run(dca(budget), flat_bars(3)).error(), "budgetInvalid") << budget;
}

TEST(BacktestRun, NoCycleEver) {
  for (bool is_grid : {false, true}) {
    SCOPED_TRACE(is_grid ? "grid" : "dca");
    StrategyConfig c = is_grid ? grid() : dca();
    c.start = StartPriceCross{.price = 1e9, .direction = CrossDirection::Up};
    const auto r = run(c, flat_bars(10));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->bars, 10u);
    EXPECT_EQ(r->first_bar_ms, kT0);
    EXPECT_EQ(r->last_bar_ms, kT0 + 10 * kMin - 1);
    EXPECT_EQ(r->closed_cycles + r->wins + r->losses + r->total_fills, 0u);
    EXPECT_EQ(r->total_pnl_quote, 0.0);
    EXPECT_TRUE(r->exits.empty());
    EXPECT_TRUE(r->cycles.empty());
    EXPECT_FALSE(r->open_at_end);
    EXPECT_EQ(r->deepest_so, is_grid ? std::nullopt : std::optional<std::uint8_t>(0));
    EXPECT_EQ(r->grid_closing_fills, is_grid ? std::optional<std::uint32_t>(0) : std::nullopt);
    EXPECT_EQ(r->end_state, "armed");
    EXPECT_EQ(r->max_drawdown_quote, 0.0);
    EXPECT_EQ(r->longest_underwater_ms, 0u);
    ASSERT_EQ(r->equity.size(), 10u);
    for (const EquitySample& s : r->equity) EXPECT_EQ(s.equity, 1000.0);
    EXPECT_EQ(r->utilisation_in_position, 0.0);
  }
}

TEST(BacktestRun, CycleOpenAtTheEnd) {
  const auto r = run(dca(), flat_bars(5));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->end_state, "inCycle");  // read before the end close
  EXPECT_EQ(r->closed_cycles, 0u);
  EXPECT_TRUE(r->exits.empty());
  ASSERT_TRUE(r->open_at_end);
  const BacktestCycle& end = *r->open_at_end;
  EXPECT_EQ(end.exit, "end");
  EXPECT_TRUE(end.open_at_end);
  EXPECT_EQ(end.closed_at, r->last_bar_ms);
  EXPECT_EQ(end.fills, 1u);
  EXPECT_EQ(end.so_filled, 0);
  EXPECT_FALSE(end.grid_closing_fills);
  EXPECT_TRUE(end.avg_entry);  // a DCA close leaves its quantity in the state
  EXPECT_LT(end.pnl_quote, 0.0);  // the entry and exit fees and slippage
  ASSERT_FALSE(r->cycles.empty());
  EXPECT_EQ(r->cycles.back(), end);
  EXPECT_EQ(r->wins + r->losses, 0u);
  EXPECT_EQ(r->fees_quote, end.fees_quote);  // the closing fee included
  EXPECT_GT(end.fees_quote, 0.0);
  EXPECT_EQ(r->total_fills, 1u);
  EXPECT_EQ(r->open_at_end_pnl_quote, end.pnl_quote);
  EXPECT_EQ(r->total_pnl_quote, end.pnl_quote);
  EXPECT_EQ(r->equity.back().equity, 1000 + end.pnl_quote);
  EXPECT_EQ(r->deepest_so, 0);
  EXPECT_GT(r->utilisation_committed, 0.0);
  EXPECT_GT(r->utilisation_in_position, 0.0);
}

TEST(BacktestRun, CyclesAtExactlyZeroAndTheKeptFiveThousand) {
  struct Case {
    std::size_t bars;
    bool truncated;
  };
  for (const Case& c : {Case{3, false}, Case{5000, false}, Case{5001, true}}) {
    SCOPED_TRACE(c.bars);
    const auto r = run(grid_cycle_per_bar(), flat_bars(c.bars));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->closed_cycles, c.bars);
    EXPECT_EQ(r->wins + r->losses, 0u);  // a result of exactly 0 is neither
    EXPECT_EQ(r->exits, (CountMap{{"timeout", static_cast<std::uint32_t>(c.bars)}}));
    EXPECT_FALSE(r->open_at_end);
    EXPECT_EQ(r->cycles_truncated, c.truncated);
    ASSERT_EQ(r->cycles.size(), std::min<std::size_t>(c.bars, 5000));
    EXPECT_EQ(r->cycles.front().seq, c.truncated ? 2u : 1u);
    EXPECT_EQ(r->cycles.back().seq, c.bars);
    EXPECT_EQ(r->grid_closing_fills, 0u);
    EXPECT_EQ(r->deepest_so, std::nullopt);
    EXPECT_LE(r->equity.size(), 500u);
  }
}

TEST(BacktestRun, EquityThinning) {
  auto rising = [](std::size_t n) {
    std::vector<EquitySample> s;
    for (std::size_t i = 0; i < n; ++i) s.push_back({i, static_cast<double>(i)});
    return s;
  };
  EXPECT_EQ(thin_equity(rising(500)), rising(500));
  // 501: the first, 166 chunks of 3 and one of 1 (their lowest then highest), the last.
  const auto t501 = thin_equity(rising(501));
  ASSERT_EQ(t501.size(), 1u + 166 * 2 + 1 + 1);
  EXPECT_EQ(t501[1].ts, 1u);
  EXPECT_EQ(t501[2].ts, 3u);
  EXPECT_EQ(t501[t501.size() - 2].ts, 499u);
  EXPECT_EQ(t501.back().ts, 500u);
  // 1000: chunks of 5, 200 of them.
  EXPECT_EQ(thin_equity(rising(1000)).size(), 1u + 200 * 2 + 1);
  // Ties take the first; a chunk whose lowest is its highest gives one sample.
  std::vector<EquitySample> v = rising(1000);
  for (auto& s : v) s.equity = 7;
  v[3].equity = 9;
  v[4].equity = 9;
  const auto t = thin_equity(v);
  ASSERT_EQ(t.size(), 1u + 2 + 199 + 1);
  EXPECT_EQ(t[1].ts, 1u);
  EXPECT_EQ(t[2].ts, 3u);
  EXPECT_EQ(t[3].ts, 6u);

  // Through a replay: a flat curve of 1000 bars keeps the first of each chunk of 5.
  StrategyConfig idle = dca();
  idle.start = StartPriceCross{.price = 1e9, .direction = CrossDirection::Up};
  const auto r = run(idle, flat_bars(1000));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->equity.size(), 202u);
  EXPECT_EQ(r->equity[1].ts, kT0 + 2 * kMin - 1);
  EXPECT_EQ(r->equity[2].ts, kT0 + 7 * kMin - 1);
  EXPECT_EQ(r->equity.back().ts, kT0 + 1000 * kMin - 1);
}

TEST(BacktestRun, DrawdownWalk) {
  struct Case {
    const char* name;
    std::vector<EquitySample> samples;
    double deepest;
    std::uint64_t longest;
  };
  for (const Case& c : std::vector<Case>{
           {"never below its peak", {{10, 1000}, {20, 1001}, {30, 1001}, {40, 1002}}, 0, 0},
           {"starting below the budget, never back", {{10, 990}, {20, 995}, {30, 980}}, -20, 30},
           {"a flat stretch at the peak moves the peak time", {{10, 1000}, {20, 1000}, {30, 990}, {40, 1000}}, -10, 20},
           {"the recovering sample closes the stretch", {{10, 1010}, {20, 1000}, {50, 1011}, {60, 1005}}, -10, 40},
           {"a sample earlier than the peak counts as 0", {{20, 1000}, {10, 990}}, -10, 0},
       }) {
    SCOPED_TRACE(c.name);
    const Drawdown d = drawdown_of(c.samples, 1000, 0);
    EXPECT_EQ(d.deepest, c.deepest);
    EXPECT_EQ(d.longest_ms, c.longest);
  }
  // Through a replay whose cycle loses from its first bar: under water from the first bar's open.
  std::vector<StrategyBar> falling;
  for (std::uint64_t i = 0; i < 20; ++i) falling.push_back(bar(i, 100 - 0.1 * i, 100 - 0.1 * i, 99.8 - 0.1 * i, 99.9 - 0.1 * i));
  const auto r = run(dca(), falling);
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(r->max_drawdown_quote, 0.0);
  EXPECT_EQ(r->max_drawdown_pct, r->max_drawdown_quote / 1000 * 100);
  EXPECT_EQ(r->longest_underwater_ms, r->last_bar_ms - kT0);
}

TEST(BacktestRun, BarsOfMixedIntervalsTakeThePlainReplay) {
  std::vector<StrategyBar> bars = flat_bars(4);
  bars[2].close_time += kMin;  // a two-minute bar
  EXPECT_FALSE(to_columns(bars));
  const auto fast = run(dca(), bars);
  const auto plain = run_reference(dca(), bars);
  ASSERT_TRUE(fast && plain);
  EXPECT_EQ(json::write_text(*fast), json::write_text(*plain));
}

}  // namespace
}  // namespace velmora::bot::strategy::backtest
