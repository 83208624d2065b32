#include "bot/strategy/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bot/strategy/manager.hpp"

namespace velmora::bot::strategy::validate {
namespace {

DcaParams dca_params() {
  DcaParams p;
  p.base_order = 100.0;
  p.safety_order = 100.0;
  p.max_so = 3;
  p.so_step_pct = 2.0;
  p.step_scale = 1.0;
  p.volume_scale = 1.0;
  p.tp_pct = 1.0;
  return p;
}

StrategyConfig dca_config() {
  StrategyConfig c;
  c.name = "Alpha";
  c.exchange_id = "binance";
  c.market = MarketKind::Futures;
  c.symbol = "BTCUSDT";
  c.side = Side::Long;
  c.budget = 1000.0;
  c.leverage = 1;
  c.params = dca_params();
  return c;
}

StrategyConfig grid_config(GridRange range, std::uint16_t n) {
  StrategyConfig c = dca_config();
  GridParams g;
  g.range = range;
  g.n_grids = n;
  g.spacing = GridSpacing::Arith;
  c.params = g;
  return c;
}

DcaParams& dca(StrategyConfig& c) { return std::get<DcaParams>(c.params); }
GridParams& grid(StrategyConfig& c) { return std::get<GridParams>(c.params); }

// "" for a pass, else "code|field".
std::string outcome(const StrategyConfig& c, std::uint8_t ceiling = 10) {
  auto r = validate_config(c, ceiling);
  return r ? "" : r.error().text();
}

struct Case {
  std::string what;
  std::function<void(StrategyConfig&)> change;
  std::string expected;
  std::uint8_t ceiling = 10;
};

TEST(StrategyValidate, FirstFaultAnswersWithItsCodeAndField) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string forty(40, 'x');
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";  // é, two bytes each
  const std::vector<Case> cases = {
      {"valid", [](StrategyConfig&) {}, ""},
      {"40 scalars with spaces around", [&](StrategyConfig& c) { c.name = "  " + accented + "\t "; }, ""},
      {"41 scalars", [&](StrategyConfig& c) { c.name = accented + "\xC3\xA9"; }, "nameInvalid|name"},
      {"41 ascii", [&](StrategyConfig& c) { c.name = forty + "y"; }, "nameInvalid|name"},
      {"only spaces", [](StrategyConfig& c) { c.name = "   "; }, "nameInvalid|name"},
      {"lower-case symbol", [](StrategyConfig& c) { c.symbol = "btcusdt"; }, "symbolInvalid|symbol"},
      {"symbol too short", [](StrategyConfig& c) { c.symbol = "USDT"; }, "symbolInvalid|symbol"},
      {"symbol with dash", [](StrategyConfig& c) { c.symbol = "BTC-USDT"; }, "symbolInvalid|symbol"},
      {"21-byte symbol", [](StrategyConfig& c) { c.symbol = "ABCDEFGHIJKLMNOPQUSDT"; }, "symbolInvalid|symbol"},
      {"20-byte symbol", [](StrategyConfig& c) { c.symbol = "ABCDEFGHIJKLMNOPUSDT"; }, ""},
      {"exchange before symbol",
       [](StrategyConfig& c) {
         c.exchange_id = "bybit";
         c.symbol = "bad";
       },
       "exchangeUnsupported|exchangeId"},
      {"NaN budget", [&](StrategyConfig& c) { c.budget = nan; }, "budgetInvalid|budget"},
      {"spot short with wrong leverage",
       [](StrategyConfig& c) {
         c.market = MarketKind::Spot;
         c.side = Side::Short;
         c.leverage = 3;
       },
       "spotShortRefused|side"},
      {"spot leverage 2",
       [](StrategyConfig& c) {
         c.market = MarketKind::Spot;
         c.leverage = 2;
       },
       "spotLeverage|leverage"},
      {"spot ignores the ceiling", [](StrategyConfig& c) { c.market = MarketKind::Spot; }, "", 0},
      {"futures leverage 0", [](StrategyConfig& c) { c.leverage = 0; }, "leverageInvalid|leverage"},
      {"ceiling 0, leverage 1", [](StrategyConfig&) {}, "", 0},
      {"ceiling 0, leverage 2", [](StrategyConfig& c) { c.leverage = 2; }, "leverageAboveCeiling|leverage", 0},
      {"drawdown 100", [](StrategyConfig& c) { c.max_drawdown_pct = 100.0; }, ""},
      {"drawdown 0", [](StrategyConfig& c) { c.max_drawdown_pct = 0.0; }, "drawdownInvalid|maxDrawdownPct"},
      {"drawdown 100.5", [](StrategyConfig& c) { c.max_drawdown_pct = 100.5; }, "drawdownInvalid|maxDrawdownPct"},
      {"drawdown NaN", [&](StrategyConfig& c) { c.max_drawdown_pct = nan; }, "drawdownInvalid|maxDrawdownPct"},
      {"cross at 0", [](StrategyConfig& c) { c.start = StartPriceCross{0.0, CrossDirection::Up}; }, "startPriceInvalid|start"},
      {"cooldown 10080", [](StrategyConfig& c) { c.restart.cooldown_min = 10080; }, ""},
      {"cooldown 10081", [](StrategyConfig& c) { c.restart.cooldown_min = 10081; }, "cooldownInvalid|restart"},
      {"max cycles 0", [](StrategyConfig& c) { c.restart.max_cycles = 0; }, "maxCyclesInvalid|maxCycles"},
      {"band with equal bounds", [](StrategyConfig& c) { c.restart.price_band = std::pair{10.0, 10.0}; },
       "priceBandInvalid|priceBand"},
      {"duration 0", [](StrategyConfig& c) { dca(c).max_duration_min = 0; }, "durationInvalid|maxDurationMin"},
      {"neutral DCA", [](StrategyConfig& c) { c.side = Side::Neutral; }, "neutralDcaRefused|side"},
      {"both forms", [](StrategyConfig& c) { dca(c).base_weight = 1.0; }, "orderFormExclusive|baseOrder"},
      {"neither form",
       [](StrategyConfig& c) {
         dca(c).base_order.reset();
         dca(c).safety_order.reset();
       },
       "orderFormExclusive|baseOrder"},
      {"weight form",
       [](StrategyConfig& c) {
         dca(c).base_order.reset();
         dca(c).safety_order.reset();
         dca(c).safety_weight = 2.0;
       },
       ""},
      {"no safety orders, no safetyOrder",
       [](StrategyConfig& c) {
         dca(c).max_so = 0;
         dca(c).safety_order.reset();
         dca(c).so_step_pct = 0.0;
       },
       ""},
      {"missing safetyOrder", [](StrategyConfig& c) { dca(c).safety_order.reset(); dca(c).base_order = 100.0; },
       "safetyOrderInvalid|safetyOrder"},
      {"tp 0.18 futures", [](StrategyConfig& c) { dca(c).tp_pct = 0.18; }, ""},
      {"tp 0.17 futures", [](StrategyConfig& c) { dca(c).tp_pct = 0.17; }, "tpBelowFees|tpPct"},
      {"tp 0.44 spot",
       [](StrategyConfig& c) {
         c.market = MarketKind::Spot;
         dca(c).tp_pct = 0.44;
       },
       ""},
      {"tp 0.43 spot",
       [](StrategyConfig& c) {
         c.market = MarketKind::Spot;
         dca(c).tp_pct = 0.43;
       },
       "tpBelowFees|tpPct"},
      {"short tp 100", [](StrategyConfig& c) { c.side = Side::Short; dca(c).tp_pct = 100.0; }, "tpInvalid|tpPct"},
      {"trailing equal to tp", [](StrategyConfig& c) { dca(c).trailing_pct = 1.0; }, "trailingAboveTp|trailingPct"},
      {"long ladder reaching 100 %",
       [](StrategyConfig& c) {
         dca(c).max_so = 4;
         dca(c).so_step_pct = 25.0;
       },
       "ladderBelowZero|soStepPct"},
      {"the same ladder short",
       [](StrategyConfig& c) {
         c.side = Side::Short;
         dca(c).max_so = 4;
         dca(c).so_step_pct = 25.0;
       },
       ""},
      {"ladder over budget by less than 1e-9",
       [](StrategyConfig& c) {
         dca(c).max_so = 1;
         dca(c).base_order = 500.0;
         dca(c).safety_order = 500.0000001;
       },
       ""},
      {"ladder over budget",
       [](StrategyConfig& c) {
         dca(c).max_so = 1;
         dca(c).base_order = 500.0;
         dca(c).safety_order = 500.01;
       },
       "ladderExceedsBudget|budget"},
      {"smallest order the base", [](StrategyConfig& c) { dca(c).base_order = 4.0; }, "budgetBelowMinNotional|baseOrder"},
      {"smallest order a safety", [](StrategyConfig& c) { dca(c).safety_order = 4.0; },
       "budgetBelowMinNotional|safetyOrder"},
      {"ladder near liquidation",
       [](StrategyConfig& c) {
         c.leverage = 10;
         dca(c).base_order = 1000.0;
         dca(c).safety_order = 1000.0;
         dca(c).so_step_pct = 10.0;
       },
       "ladderBeyondLiquidation|maxSo"},
      {"stop-loss inside the ladder", [](StrategyConfig& c) { dca(c).sl_pct = 1.0; }, "slInsideLadder|slPct"},
      {"stop-loss below the ladder", [](StrategyConfig& c) { dca(c).sl_pct = 10.0; }, ""},
  };
  for (const auto& k : cases) {
    StrategyConfig c = dca_config();
    k.change(c);
    EXPECT_EQ(outcome(c, k.ceiling), k.expected) << k.what;
  }
}

TEST(StrategyValidate, GridChecksInOrder) {
  const std::vector<Case> cases = {
      {"2-grid 100 to 100.25", [](StrategyConfig&) {}, ""},
      {"2-grid 100 to 100.2, upper step below fees",
       [](StrategyConfig& c) { grid(c).range = AbsoluteRange{100.0, 100.2}; }, "gridStepBelowFees|nGrids"},
      {"1 grid", [](StrategyConfig& c) { grid(c).n_grids = 1; }, "gridLevelsInvalid|nGrids"},
      {"101 grids", [](StrategyConfig& c) { grid(c).n_grids = 101; }, "gridLevelsInvalid|nGrids"},
      {"relative up to 1000 %",
       [](StrategyConfig& c) {
         grid(c).range = RelativeRange{50.0, 1000.0};
         grid(c).n_grids = 10;
         grid(c).spacing = GridSpacing::Geom;
       },
       ""},
      {"relative down 100 %", [](StrategyConfig& c) { grid(c).range = RelativeRange{100.0, 10.0}; },
       "gridRangeInvalid|range"},
      {"inverted absolute", [](StrategyConfig& c) { grid(c).range = AbsoluteRange{101.0, 100.0}; },
       "gridRangeInvalid|range"},
      {"stop-out 51", [](StrategyConfig& c) { grid(c).stop_out_pct = 51.0; }, "stopOutInvalid|stopOutPct"},
      {"short trailing up",
       [](StrategyConfig& c) {
         c.side = Side::Short;
         grid(c).trailing_up = true;
       },
       "trailingUpLongOnly|trailingUp"},
      {"take-profit 0", [](StrategyConfig& c) { grid(c).take_profit_pct = 0.0; }, "gridTpInvalid|takeProfitPct"},
      {"trail limit at upper, trailing off", [](StrategyConfig& c) { grid(c).trail_up_limit = 100.25; },
       "trailLimitInvalid|trailUpLimit"},
      {"tiny budget", [](StrategyConfig& c) { c.budget = 9.0; }, "budgetBelowMinNotional|budget"},
      {"liquidation inside the band",
       [](StrategyConfig& c) {
         c.leverage = 10;
         grid(c).range = RelativeRange{50.0, 50.0};
         grid(c).n_grids = 10;
       },
       "gridLiqInsideBand|leverage"},
  };
  for (const auto& k : cases) {
    StrategyConfig c = grid_config(AbsoluteRange{100.0, 100.25}, 2);
    k.change(c);
    EXPECT_EQ(outcome(c, k.ceiling), k.expected) << k.what;
  }
}

TEST(StrategyValidate, ConfigErrorForms) {
  const ConfigError e{"nameInvalid", "name"};
  EXPECT_EQ(e.text(), "nameInvalid|name");
  EXPECT_EQ(json::Codec<ConfigError>::write(e).dump(), R"({"code":"nameInvalid","field":"name"})");
  EXPECT_EQ(json::Codec<ConfigError>::write(ConfigError{"x", std::nullopt}).dump(), R"({"code":"x","field":null})");
}

TEST(StrategyLadder, RungsOnWorkedNumbers) {
  DcaParams p = dca_params();
  p.max_so = 2;
  p.so_step_pct = 10.0;
  p.volume_scale = 2.0;
  const auto rungs = dca::ladder_rungs(p, 100.0, 1.0, 1000.0, 2.0, 0.0002, 0.005);
  ASSERT_EQ(rungs.size(), 3u);
  EXPECT_DOUBLE_EQ(rungs[0].price, 100.02);
  EXPECT_DOUBLE_EQ(rungs[0].avg_entry, 100.02);
  EXPECT_DOUBLE_EQ(rungs[0].tp_price, 101.0202);
  ASSERT_TRUE(rungs[0].liq_price);
  EXPECT_NEAR(*rungs[0].liq_price, 50.0 * 100.02 / 99.5, 1e-9);
  EXPECT_DOUBLE_EQ(rungs[1].price, 90.0);
  EXPECT_DOUBLE_EQ(rungs[1].deviation_pct, 10.0);
  EXPECT_DOUBLE_EQ(rungs[2].price, 80.0);
  EXPECT_DOUBLE_EQ(rungs[2].notional, 200.0);
  EXPECT_DOUBLE_EQ(rungs[2].cum_notional, 400.0);
  EXPECT_NEAR(rungs[2].avg_entry, 400.0 / (100.0 / 100.02 + 100.0 / 90.0 + 200.0 / 80.0), 1e-9);
  // Leverage 1 without maintenance margin: a long has nothing to liquidate.
  EXPECT_FALSE(dca::ladder_rungs(p, 100.0, 1.0, 1000.0, 1.0, 0.0002, 0.0)[2].liq_price);
  EXPECT_EQ(json::Codec<dca::DcaRung>::write(rungs[0]).size(), 10u);
}

TEST(StrategyLadder, FiguresBesideAConfiguration) {
  StrategyConfig c = dca_config();
  EXPECT_DOUBLE_EQ(min_order_notional(c), 100.0);
  EXPECT_EQ(min_budget(c, 5.0), 400.0);    // the whole ladder at leverage 1
  EXPECT_EQ(min_budget(c, 200.0), std::nullopt);  // the smallest order is under the symbol's minimum
  dca(c).base_order.reset();
  dca(c).safety_order.reset();
  // Weight form, 4 equal orders of 250 at budget 1000: the floor is 10 * 1000 / 250, in whole cents upward.
  EXPECT_EQ(min_budget(c, 10.0), 40.0);
  EXPECT_EQ(min_budget(c, 3.0), 20.0);
  EXPECT_EQ(min_budget(c, 6.666), 26.67);  // 26.664 rounded up

  StrategyConfig s = dca_config();
  dca(s).sl_pct = 10.0;
  auto est = dca_sl_estimate(s, std::nullopt);
  ASSERT_TRUE(est);
  EXPECT_NEAR(est->loss_quote, 400.0 * 0.0007 + 40.0, 1e-9);
  EXPECT_NEAR(est->loss_pct_of_budget, 4.028, 1e-9);
  EXPECT_FALSE(est->stop_price);
  auto priced = dca_sl_estimate(s, 200.0);
  ASSERT_TRUE(priced && priced->avg_entry && priced->stop_price);
  EXPECT_NEAR(*priced->stop_price, *priced->avg_entry * 0.9, 1e-9);
  EXPECT_FALSE(dca_sl_estimate(dca_config(), 100.0));
  EXPECT_FALSE(dca_sl_estimate(grid_config(AbsoluteRange{90.0, 110.0}, 10), 100.0));
}

TEST(StrategyLadder, GridLiquidationAndDegenerateBands) {
  // Neutral around 100 on levels 90..110: one buy below, one sell above.
  auto liq = grid_liquidation(100.0, Side::Neutral, {90.0, 100.0, 110.0}, 100.0, 1.0, 0.0);
  ASSERT_TRUE(liq.above);
  EXPECT_FALSE(liq.below);  // (90 - 100) / 1 is not a price
  EXPECT_DOUBLE_EQ(*liq.above, 210.0);
  StrategyConfig c = grid_config(AbsoluteRange{100.0, 100.0}, 10);
  EXPECT_TRUE(grid_liq_outside_band(c, grid(c), 100.0));
}

TEST(StrategyBudgetCap, AllowedRoundsDownLimitHalfToEven) {
  StrategyManager m;
  auto add = [&](std::string id, RunState state, double budget) {
    StrategyBot b;
    b.id = std::move(id);
    b.config = dca_config();
    b.config.budget = budget;
    b.run_state = state;
    m.upsert_bot(b);
  };
  add("sb_self", RunState::Armed, 1000.0);
  add("sb_other", RunState::InCycle, 3000.0);
  add("sb_idle", RunState::Stopped, 9000.0);
  add("sb_stopped", RunState::Stopped, 1000.0);

  EXPECT_EQ(check_budget_cap(m, "sb_self", 600.0, 1001.0, 50.0, 0.0).error(), "budgetCapReached|budget|500|500");
  EXPECT_EQ(check_budget_cap(m, "sb_self", 600.0, 1003.0, 50.0, 0.0).error(), "budgetCapReached|budget|501|502");
  EXPECT_EQ(check_budget_cap(m, "sb_self", 2500.0, 10000.0, 50.0, 0.0).error(), "budgetCapReached|budget|2000|5000");
  EXPECT_EQ(check_budget_cap(m, "sb_self", 3500.0, 10000.0, 100.0, 4000.0).error(),
            "budgetCapReached|budget|3000|10000");
  EXPECT_TRUE(check_budget_cap(m, "sb_self", 2000.0, 10000.0, 50.0, 0.0));
  // Stopped without a cycle: only the cap itself counts.
  EXPECT_TRUE(check_budget_cap(m, "sb_stopped", 4900.0, 10000.0, 50.0, 9000.0));
}

}  // namespace
}  // namespace velmora::bot::strategy::validate
