#include "bot/strategy_live/plan.hpp"

#include <gtest/gtest.h>

namespace velmora::bot::strategy_live::testing {
namespace {

struct PlanCase {
  const char* name;
  double current, target, step, min_qty, price, min_notional;
  SyncPlan want;
};

TEST(LivePlan, AdjustmentTable) {
  using enum PlanKind;
  const PlanCase cases[] = {
      {"in sync", 0.03, 0.03, 0.001, 0.001, 62000, 5, {InSync, false, 0}},
      {"within half a step", 0.0300, 0.03049, 0.001, 0.001, 62000, 5, {InSync, false, 0}},
      {"floors to no step", 0, 0.0005, 0.001, 0.001, 62000, 5, {BelowMinimum, false, 0}},
      {"flip closes all first", 0.010, -0.010, 0.001, 0.001, 62000, 5, {CloseAll, true, 0.010}},
      {"flat target closes a short", -0.02, 0, 0.001, 0.001, 62000, 5, {CloseAll, false, 0.02}},
      {"flat on both sides", 0.0001, 0, 0.001, 0.001, 62000, 5, {InSync, false, 0}},
      {"floor of 13.7 steps", 0.0100, 0.0237, 0.001, 0.001, 62000, 5, {Increase, true, 0.013}},
      {"quotient just under 2", 0.1, 0.3, 0.1, 0.1, 100, 5, {Increase, true, 0.2}},
      {"short increase", -0.01, -0.03, 0.001, 0.001, 62000, 5, {Increase, false, 0.02}},
      {"increase below minimum notional", 0, 0.002, 0.001, 0.001, 2000, 5, {BelowMinimum, false, 0}},
      {"increase below minimum quantity", 0, 0.004, 0.001, 0.005, 62000, 5, {BelowMinimum, false, 0}},
      {"reduce ignores the minimum notional", 0.003, 0.001, 0.001, 0.001, 2000, 5, {Reduce, true, 0.002}},
      {"short reduce", -0.03, -0.01, 0.001, 0.001, 62000, 5, {Reduce, false, 0.02}},
      {"reduce below minimum quantity", 0.010, 0.008, 0.001, 0.005, 62000, 5, {BelowMinimum, false, 0}},
      {"no step size", 0, 1, 0, 0, 62000, 5, {BelowMinimum, false, 0}},
  };
  for (const auto& c : cases) {
    const auto got = plan_adjustment(c.current, c.target, c.step, c.min_qty, c.price, c.min_notional);
    EXPECT_EQ(got.kind, c.want.kind) << c.name;
    EXPECT_EQ(got.side, c.want.side) << c.name;
    EXPECT_DOUBLE_EQ(got.qty, c.want.qty) << c.name;
  }
  // Rounded to 1e-8, so the quantity prints as the exchange expects it.
  EXPECT_EQ(plan_adjustment(0.1, 0.3, 0.1, 0.1, 100, 5).qty, 0.2);
  EXPECT_EQ(plan_adjustment(0.0100, 0.0237, 0.001, 0.001, 62000, 5).qty, 0.013);
}

TEST(LivePlan, ClientOrderIdTakesTheLastEightCharacters) {
  EXPECT_EQ(client_order_id("sb_abcdefghijkl", 3, 2), "asefghijkl-3-2");
  EXPECT_EQ(client_order_id("ab_cd", 1, 1), "asab_cd-1-1");
  EXPECT_EQ(client_order_id("12345678", 0, 0), "as12345678-0-0");
  EXPECT_LE(client_order_id("sb_abcdefghijkl", 4294967295u, 4294967295u).size(), 32u);
}

TEST(LivePlan, ExpectedAfterEachKind) {
  using enum PlanKind;
  EXPECT_EQ(expected_after({CloseAll, true, 0.01}, 0.01), 0.0);
  EXPECT_DOUBLE_EQ(expected_after({Increase, true, 0.013}, 0.01), 0.023);
  EXPECT_DOUBLE_EQ(expected_after({Increase, false, 0.02}, -0.01), -0.03);
  EXPECT_DOUBLE_EQ(expected_after({Reduce, true, 0.002}, 0.003), 0.001);
  EXPECT_DOUBLE_EQ(expected_after({Reduce, false, 0.02}, -0.03), -0.01);
  EXPECT_EQ(expected_after({InSync, false, 0}, 0.5), 0.5);
  EXPECT_EQ(expected_after({BelowMinimum, false, 0}, -0.5), -0.5);
}

TEST(LivePlan, PilotFactor) {
  // Leverage 5 × budget 1000: cap 0.02, raised to 5 × 1.1 / 100 for the smallest order.
  EXPECT_DOUBLE_EQ(pilot_factor(5, 1000, 100, 5), 0.055);
  EXPECT_DOUBLE_EQ(pilot_factor(5, 1000, 1000, 5), 0.02);
  EXPECT_DOUBLE_EQ(pilot_factor(5, 1000, 0, 5), 0.02);
  EXPECT_EQ(pilot_factor(0, 50, 10, 5), 1.0);   // leverage read as 1; 100 / 50 capped at full size
  EXPECT_EQ(pilot_factor(5, 0, 100, 5), 1.0);   // no exposure at all
  EXPECT_EQ(pilot_factor(5, 1000, 4, 5), 1.0);  // the floor above full size
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
