#include "bot/strategy/engine/close.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/engine/engine_world.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy::engine {
namespace {

TEST(StrategyStopReason, ExactTextsOnly) {
  for (const auto& [text, reason] : std::vector<std::pair<std::string, ExitReason>>{
           {"dailyStop", ExitReason::DailyStop},
           {"portfolioDd", ExitReason::PortfolioDd},
           {"remoteKill", ExitReason::RemoteKill},
           {"DailyStop", ExitReason::Manual},
           {"daily_stop", ExitReason::Manual},
           {"", ExitReason::Manual}})
    EXPECT_EQ(stop_reason(text), reason) << text;
}

class StrategyClose : public EngineWorld {
 protected:
  // A DCA cycle opened by the engine on one closed bar at 100 (its mark's close time is the bar's).
  std::uint64_t open_by_engine(const std::string& id, RunState state = RunState::Armed) {
    put(id, state, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true);
    const std::uint64_t now = clock.wall_ms();
    const std::uint64_t first = now - now % 60'000 - 60'000;
    set_candles(flat(first, 2, 100.0));
    run_tick();
    EXPECT_TRUE(manager().has_open_cycle(id));
    return first + 59'999;
  }
  Result<CloseOutcome> close(const std::string& id, bool use_mark = false) {
    std::lock_guard op(manager().op_lock());
    return close_cycle_now(app(), manager(), id, ExitReason::Manual, use_mark);
  }
};

TEST_F(StrategyClose, FuturesBotWithOnlyASpotPriceClosesAtAFreshMark) {
  const auto mark_close = open_by_engine("sb_a");
  fakes::ExchangePrices::shared().set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", 90.0);
  clock.set_wall(mark_close + 180'001);
  EXPECT_EQ(close("sb_a"), fail("priceUnavailable"));
  EXPECT_EQ(close("sb_a"), fail("priceUnavailable"));
  const auto keys = note_keys("sb_a");
  EXPECT_EQ(keys.front(), "priceUnavailable");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "priceUnavailable"), 1);
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));

  clock.set_wall(mark_close + 180'000);
  manager().queue_pending_close("sb_a", ExitReason::Manual);
  EXPECT_EQ(close("sb_a"), CloseOutcome::Closed);
  const auto bot = *manager().bot_snapshot("sb_a");
  EXPECT_EQ(bot.run_state, RunState::Stopped);
  EXPECT_FALSE(manager().has_open_cycle("sb_a"));
  EXPECT_TRUE(manager().pending_closes().empty());
  EXPECT_EQ(meta("strategy_pending_close"), "{}");
  EXPECT_EQ(manager().notes().front().key, "cycleClosed");
  EXPECT_EQ(manager().notes().front().detail, "manual");

  auto db = file();
  EXPECT_EQ(db.rows("SELECT exit_reason, state_json IS NULL FROM strategy_cycles"), std::vector<std::string>{"manual|1"});
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_orders WHERE role = 'close' AND state = 'filled'"), 1);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_orders WHERE state = 'open'"), 0);
  EXPECT_EQ(db.rows("SELECT price FROM strategy_fills ORDER BY ts DESC LIMIT 1"), std::vector<std::string>{"99.98"});  // the mark less the slippage of a market sell
  EXPECT_EQ(db.rows("SELECT equity_quote = " + text::shortest_decimal(200.0 + bot.realized_quote) +
                    ", margin_quote, reserved_quote FROM strategy_equity ORDER BY ts DESC LIMIT 1"),
            std::vector<std::string>{"1|0.0|0.0"});
}

TEST_F(StrategyClose, WithoutACycleNotClosedAndTheQueuedCloseGoes) {
  put("sb_a", RunState::Armed);
  manager().queue_pending_close("sb_a", ExitReason::Manual);
  EXPECT_EQ(close("sb_a"), CloseOutcome::NotClosed);
  EXPECT_TRUE(manager().pending_closes().empty());
  EXPECT_EQ(meta("strategy_pending_close"), "{}");
  EXPECT_EQ(close("sb_missing"), fail("botUnknown"));
}

TEST_F(StrategyClose, BreakerClosesAtAMarkOfAnyAgeAndQueuesWithoutOne) {
  const auto mark_close = open_by_engine("sb_a");
  clock.set_wall(mark_close + 86'400'000);
  put("sb_b", RunState::Stopped, 200.0, "ETHUSDT");
  open_cycle(*manager().bot_snapshot("sb_b"));
  std::lock_guard op(manager().op_lock());
  EXPECT_EQ(close_or_queue(app(), manager(), {"sb_a", "sb_b", "sb_c"}, ExitReason::PortfolioDd, true),
            (CloseCounts{.closed = 1, .queued = 2}));
  EXPECT_EQ(meta("strategy_pending_close"), R"({"sb_b":"portfolioDd","sb_c":"portfolioDd"})");
}

TEST_F(StrategyClose, StopAllStopsThenClosesEveryCycleWithItsReason) {
  open_by_engine("sb_a");
  fakes::ExchangePrices::shared().set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 101.0);
  put("sb_idle", RunState::Armed, 200.0, "ETHUSDT");
  EXPECT_EQ(stop_all(app(), "dailyStop"), (CloseCounts{.closed = 1, .queued = 0}));
  EXPECT_EQ(manager().bot_snapshot("sb_idle")->run_state, RunState::Stopped);
  EXPECT_EQ(manager().bot_snapshot("sb_a")->run_state, RunState::Stopped);
  EXPECT_EQ(file().rows("SELECT exit_reason FROM strategy_cycles"), std::vector<std::string>{"dailyStop"});
  EXPECT_EQ(file().rows("SELECT run_state FROM strategy_bots WHERE id = 'sb_idle'"),
            std::vector<std::string>{"stopped"});
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
