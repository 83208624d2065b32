#include "bot/strategy/engine/restore.hpp"

#include <gtest/gtest.h>

#include "bot/manager.hpp"
#include "bot/strategy/engine/engine_world.hpp"
#include "bot/strategy/engine/step_write.hpp"

namespace velmora::bot::strategy::engine {
namespace {

// The first run stores the bots; a second back end on the same folder restores them.
class StrategyRestoreAtStart : public EngineWorld {
 protected:
  void stored_cycle(const StrategyBot& b, Engine engine = DcaState{.s = 1.0}) {
    CycleState c;
    c.core.bot_id = b.id;
    c.core.seq = 3;
    c.core.open = true;
    c.core.kind = std::holds_alternative<DcaState>(engine) ? StrategyKind::Dca : StrategyKind::Grid;
    c.core.budget = b.config.budget;
    c.core.leverage = 1.0;
    c.engine = std::move(engine);
    OpenOrders none;
    persist_cycle(app(), b, none, c, {});
  }

  lib::App& restart() {
    second = std::make_unique<lib::Backend>(assembled());
    auto& a = *second->app;
    a.try_manage(std::make_shared<risk::RiskManager>(risk::RiskManager::load(dir.path(), clock.wall_ms())));
    a.state<BotManager>()->set_engine_tick([](lib::App&) {});
    restore_at_start(a);
    return a;
  }
  StrategyManager& restored() { return *second->app->state<StrategyManager>(); }
  RunState state_of(const std::string& id) { return restored().bot_snapshot(id)->run_state; }
  std::vector<std::string> keys_of(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& n : restored().notes())
      if (n.bot_id == id) out.push_back(n.key + (n.detail ? "|" + *n.detail : ""));
    return out;
  }

  std::unique_ptr<lib::Backend> second;
};

TEST_F(StrategyRestoreAtStart, EmptyStoreRestoresNothingAndStartsNoEngine) {
  auto& a = restart();
  EXPECT_TRUE(restored().list_bots().empty());
  EXPECT_TRUE(restored().notes().empty());
  EXPECT_FALSE(a.state<BotManager>()->engine_started());
}

TEST_F(StrategyRestoreAtStart, RunningBotsComeBackUnlessSomethingSpeaksAgainst) {
  stored_cycle(put("sb_paused", RunState::Paused, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true));
  put("sb_incycle", RunState::InCycle, 200.0, "ETHUSDT", Side::Long, MarketKind::Futures, true);
  put("sb_live", RunState::Armed, 200.0, "ETHUSDT", Side::Short, MarketKind::Futures, true);
  put("sb_dead", RunState::Dead, 200.0, "BTCUSDT", Side::Short, MarketKind::Futures, true);
  stored_cycle(put("sb_idle", RunState::Stopped, 200.0, "BTCUSDT", Side::Short, MarketKind::Futures, true));
  auto db = file();
  db.exec("UPDATE strategy_bots SET updated_at = 7 WHERE id = 'sb_dead'");
  store_meta(app(), "strategy_live_state", R"({"sb_live":{}})");
  store_meta(app(), "strategy_pending_close", R"({"sb_idle":"manual","sb_incycle":"portfolioDd"})");
  store_meta(app(), "strategy_risk", "not json");
  store_meta(app(), civil_date(clock.wall_ms()), R"({"sb_paused":190.5})");

  auto& a = restart();
  EXPECT_EQ(state_of("sb_paused"), RunState::Paused);
  EXPECT_TRUE(restored().has_open_cycle("sb_paused"));
  EXPECT_EQ(state_of("sb_incycle"), RunState::Armed);
  EXPECT_EQ(state_of("sb_live"), RunState::Stopped);
  EXPECT_EQ(state_of("sb_dead"), RunState::Dead);
  EXPECT_EQ(state_of("sb_idle"), RunState::Stopped);
  EXPECT_TRUE(restored().notes().empty());
  EXPECT_EQ(db.rows("SELECT id, run_state FROM strategy_bots ORDER BY id"),
            (std::vector<std::string>{"sb_dead|dead", "sb_idle|stopped", "sb_incycle|armed", "sb_live|stopped",
                                      "sb_paused|paused"}));
  EXPECT_EQ(db.integer("SELECT updated_at FROM strategy_bots WHERE id = 'sb_dead'"), 7);
  EXPECT_EQ(meta("strategy_pending_close"), R"({"sb_idle":"manual"})");
  EXPECT_EQ(restored().pending_closes().size(), 1u);
  EXPECT_EQ(restored().risk().portfolio_dd_pct, 15.0);
  EXPECT_EQ(restored().pnl_day(), kToday);
  EXPECT_TRUE(a.state<BotManager>()->engine_started());
}

TEST_F(StrategyRestoreAtStart, UnreadableLiveStateOrCycleLeavesBotsStoppedWithNotes) {
  stored_cycle(put("sb_a", RunState::InCycle, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true));
  put("sb_b", RunState::Armed, 200.0, "ETHUSDT", Side::Long, MarketKind::Futures, true);
  file().exec("UPDATE strategy_cycles SET state_json = '{' WHERE bot_id = 'sb_a'");
  store_meta(app(), "strategy_live_state", "[1,");

  auto& a = restart();
  EXPECT_EQ(state_of("sb_a"), RunState::Stopped);
  EXPECT_EQ(state_of("sb_b"), RunState::Stopped);
  EXPECT_FALSE(restored().has_open_cycle("sb_a"));
  EXPECT_EQ(keys_of("sb_a"), (std::vector<std::string>{"liveStateUnreadable", "cycleRestoreFailed|3"}));
  EXPECT_EQ(keys_of("sb_b"), std::vector<std::string>{"liveStateUnreadable"});
  const auto skips = a.state<BotManager>()->recent_skips();
  ASSERT_FALSE(skips.empty());
  EXPECT_EQ(skips.back().reason, "restoreRowUnreadable");
  EXPECT_EQ(skips.back().detail, "sb_a cycle 3");
  EXPECT_EQ(file().rows("SELECT DISTINCT run_state FROM strategy_bots"), std::vector<std::string>{"stopped"});
}

TEST_F(StrategyRestoreAtStart, ACycleTheWalkCannotTakeIsSetAsideAndKept) {
  // Lists of unequal length would be indexed past their end by the grid walk. The row is damaged on disk: the
  // writer itself walks the grid.
  GridState grid{.levels = {90, 100, 110}, .side = {1, 0, -1}, .qty = {1, 1, 1}, .order_no = {0, 1, 2},
                 .placed_leg = {0, 0, 0}, .d = 10, .lower = 90, .upper = 110};
  stored_cycle(put("sb_g", RunState::InCycle, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true), grid);
  file().exec(
      "UPDATE strategy_cycles SET state_json = json_remove(state_json, '$.engine.qty[2]') WHERE bot_id = 'sb_g'");
  ASSERT_EQ(file().integer(
                "SELECT json_array_length(state_json, '$.engine.qty') FROM strategy_cycles WHERE bot_id = 'sb_g'"),
            2);
  stored_cycle(put("sb_d", RunState::InCycle, 200.0, "ETHUSDT", Side::Long, MarketKind::Futures, true),
               DcaState{.s = 1.0, .q = -0.5});
  const auto before = file().rows("SELECT bot_id, state_json FROM strategy_cycles ORDER BY bot_id");

  auto& a = restart();
  for (const char* id : {"sb_d", "sb_g"}) {
    EXPECT_EQ(state_of(id), RunState::Stopped) << id;
    EXPECT_FALSE(restored().has_open_cycle(id)) << id;
    EXPECT_EQ(keys_of(id), std::vector<std::string>{"cycleRestoreFailed|3"}) << id;
  }
  std::vector<std::string> details;
  for (const auto& s : a.state<BotManager>()->recent_skips())
    if (s.reason == "restoreRowUnreadable") details.push_back(s.detail.value_or(""));
  EXPECT_EQ(details, (std::vector<std::string>{"sb_d cycle 3", "sb_g cycle 3"}));
  EXPECT_EQ(file().rows("SELECT bot_id, state_json FROM strategy_cycles ORDER BY bot_id"), before);
}

TEST_F(StrategyRestoreAtStart, ARefusedStartCheckIsNotedAndTheBotStaysStopped) {
  auto b = put("sb_a", RunState::Armed, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  b.config.leverage = 50;
  persist_bot(app(), b);
  restart();
  EXPECT_EQ(state_of("sb_a"), RunState::Stopped);
  ASSERT_EQ(keys_of("sb_a").size(), 1u);
  EXPECT_EQ(keys_of("sb_a")[0].rfind("resumeRefused|", 0), 0u);
}

TEST_F(StrategyRestoreAtStart, EqualCreationTimesAreTriedInIdOrder) {
  // A cap of 3 % of 10,000 leaves room for one budget of 200: the first tried resumes, the second is refused.
  put("sb_b", RunState::Armed, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  put("sb_a", RunState::Armed, 200.0, "ETHUSDT", Side::Long, MarketKind::Futures, true);
  store_meta(app(), "strategy_risk", R"({"portfolioDdPct":15.0,"budgetCapPct":3.0})");
  restart();
  EXPECT_EQ(state_of("sb_a"), RunState::Armed);
  EXPECT_EQ(state_of("sb_b"), RunState::Stopped);
  ASSERT_EQ(keys_of("sb_b").size(), 1u);
  EXPECT_EQ(keys_of("sb_b")[0].rfind("resumeRefused|budgetCapReached", 0), 0u);
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
