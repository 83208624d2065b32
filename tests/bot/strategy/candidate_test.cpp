#include "bot/strategy/candidate.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "bot/strategy/driver.hpp"

namespace velmora::bot::strategy {
namespace {

StrategyBar shock(double from, double to) {
  return StrategyBar{.open_time = 60'000, .close_time = 119'999, .open = from, .high = std::max(from, to),
                     .low = std::min(from, to), .close = to};
}

engine::OpenPosition leveraged_long() {
  engine::OpenPosition p;
  p.signal_id = "sig-1";
  p.direction = bot::Direction::Long;
  p.entry = 100;
  p.tp = 200;
  p.sl = 0;
  p.leverage = 10;
  p.capital = 100;
  p.notional_usdt = 1000;
  p.qty = 10;
  return p;
}

CycleState dca_cycle(std::optional<double> sl) {
  const OpenPlan plan{.bot_id = "sb_c", .seq = 1, .side = Side::Long, .budget = 300, .leverage = 1,
                      .size_factor = 1, .costs = kFuturesCosts};
  const DcaParams p{.base_order = 100, .safety_order = 100, .max_so = 2, .so_step_pct = 10, .step_scale = 1,
                    .volume_scale = 1, .tp_pct = 1, .sl_pct = sl};
  return *open_dca_cycle(plan, p, StrategyBar{.open = 100, .high = 100, .low = 100, .close = 100});
}

TEST(CandidateRun, LeveragedPositionLiquidatesAtMinusTheMargin) {
  const BookItem item{.item = PositionItem{leveraged_long(), std::nullopt}, .mark = 100, .weight = 1};
  ASSERT_TRUE(item_liq_price(item));
  EXPECT_NEAR(*item_liq_price(item), 100 * 0.9 / 0.975, 1e-9);
  const std::vector<StrategyBar> path{shock(100, 90)};
  const PathOutcome out = run_candidate(item, path);
  EXPECT_EQ(out.exit, "liq");
  const double v0 = leveraged_long().net_pnl_pct(100);
  EXPECT_NEAR(out.pnl_delta, -100 - v0, 1e-9);
  // The real item is left as it was.
  EXPECT_EQ(std::get<PositionItem>(item.item).position, leveraged_long());

  const PathOutcome calm = run_candidate(item, std::vector<StrategyBar>{shock(100, 95)});
  EXPECT_FALSE(calm.exit);
  EXPECT_LT(calm.pnl_delta, 0);

  engine::OpenPosition spot = leveraged_long();
  spot.bot_kind = bot::BotKind::Spot;
  EXPECT_FALSE(item_liq_price(BookItem{.item = PositionItem{spot, std::nullopt}, .mark = 100}));
  EXPECT_EQ(run_candidate(item, {}), PathOutcome{});
}

TEST(CandidateRun, DcaCycleWithAndWithoutStopLoss) {
  const std::vector<StrategyBar> path{shock(100, 60)};
  const BookItem stopped{.item = CycleItem{dca_cycle(25), std::nullopt}, .mark = 100, .weight = 2};
  const PathOutcome out = run_candidate(stopped, path);
  EXPECT_EQ(out.exit, "sl");
  const CycleState& real = std::get<CycleItem>(stopped.item).cycle;
  EXPECT_TRUE(real.core.open);
  EXPECT_LT(out.pnl_delta, 0);

  const BookItem held{.item = CycleItem{dca_cycle(std::nullopt), std::nullopt}, .mark = 100, .weight = 1};
  const PathOutcome open = run_candidate(held, path);
  EXPECT_FALSE(open.exit);
  const CycleState& c = std::get<CycleItem>(held.item).cycle;
  const DcaState& d = std::get<DcaState>(c.engine);
  // Both safety orders filled on the way down; the copy is valued at the shocked price.
  const double q = d.q + 100.0 / 90 + 100.0 / 80;
  const double fees = 200 * kFuturesCosts.maker;
  EXPECT_NEAR(open.pnl_delta, (q * 60 - 300) - fees - (d.q * 100 - d.n), 1e-9);
  EXPECT_EQ(run_candidate(held, {}).pnl_delta, 0.0);
  EXPECT_EQ(item_liq_price(held), std::nullopt);
}

TEST(CandidateRun, DrawdownDataStopsTheCycleAndSourcesAreNamed) {
  CycleItem item{dca_cycle(std::nullopt), CycleDrawdown{.max_drawdown_pct = 5, .peak_equity = 1000, .budget = 1000,
                                                        .realized_quote = 0}};
  const PathOutcome out = run_candidate(BookItem{.item = item, .mark = 100}, std::vector<StrategyBar>{shock(100, 60)});
  EXPECT_EQ(out.exit, "ddstop");

  engine::OpenPosition manual = leveraged_long();
  manual.signal_id = "manual-7";
  EXPECT_EQ(item_source_name(item_source(manual)), "manual");
  EXPECT_EQ(item_source_name(item_source(leveraged_long())), "signal");
  EXPECT_EQ(item_source_name(item_source(StrategyParams{GridParams{}})), "grid");
  EXPECT_EQ(item_source_name(item_source(StrategyParams{DcaParams{}})), "dca");
}

}  // namespace
}  // namespace velmora::bot::strategy
