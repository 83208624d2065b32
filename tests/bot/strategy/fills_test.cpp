#include "bot/strategy/fills.hpp"

#include <gtest/gtest.h>

namespace velmora::bot::strategy {
namespace {

CycleCore futures_core(double budget = 500) {
  return CycleCore{.bot_id = "sb_abcdefghijkl", .seq = 3, .kind = StrategyKind::Grid, .side = Side::Long,
                   .budget = budget, .leverage = 1, .costs = kFuturesCosts, .open = true, .legs = 2, .now_ms = 60'000,
                   .bar_open_ms = 60'000};
}

TEST(FillAccounting, ReducingTakerSellRealizesAndPaysFee) {
  CycleCore core = futures_core();
  GridState g{.pos = 1, .a = 100};
  const double realized = apply_fill(net_position(g), core, -0.4, 110, Liquidity::Taker, "close");
  EXPECT_DOUBLE_EQ(realized, 4);
  EXPECT_DOUBLE_EQ(g.pos, 0.6);
  EXPECT_DOUBLE_EQ(g.a, 100);
  EXPECT_EQ(g.closes, 1u);
  EXPECT_EQ(core.fills, 1u);
  EXPECT_NEAR(core.fees, 0.022, 1e-12);
  EXPECT_NEAR(core.cash, 3.978, 1e-12);
  ASSERT_EQ(core.events.size(), 1u);
  const Fill& f = core.events[0];
  EXPECT_EQ(f.client_id, "vqabcdefgh-3-close");
  EXPECT_EQ(f.ts, 60'000u);
  EXPECT_EQ(f.leg, 2u);
  EXPECT_DOUBLE_EQ(f.realized_quote, 4);
  EXPECT_EQ(f.kind, FillKind::Fill);
}

TEST(FillAccounting, FlipFlatAndAverage) {
  CycleCore core = futures_core();
  GridState flip{.pos = 1, .a = 100};
  EXPECT_DOUBLE_EQ(apply_fill(net_position(flip), core, -1.5, 90, Liquidity::Taker, "x"), -10);
  EXPECT_DOUBLE_EQ(flip.pos, -0.5);
  EXPECT_DOUBLE_EQ(flip.a, 90);
  // The fee covers the whole fill, the flipped part included.
  EXPECT_NEAR(core.fees, 1.5 * 90 * 0.0005, 1e-12);

  GridState flat{.pos = 1, .a = 100};
  apply_fill(net_position(flat), core, -(1 - 1e-13), 100, Liquidity::Maker, "x");
  EXPECT_EQ(flat.pos, 0.0);
  EXPECT_EQ(flat.a, 0.0);
  EXPECT_FALSE(flat.liq);

  GridState avg;
  EXPECT_EQ(apply_fill(net_position(avg), core, 1, 100, Liquidity::Maker, "x"), 0.0);
  EXPECT_EQ(apply_fill(net_position(avg), core, 1, 80, Liquidity::Maker, "x"), 0.0);
  EXPECT_DOUBLE_EQ(avg.a, 90);
  EXPECT_EQ(avg.closes, 0u);
}

TEST(FillAccounting, LiquidationPrice) {
  EXPECT_NEAR(*net_liq_price(10, 100, 500, 0, 0.005), 500 / (0.995 * 10), 1e-9);
  EXPECT_NEAR(*net_liq_price(10, 100, 500, 0, 0.005), 50.2513, 1e-4);
  EXPECT_NEAR(*net_liq_price(-10, 100, 500, 0, 0.005), 149.2537, 1e-4);
  EXPECT_FALSE(net_liq_price(1, 100, 500, 0, 0.005));
  EXPECT_FALSE(net_liq_price(0, 100, 500, 0, 0.005));
}

TEST(FillAccounting, Funding) {
  const StrategyBar bar{.funding_rate = 0.0001, .open = 100};
  CycleCore lng = futures_core();
  charge_funding(lng, bar, 2);
  EXPECT_NEAR(lng.cash, -0.02, 1e-12);
  EXPECT_NEAR(lng.funding, 0.02, 1e-12);
  ASSERT_EQ(lng.events.size(), 1u);
  EXPECT_EQ(lng.events[0].client_id, "vqabcdefgh-3-fund");
  EXPECT_EQ(lng.events[0].kind, FillKind::Funding);
  EXPECT_DOUBLE_EQ(lng.events[0].qty, 2);
  EXPECT_EQ(lng.fills, 0u);

  CycleCore shrt = futures_core();
  charge_funding(shrt, bar, -2);
  EXPECT_NEAR(shrt.cash, 0.02, 1e-12);
  EXPECT_NEAR(shrt.events.at(0).fee_quote, -0.02, 1e-12);

  CycleCore spot = futures_core();
  spot.costs = kSpotCosts;
  charge_funding(spot, StrategyBar{.funding_rate = 0.0001, .open = 100, .funding_unknown = true}, 2);
  EXPECT_TRUE(spot.events.empty());
  EXPECT_FALSE(spot.funding_unknown);

  CycleCore zero = futures_core();
  charge_funding(zero, StrategyBar{.funding_rate = 0.0, .open = 100}, 2);
  EXPECT_TRUE(zero.events.empty());

  CycleCore flagged = futures_core();
  charge_funding(flagged, StrategyBar{.open = 100, .funding_unknown = true}, 2);
  EXPECT_TRUE(flagged.funding_unknown);
  EXPECT_TRUE(flagged.events.empty());
  EXPECT_EQ(flagged.cash, 0.0);
}

TEST(FillAccounting, ClientIdsAndTakingFills) {
  EXPECT_EQ(client_id("sb_abcdefghijkl", 3, "base"), "vqabcdefgh-3-base");
  EXPECT_EQ(client_id("x_y-z12345678", 12, "so1"), "vqxyz12345-12-so1");
  EXPECT_EQ(client_id("bot", 1, "liq"), "vqbot-1-liq");
  CycleCore core = futures_core();
  core.record_event("liq", 50, -1, Liquidity::Taker, 0, -10, FillKind::Liquidation);
  EXPECT_EQ(core.cash, 0.0);
  const std::vector<Fill> taken = take_fills(core);
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_TRUE(core.events.empty());
}

}  // namespace
}  // namespace velmora::bot::strategy
