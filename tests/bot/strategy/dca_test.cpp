#include "bot/strategy/dca.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bot::strategy::dca {
namespace {

constexpr CostModel kPlain{.maker = 0.0, .taker = 0.0, .slippage = 0.0, .mmr = 0.0, .funding = false};

CycleCore open_core(Side side, double budget, double leverage, CostModel costs = kPlain) {
  return CycleCore{.bot_id = "sb_bot1", .seq = 1, .kind = StrategyKind::Dca, .side = side, .size_factor = 1,
                   .budget = budget, .leverage = leverage, .costs = costs, .open = true};
}

DcaParams amounts(std::uint8_t max_so, double step, double tp) {
  return DcaParams{.base_order = 100, .safety_order = 100, .max_so = max_so, .so_step_pct = step, .step_scale = 1,
                   .volume_scale = 1, .tp_pct = tp};
}

std::vector<std::string> labels(const CycleCore& core) {
  std::vector<std::string> out;
  for (const Fill& f : core.events) out.push_back(f.client_id.substr(f.client_id.rfind('-') + 1));
  return out;
}

TEST(DcaLadder, WeightsAndErrorsInOrder) {
  CycleCore core = open_core(Side::Long, 1000, 2, kFuturesCosts);
  const DcaParams w{.max_so = 3, .so_step_pct = 1, .step_scale = 1, .volume_scale = 1, .tp_pct = 1};
  auto st = build_ladder(core, w, 100);
  ASSERT_TRUE(st);
  EXPECT_DOUBLE_EQ(st->n, 500);
  EXPECT_EQ(st->so_not, (std::vector<double>{500, 500, 500}));
  EXPECT_DOUBLE_EQ(st->committed, 1000);
  EXPECT_EQ(core.fills, 1u);
  EXPECT_DOUBLE_EQ(core.events.at(0).price, 100 * 1.0002);
  EXPECT_NEAR(core.fees, 500 * 0.0005, 1e-12);
  EXPECT_DOUBLE_EQ(st->a, 100 * 1.0002);

  const DcaParams deep{.max_so = 5, .so_step_pct = 10, .step_scale = 1.5, .volume_scale = 1, .tp_pct = 1};
  CycleCore lng = open_core(Side::Long, 1000, 1);
  EXPECT_EQ(build_ladder(lng, deep, 100).error(), "ladderBelowZero");
  EXPECT_TRUE(lng.events.empty());
  CycleCore shrt = open_core(Side::Short, 1000, 1);
  auto sst = build_ladder(shrt, deep, 100);
  ASSERT_TRUE(sst);
  EXPECT_NEAR(sst->so_px.back(), 231.875, 1e-9);

  CycleCore neutral = open_core(Side::Neutral, 1000, 1);
  EXPECT_EQ(build_ladder(neutral, deep, 100).error(), "neutralDca");
  CycleCore small = open_core(Side::Long, 150, 1);
  EXPECT_EQ(build_ladder(small, amounts(5, 30, 1), 100).error(), "ladderExceedsBudget");
}

TEST(DcaWalk, GapFillsSafetyOrdersThenStopsAtTheOpen) {
  CycleCore core = open_core(Side::Long, 300, 1, CostModel{.slippage = 0.001});
  DcaParams p = amounts(2, 10, 1);
  p.sl_pct = 25;
  auto st = build_ladder(core, p, 100);
  ASSERT_TRUE(st);
  walk_segment(core, *st, 100, 60, true);
  EXPECT_EQ(labels(core), (std::vector<std::string>{"base", "so1", "so2", "sl2"}));
  EXPECT_DOUBLE_EQ(core.events[1].price, 90);
  EXPECT_DOUBLE_EQ(core.events[2].price, 80);
  EXPECT_DOUBLE_EQ(core.events[3].price, 60 * 0.999);
  EXPECT_EQ(core.exit, ExitReason::Sl);
  EXPECT_FALSE(core.open);
  EXPECT_EQ(core.fills, 3u);
  EXPECT_NEAR(core.cash, st->q * 60 * 0.999 - 300, 1e-9);
}

TEST(DcaWalk, SafetyBeforeStopLossAtEqualLevelAndLiquidationFirst) {
  CycleCore core = open_core(Side::Long, 300, 1);
  DcaParams p = amounts(1, 10, 1);
  p.sl_pct = 10;  // the stop-loss sits exactly on the safety price
  auto st = build_ladder(core, p, 100);
  walk_segment(core, *st, 100, 89.5, false);
  EXPECT_TRUE(core.open);
  EXPECT_EQ(st->nso, 1);
  EXPECT_LT(*st->sl, 89.5);

  CycleCore lev = open_core(Side::Long, 100, 10, CostModel{.mmr = 0.005});
  DcaParams q = amounts(0, 10, 1);
  q.base_order = 1000;
  q.sl_pct = 15;
  auto ls = build_ladder(lev, q, 100);
  ASSERT_TRUE(ls->liq);
  walk_segment(lev, *ls, 100, 80, false);
  EXPECT_EQ(lev.exit, ExitReason::Liq);
  EXPECT_DOUBLE_EQ(lev.cash, -100);
  EXPECT_EQ(lev.events.back().kind, FillKind::Liquidation);
  EXPECT_DOUBLE_EQ(lev.events.back().price, *ls->liq);
}

TEST(DcaWalk, TakeProfitAndTrailing) {
  CycleCore core = open_core(Side::Long, 300, 1, CostModel{.maker = 0.001, .slippage = 0.001});
  auto st = build_ladder(core, amounts(0, 10, 1), 100);
  walk_segment(core, *st, 100, 110, true);
  EXPECT_EQ(core.exit, ExitReason::Tp);
  EXPECT_DOUBLE_EQ(core.events.back().price, st->tp);
  EXPECT_EQ(core.events.back().liquidity, Liquidity::Maker);
  EXPECT_EQ(labels(core).back(), "tp0");

  CycleCore tr = open_core(Side::Long, 300, 1, CostModel{.slippage = 0.001});
  DcaParams p = amounts(0, 10, 1);
  p.trailing_pct = 0.5;
  auto ts = build_ladder(tr, p, 100);
  walk_segment(tr, *ts, 100, 102, false);
  EXPECT_TRUE(tr.open);
  EXPECT_EQ(tr.events.size(), 1u);
  EXPECT_TRUE(ts->trail_on);
  EXPECT_DOUBLE_EQ(*ts->peak, 102);
  walk_segment(tr, *ts, 102, 103, false);
  EXPECT_DOUBLE_EQ(*ts->trail_px, 103 * 0.995);
  walk_segment(tr, *ts, 103, 100, false);
  EXPECT_EQ(tr.exit, ExitReason::Trail);
  EXPECT_DOUBLE_EQ(tr.events.back().price, 103 * 0.995 * 0.999);
  EXPECT_EQ(labels(tr).back(), "trail");
}

TEST(DcaWalk, ShortMirrorAndPlannedOrders) {
  CycleCore core = open_core(Side::Short, 300, 1, CostModel{.slippage = 0.001});
  DcaParams p = amounts(2, 10, 1);
  p.sl_pct = 30;
  auto st = build_ladder(core, p, 100);
  EXPECT_DOUBLE_EQ(core.events[0].price, 99.9);
  EXPECT_LT(core.events[0].qty, 0);
  EXPECT_DOUBLE_EQ(st->so_px[0], 110);
  std::vector<PlannedOrder> orders = planned_orders(core, *st);
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[0].client_id, "vqbot1-1-so1");
  EXPECT_EQ(orders[0].side, OrderSide::Sell);
  EXPECT_EQ(orders[2].client_id, "vqbot1-1-tp0");
  EXPECT_EQ(orders[2].side, OrderSide::Buy);
  EXPECT_EQ(orders[3].kind, OrderType::StopMarket);

  walk_segment(core, *st, 100, 111, false);
  EXPECT_EQ(st->nso, 1);
  EXPECT_GT(st->a, 99.9);
  close_position(core, *st, 100, ExitReason::Timeout);
  EXPECT_DOUBLE_EQ(core.events.back().price, 100.1);
  EXPECT_EQ(labels(core).back(), "close");
  EXPECT_TRUE(planned_orders(core, *st).empty());
}

TEST(DcaLadder, StopLossFit) {
  const std::vector<DcaRung> rows{{.index = 0, .price = 100, .avg_entry = 100},
                                  {.index = 1, .price = 90, .avg_entry = 95}};
  EXPECT_FALSE(stop_loss_fits(10, rows, 1));
  EXPECT_TRUE(stop_loss_fits(11, rows, 1));
  EXPECT_TRUE(stop_loss_fits(50, {}, 1));
}

}  // namespace
}  // namespace velmora::bot::strategy::dca
