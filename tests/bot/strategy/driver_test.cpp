#include "bot/strategy/driver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bot::strategy {
namespace {

constexpr std::uint64_t kMin = 60'000;

StrategyBar bar(std::uint64_t minute, double o, double h, double l, double c) {
  return StrategyBar{.open_time = minute * kMin, .close_time = minute * kMin + kMin - 1, .open = o, .high = h, .low = l,
                     .close = c};
}
StrategyBar flat(std::uint64_t minute, double p) { return bar(minute, p, p, p, p); }

StrategyBot dca_bot(DcaParams p, double budget = 1000, std::uint8_t leverage = 1) {
  StrategyBot bot;
  bot.id = "sb_t1";
  bot.config.budget = budget;
  bot.config.leverage = leverage;
  bot.config.params = p;
  bot.peak_equity = budget;
  bot.run_state = RunState::Armed;
  return bot;
}

DcaParams ladder(double base = 100, std::optional<double> sl = std::nullopt) {
  return DcaParams{.base_order = base, .safety_order = base, .max_so = 0, .so_step_pct = 5, .step_scale = 1,
                   .volume_scale = 1, .tp_pct = 1, .sl_pct = sl};
}

std::vector<std::string> keys(const std::vector<DriverNote>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.key + (n.detail ? "=" + *n.detail : ""));
  return out;
}

TEST(StrategyDriver, PriceCrossFiresThenOpensOnTheNextBar) {
  StrategyBot bot = dca_bot(ladder());
  bot.config.start = StartPriceCross{.price = 50'000, .direction = CrossDirection::Up};
  std::optional<CycleState> slot;
  BarStep first = drive_bar(bot, slot, bar(1, 49'000, 50'000, 48'900, 49'500), std::nullopt);
  EXPECT_TRUE(bot.runtime.start_triggered);
  EXPECT_FALSE(slot);
  EXPECT_FALSE(first.opened);
  BarStep second = drive_bar(bot, slot, flat(2, 49'600), std::nullopt);
  EXPECT_EQ(second.opened, 1u);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->core.anchor_price, 49'600);
  EXPECT_EQ(bot.run_state, RunState::InCycle);
  EXPECT_EQ(bot.runtime.chain_cycles, 1u);
  ASSERT_TRUE(second.equity);
}

TEST(StrategyDriver, RefusalsBeforeOpening) {
  struct Case {
    const char* name;
    double realized;
    double peak;
    double base;
    std::optional<double> dd_pct;
    std::string note;
    RunState state;
  };
  const Case cases[] = {
      {"sizeDownDead", -995, 1000, 100, std::nullopt, "sizeDownDead", RunState::Dead},
      {"belowMin", -900, 1000, 40, std::nullopt, "sizeDownBelowMin", RunState::Dead},
      {"ddStop", 0, 1100, 100, 10, "ddStop", RunState::Stopped},
      {"ddBelowLimit", 0, 1099, 100, 10, "", RunState::InCycle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrategyBot bot = dca_bot(ladder(c.base));
    bot.config.max_drawdown_pct = c.dd_pct;
    bot.realized_quote = c.realized;
    bot.peak_equity = c.peak;
    std::optional<CycleState> slot;
    BarStep step = drive_bar(bot, slot, flat(1, 100), std::nullopt);
    EXPECT_EQ(keys(step.notes), c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    EXPECT_EQ(bot.run_state, c.state);
    EXPECT_EQ(slot.has_value(), c.state == RunState::InCycle);
    if (c.state == RunState::Dead) {
      EXPECT_EQ(bot.dead_reason, ExitReason::SizeDown);
    }
  }
  StrategyBot paused = dca_bot(ladder());
  std::optional<CycleState> slot;
  EXPECT_EQ(keys(drive_bar(paused, slot, flat(1, 100), "btcBreak").notes), std::vector<std::string>{"btcBreak"});
  EXPECT_EQ(paused.run_state, RunState::Armed);
}

TEST(StrategyDriver, DataGapNote) {
  StrategyBot bot = dca_bot(ladder());
  std::optional<CycleState> slot;
  drive_bar(bot, slot, flat(1, 100), std::nullopt);
  ASSERT_TRUE(slot);
  const std::uint64_t last = slot->core.last_bar_close_ms;
  StrategyBar gap6 = flat(0, 100);
  gap6.open_time = last + 360'001;
  gap6.close_time = gap6.open_time + kMin - 1;
  EXPECT_EQ(keys(drive_bar(bot, slot, gap6, std::nullopt).notes), std::vector<std::string>{"strategyDataGap=6"});
  StrategyBar gap5 = flat(0, 100);
  gap5.open_time = slot->core.last_bar_close_ms + 300'001;
  gap5.close_time = gap5.open_time + kMin - 1;
  EXPECT_TRUE(drive_bar(bot, slot, gap5, std::nullopt).notes.empty());
}

TEST(StrategyDriver, TakeProfitWithCooldownRestartsAfterIt) {
  StrategyBot bot = dca_bot(ladder());
  bot.config.restart.cooldown_min = 30;
  std::optional<CycleState> slot;
  drive_bar(bot, slot, flat(1, 100), std::nullopt);
  BarStep tp = drive_bar(bot, slot, bar(2, 100, 102, 100, 101.5), std::nullopt);
  ASSERT_TRUE(tp.closed);
  EXPECT_EQ(tp.closed->core.exit, ExitReason::Tp);
  EXPECT_EQ(keys(tp.notes), std::vector<std::string>{"cooldown=30"});
  EXPECT_EQ(bot.run_state, RunState::Armed);
  EXPECT_EQ(bot.cycles_done, 1u);
  EXPECT_NEAR(bot.realized_quote, tp.closed->core.cash, 1e-12);
  EXPECT_GT(bot.realized_quote, 0);
  EXPECT_EQ(bot.runtime.next_decision_ms, 2 * kMin + kMin - 1 + 30 * kMin + 1);
  EXPECT_EQ(bot.peak_equity, 1000 + bot.realized_quote);

  std::vector<StrategyBar> bars;
  for (std::uint64_t m = 3; m <= 33; ++m) bars.push_back(flat(m, 100));
  DriveResult waited = drive_bars(bot, slot, bars, std::nullopt, 2 * kMin + kMin - 1);
  EXPECT_TRUE(waited.opened);
  EXPECT_EQ(slot->core.opened_at, 33 * kMin);
  EXPECT_EQ(slot->core.seq, 2u);
  EXPECT_EQ(bot.runtime.util.bars, 33.0);  // two cycle bars, 30 idle bars, the opening bar
  // Bars up to the cursor are skipped.
  EXPECT_TRUE(drive_bars(bot, slot, bars, std::nullopt, 0).equity.empty());
}

TEST(StrategyDriver, LiquidationWithoutRestartKillsAStoppedBot) {
  DcaParams p = ladder(1000);
  StrategyBot bot = dca_bot(p, 100, 10);
  std::optional<CycleState> slot;
  drive_bar(bot, slot, flat(1, 100), std::nullopt);
  ASSERT_TRUE(slot);
  bot.run_state = RunState::Stopped;
  BarStep step = drive_bar(bot, slot, bar(2, 100, 100, 80, 85), std::nullopt);
  ASSERT_TRUE(step.closed);
  EXPECT_EQ(step.closed->core.exit, ExitReason::Liq);
  EXPECT_EQ(bot.run_state, RunState::Dead);
  EXPECT_EQ(bot.dead_reason, ExitReason::Liq);
  EXPECT_LT(bot.runtime.max_dd_quote, -99);
}

TEST(StrategyDriver, RedBarThroughTakeProfitAndStopLoss) {
  for (const bool with_stop : {true, false}) {
    SCOPED_TRACE(with_stop);
    StrategyBot bot = dca_bot(ladder(100, with_stop ? std::optional<double>(5) : std::nullopt));
    std::optional<CycleState> slot;
    drive_bar(bot, slot, flat(1, 100), std::nullopt);
    BarStep step = drive_bar(bot, slot, bar(2, 100, 102, 90, 95), std::nullopt);
    ASSERT_TRUE(step.closed);
    EXPECT_EQ(step.closed->core.exit, with_stop ? ExitReason::Sl : ExitReason::Tp);
  }
}

TEST(StrategyDriver, GridStartOutsideBandRetriesAfterAnHour) {
  StrategyBot bot = dca_bot(ladder());
  bot.config.params = GridParams{.range = AbsoluteRange{90, 110}, .n_grids = 4, .stop_out_pct = 5};
  std::optional<CycleState> slot;
  BarStep refused = drive_bar(bot, slot, flat(1, 80), std::nullopt);
  EXPECT_EQ(keys(refused.notes), std::vector<std::string>{"gridStartOutsideBand"});
  EXPECT_EQ(bot.run_state, RunState::Armed);
  EXPECT_EQ(bot.runtime.next_decision_ms, 1 * kMin + kGridRetryMs);
  EXPECT_FALSE(drive_bar(bot, slot, flat(2, 100), std::nullopt).opened);
  EXPECT_TRUE(drive_bar(bot, slot, flat(61, 100), std::nullopt).opened);
  ASSERT_TRUE(slot);
  EXPECT_EQ(planned_orders(*slot).size(), 4u);

  const auto closed = close_cycle(bot, slot, 100, 62 * kMin, ExitReason::Manual);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(slot);
  EXPECT_EQ(closed->core.exit, ExitReason::Manual);
  EXPECT_EQ(bot.run_state, RunState::Stopped);
  EXPECT_EQ(bot.cycles_done, 1u);
  EXPECT_FALSE(close_cycle(bot, slot, 100, 63 * kMin, ExitReason::Manual));
}


TEST(StrategyDriver, FundingUnknownOnceThenTimeout) {
  DcaParams p = ladder();
  p.max_duration_min = 3;
  StrategyBot bot = dca_bot(p);
  std::optional<CycleState> slot;
  drive_bar(bot, slot, flat(1, 100), std::nullopt);
  StrategyBar flagged = flat(2, 100);
  flagged.funding_unknown = true;
  EXPECT_EQ(keys(drive_bar(bot, slot, flagged, std::nullopt).notes), std::vector<std::string>{"fundingUnknown"});
  flagged = flat(3, 100);
  flagged.funding_unknown = true;
  BarStep last = drive_bar(bot, slot, flagged, std::nullopt);
  EXPECT_TRUE(last.notes.empty());
  ASSERT_TRUE(last.closed);
  EXPECT_EQ(last.closed->core.exit, ExitReason::Timeout);
  EXPECT_EQ(last.closed->core.max_notional, 100);
  EXPECT_EQ(last.fills.back().fill.client_id, "vqt1-1-close");
  EXPECT_EQ(bot.run_state, RunState::Armed);
}

TEST(StrategyDriver, DrawdownStopEndsTheCycleAndStopsTheBot) {
  StrategyBot bot = dca_bot(ladder(1000));
  bot.config.max_drawdown_pct = 5;
  std::optional<CycleState> slot;
  drive_bar(bot, slot, flat(1, 100), std::nullopt);
  BarStep step = drive_bar(bot, slot, bar(2, 100, 100, 94, 94.5), std::nullopt);
  ASSERT_TRUE(step.closed);
  EXPECT_EQ(step.closed->core.exit, ExitReason::Ddstop);
  EXPECT_EQ(keys(step.notes), std::vector<std::string>{"ddStop"});
  EXPECT_EQ(bot.run_state, RunState::Stopped);
  EXPECT_NEAR(bot.realized_quote, -50, 1.5);
  EXPECT_NEAR(bot.runtime.max_dd_quote, bot.realized_quote, 1e-9);
}


TEST(StrategyDriver, GridTakeProfitAtTheClose) {
  const OpenPlan plan{.bot_id = "sb_g", .seq = 1, .side = Side::Neutral, .budget = 1000, .leverage = 1,
                      .size_factor = 1, .costs = kFuturesCosts};
  const GridParams p{.range = AbsoluteRange{90, 110}, .n_grids = 4, .take_profit_pct = 1};
  auto cycle = open_grid_cycle(plan, p, flat(1, 100));
  ASSERT_TRUE(cycle);
  // A doji on a flat grid goes low first: the buy at 95, then its sell at 100.
  const std::vector<Fill> fills = step_cycle(*cycle, bar(1, 100, 100, 95, 100), true);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(cycle->core.exit, ExitReason::GridTp);
  EXPECT_EQ(cycle->core.fills, 2u);
  EXPECT_EQ(cycle->core.legs, 3u);
  EXPECT_GT(cycle->core.cash, 10);
  EXPECT_TRUE(cycle->core.events.empty());
  EXPECT_EQ(cycle->core.prev_close, 100);
  EXPECT_TRUE(step_cycle(*cycle, flat(2, 100), false).empty());
}

}  // namespace
}  // namespace velmora::bot::strategy
