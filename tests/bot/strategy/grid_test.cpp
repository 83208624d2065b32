#include "bot/strategy/grid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bot::strategy::grid {
namespace {

constexpr CostModel kCosts{.maker = 0.0002, .taker = 0.0005, .slippage = 0.001, .mmr = 0.005, .funding = true};

CycleCore open_core(Side side, double budget = 1000, double leverage = 1) {
  return CycleCore{.bot_id = "sb_g", .seq = 2, .kind = StrategyKind::Grid, .side = side, .size_factor = 1,
                   .budget = budget, .leverage = leverage, .costs = kCosts, .open = true};
}

GridParams band(std::optional<double> stop_out = std::nullopt) {
  return GridParams{.range = AbsoluteRange{90, 110}, .n_grids = 4, .stop_out_pct = stop_out};
}

std::vector<std::string> labels(const CycleCore& core) {
  std::vector<std::string> out;
  for (const Fill& f : core.events) out.push_back(f.client_id.substr(f.client_id.rfind('-') + 1));
  return out;
}

TEST(GridBuild, LevelsSidesAndOpeningFill) {
  CycleCore lng = open_core(Side::Long);
  auto g = build_grid(lng, band(), 100);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->levels, (std::vector<double>{90, 95, 100, 105, 110}));
  EXPECT_EQ(g->side, (std::vector<std::int8_t>{1, 1, 0, -1, -1}));
  const double q = 1000.0 / 410.0;
  EXPECT_DOUBLE_EQ(g->qty[0], q);
  EXPECT_DOUBLE_EQ(g->pos, 2 * q);
  EXPECT_DOUBLE_EQ(lng.events.at(0).price, 100 * 1.001);
  EXPECT_EQ(labels(lng), std::vector<std::string>{"base"});
  EXPECT_EQ(lng.fills, 0u);
  EXPECT_GT(lng.fees, 0);
  EXPECT_EQ(g->next_order_no, 5u);

  CycleCore shrt = open_core(Side::Short);
  auto s = build_grid(shrt, band(), 100);
  EXPECT_DOUBLE_EQ(s->pos, -2 * q);
  EXPECT_DOUBLE_EQ(shrt.events.at(0).price, 100 * 0.999);
  CycleCore neutral = open_core(Side::Neutral);
  EXPECT_EQ(build_grid(neutral, band(), 100)->pos, 0.0);
  EXPECT_TRUE(neutral.events.empty());

  CycleCore half = open_core(Side::Neutral);
  EXPECT_EQ(build_grid(half, band(), 97.5)->side, (std::vector<std::int8_t>{1, 0, -1, -1, -1}));

  CycleCore bad = open_core(Side::Long);
  EXPECT_EQ(build_grid(bad, GridParams{.range = AbsoluteRange{110, 90}, .n_grids = 4}, 100).error(), "gridBadRange");
  EXPECT_EQ(build_grid(bad, band(5), 85.5).error(), "gridStartOutsideBand");
  EXPECT_EQ(build_grid(bad, band(5), 115.5).error(), "gridStartOutsideBand");
  EXPECT_TRUE(bad.events.empty());
  EXPECT_TRUE(build_grid(bad, band(5), 86));
}

TEST(GridWalk, PrecedenceOfLiquidationAndDrawdown) {
  CycleCore core = open_core(Side::Neutral);
  auto g = build_grid(core, band(10), 100);
  ASSERT_EQ(*g->lo_stop, 81);
  std::fill(g->side.begin(), g->side.end(), 0);
  g->pos = 1;
  g->a = 100;
  g->liq = 81;
  walk_segment(core, *g, 85, 80, false);
  EXPECT_EQ(core.exit, ExitReason::Liq);
  EXPECT_DOUBLE_EQ(core.cash, -1000);
  EXPECT_EQ(core.events.back().kind, FillKind::Liquidation);

  CycleCore dd = open_core(Side::Neutral);
  auto h = build_grid(dd, band(), 100);
  h->pos = 1;
  h->a = 100;
  dd.drawdown_floor = -5;  // reached exactly at the buy level 95
  walk_segment(dd, *h, 100, 94, false);
  EXPECT_EQ(dd.exit, ExitReason::Ddstop);
  EXPECT_EQ(labels(dd), std::vector<std::string>{"close"});
  EXPECT_DOUBLE_EQ(dd.events.back().price, 95 * 0.999);
  EXPECT_EQ(h->side[1], 1);
}

TEST(GridWalk, GapBelowStopFillsEveryBuyThenClosesAtTheOpen) {
  CycleCore core = open_core(Side::Long);
  auto g = build_grid(core, band(5), 100);
  ASSERT_FALSE(g->liq);
  walk_segment(core, *g, 100, 80, true);
  EXPECT_EQ(labels(core), (std::vector<std::string>{"base", "b1", "b0", "close"}));
  EXPECT_DOUBLE_EQ(core.events[1].price, 95);
  EXPECT_DOUBLE_EQ(core.events[2].price, 90);
  EXPECT_DOUBLE_EQ(core.events[3].price, 80 * 0.999);
  EXPECT_EQ(core.exit, ExitReason::Stop);
  EXPECT_EQ(core.fills, 3u);
  EXPECT_EQ(g->pos, 0.0);

  CycleCore flat = open_core(Side::Neutral);
  auto f = build_grid(flat, band(5), 100);
  std::fill(f->side.begin(), f->side.end(), 0);
  walk_segment(flat, *f, 100, 80, true);
  EXPECT_EQ(flat.exit, ExitReason::Stop);
  EXPECT_TRUE(flat.events.empty());
}

TEST(GridWalk, TrailingShiftsOncePerLevelUpToTheLimit) {
  GridParams p = band(5);
  p.trailing_up = true;
  CycleCore core = open_core(Side::Long);
  auto g = build_grid(core, p, 100);
  ASSERT_FALSE(g->hi_stop);
  const double q = g->qty[0];
  walk_segment(core, *g, 100, 126, false);
  EXPECT_EQ(g->shifts, 3u);
  EXPECT_EQ(g->levels, (std::vector<double>{105, 110, 115, 120, 125}));
  EXPECT_DOUBLE_EQ(g->lower, 105);
  EXPECT_DOUBLE_EQ(*g->lo_stop, 105 * 0.95);
  EXPECT_EQ(g->side[1], 1);  // the dropped buy at 90 re-spent at the former top 110
  EXPECT_DOUBLE_EQ(g->qty[1], q * 90 / 110);
  EXPECT_EQ(labels(core), (std::vector<std::string>{"base", "s3", "s4"}));

  p.trail_up_limit = 114;
  CycleCore capped = open_core(Side::Long);
  auto c = build_grid(capped, p, 100);
  walk_segment(capped, *c, 100, 126, false);
  EXPECT_EQ(c->shifts, 0u);
  EXPECT_DOUBLE_EQ(c->upper, 110);
}

TEST(GridWalk, PlacedOrdersWaitForALaterSegmentAndRest) {
  CycleCore core = open_core(Side::Neutral);
  auto g = build_grid(core, band(), 100);
  walk_segment(core, *g, 100, 95, false);
  EXPECT_EQ(g->side[2], -1);  // the sell placed at 100 does not fill on the way down
  walk_segment(core, *g, 95, 95, false);
  EXPECT_EQ(labels(core), std::vector<std::string>{"b1"});
  walk_segment(core, *g, 95, 100, false);
  EXPECT_EQ(labels(core), (std::vector<std::string>{"b1", "s5"}));
  EXPECT_EQ(g->pos, 0.0);
  EXPECT_GT(core.cash, 0);
  const auto orders = resting_orders(*g, "vqg-2-", 0, 4);
  ASSERT_EQ(orders.size(), 4u);
  EXPECT_EQ(orders[1].client_id, "vqg-2-b6");
  EXPECT_EQ(orders[1].active_from_leg, 1u);
  EXPECT_EQ(orders[1].role, OrderRole::grid_buy(1));
  EXPECT_EQ(orders[2].side, OrderSide::Sell);
}

}  // namespace
}  // namespace velmora::bot::strategy::grid
