#include "bot/strategy/close_commands.hpp"

#include <future>
#include <thread>

#include "bot/strategy/engine/persist.hpp"
#include "commands_fixture.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::strategy::commands {
namespace {

using fakes::error_of;
using fakes::ExchangePrices;

class StrategyCloseCommands : public StrategyCommandsWorld {
 protected:
  StrategyCloseCommands() {
    ExchangePrices::shared().clear_prices();
    ExchangePrices::shared().set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 100.0);
    ExchangePrices::shared().set_price(ExchangePrices::kBinanceFutures, "ETHUSDT", 50.0);
  }
  ~StrategyCloseCommands() override { ExchangePrices::shared().clear_prices(); }

  StrategyBot stored(std::string id, RunState state, std::string symbol = "BTCUSDT") {
    return put(std::move(id), state, 200.0, std::move(symbol), Side::Long, MarketKind::Futures, true);
  }
  std::string run_state(const std::string& id) {
    return std::string(run_state_name(manager().bot_snapshot(id)->run_state));
  }
  std::int64_t rows(const std::string& sql) { return file().integer(sql); }
};

TEST_F(StrategyCloseCommands, CloseRefusalsAndOutcomes) {
  // Only the exact word, checked before the lock: a held lock does not delay the refusal.
  {
    std::lock_guard held(manager().op_lock());
    for (const char* mode : {"MARKET", "Market", " market", "limit", ""})
      EXPECT_EQ(error_of(call("strategy_close", json::Value{{"id", "sb_a"}, {"mode", mode}})),
                "closeModeUnsupported")
          << mode;
  }
  EXPECT_EQ(error_of(call("strategy_close", json::Value::parse(R"({"id":"sb_none","mode":"market"})"))), "botUnknown");

  // No cycle: stopped, the view is the reply.
  stored("sb_flat", RunState::Armed);
  auto r = call("strategy_close", json::Value::parse(R"({"id":"sb_flat","mode":"market"})"));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r.value()["id"], "sb_flat");
  EXPECT_EQ(r.value()["runState"], "stopped");
  EXPECT_EQ(file().rows("SELECT run_state FROM strategy_bots WHERE id = 'sb_flat'"),
            std::vector<std::string>{"stopped"});

  // A dead bot keeps its state and its row is not written.
  put("sb_dead", RunState::Dead);
  r = call("strategy_close", json::Value::parse(R"({"id":"sb_dead","mode":"market"})"));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r.value()["runState"], "dead");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM strategy_bots WHERE id = 'sb_dead'"), 0);

  // No price: refused, the bot keeps running with its cycle.
  const auto sol = stored("sb_sol", RunState::InCycle, "SOLUSDT");
  open_cycle(sol);
  EXPECT_EQ(error_of(call("strategy_close", json::Value::parse(R"({"id":"sb_sol","mode":"market"})"))),
            "priceUnavailable");
  EXPECT_EQ(run_state("sb_sol"), "inCycle");
  EXPECT_TRUE(manager().has_open_cycle("sb_sol"));

  // An open cycle is closed as manual at the exchange's price.
  const auto btc = stored("sb_btc", RunState::InCycle);
  open_cycle(btc);
  r = call("strategy_close", json::Value::parse(R"({"id":"sb_btc","mode":"market"})"));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r.value()["runState"], "stopped");
  EXPECT_FALSE(manager().has_open_cycle("sb_btc"));
  EXPECT_EQ(file().rows("SELECT exit_reason FROM strategy_cycles WHERE bot_id = 'sb_btc'"),
            std::vector<std::string>{"manual"});
}

TEST_F(StrategyCloseCommands, CloseWaitsForTheHeldLock) {
  stored("sb_a", RunState::Armed);
  std::unique_lock held(manager().op_lock());
  auto pending = std::async(std::launch::async, [&] {
    return call("strategy_close", json::Value::parse(R"({"id":"sb_a","mode":"market"})"));
  });
  // While the lock is held the bot cannot change; it stops once the lock is free.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(run_state("sb_a"), "armed");
  held.unlock();
  EXPECT_TRUE(pending.get().has_value());
  EXPECT_EQ(run_state("sb_a"), "stopped");
}

TEST_F(StrategyCloseCommands, KeyResetPathWithoutTheLiveSideIsNotLive) {
  const auto a = stored("sb_a", RunState::InCycle);
  open_cycle(a);
  app().state<LiveStrategies>()->held_by_reset = [](std::string_view) { return true; };
  EXPECT_EQ(error_of(call("strategy_close", json::Value::parse(R"({"id":"sb_a","mode":"market"})"))), "botNotLive");
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));
}

TEST_F(StrategyCloseCommands, CloseAllCountsAndQueuesTheUnpriced) {
  EXPECT_EQ(call("strategy_close_all")->dump(), R"({"closed":0,"unpriced":0})");
  for (const auto& [id, symbol] : std::vector<std::pair<std::string, std::string>>{
           {"sb_a", "BTCUSDT"}, {"sb_b", "ETHUSDT"}, {"sb_c", "SOLUSDT"}})
    open_cycle(stored(id, RunState::InCycle, symbol));
  stored("sb_idle", RunState::Paused);
  const auto r = call("strategy_close_all", json::Value::parse(R"({"reason":"DailyStop"})"));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r->dump(), R"({"closed":2,"unpriced":1})");
  EXPECT_EQ(meta("strategy_pending_close"), R"({"sb_c":"manual"})");
  EXPECT_EQ(file().rows("SELECT DISTINCT exit_reason FROM strategy_cycles WHERE closed_at IS NOT NULL"),
            std::vector<std::string>{"manual"});
  for (const char* id : {"sb_a", "sb_b", "sb_c", "sb_idle"}) EXPECT_EQ(run_state(id), "stopped") << id;
  EXPECT_TRUE(manager().has_open_cycle("sb_c"));
}

TEST_F(StrategyCloseCommands, ArchiveRefusalsAndTheClosedCycle) {
  EXPECT_EQ(error_of(call("strategy_archive", json::Value::parse(R"({"id":"sb_none"})"))), "botUnknown");

  // Live-engaged through the live side's seam, even with a flat cycle.
  stored("sb_live", RunState::Stopped);
  app().state<LiveStrategies>()->is_engaged = [](std::string_view id) { return id == "sb_live"; };
  EXPECT_EQ(error_of(call("strategy_archive", json::Value::parse(R"({"id":"sb_live"})"))), "liveEditLocked");
  EXPECT_TRUE(manager().bot_snapshot("sb_live"));

  const auto sol = stored("sb_sol", RunState::InCycle, "SOLUSDT");
  open_cycle(sol);
  EXPECT_EQ(error_of(call("strategy_archive", json::Value::parse(R"({"id":"sb_sol"})"))), "priceUnavailable");
  EXPECT_TRUE(manager().bot_snapshot("sb_sol"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM strategy_bots WHERE archived_at IS NOT NULL"), 0);

  const auto btc = stored("sb_btc", RunState::InCycle);
  open_cycle(btc);
  const auto r = call("strategy_archive", json::Value::parse(R"({"id":"sb_btc"})"));
  ASSERT_TRUE(r.has_value()) << error_of(r);
  EXPECT_EQ(r->dump(), "null");
  EXPECT_FALSE(manager().bot_snapshot("sb_btc"));
  EXPECT_EQ(file().rows("SELECT run_state, archived_at FROM strategy_bots WHERE id = 'sb_btc'"),
            std::vector<std::string>{"stopped|" + std::to_string(clock.wall_ms())});
  EXPECT_EQ(file().rows("SELECT exit_reason FROM strategy_cycles WHERE bot_id = 'sb_btc'"),
            std::vector<std::string>{"manual"});
  // The archived id is unknown to the strategy commands from now on.
  EXPECT_EQ(error_of(call("strategy_archive", json::Value::parse(R"({"id":"sb_btc"})"))), "botUnknown");
  EXPECT_EQ(error_of(call("strategy_close", json::Value::parse(R"({"id":"sb_btc","mode":"market"})"))), "botUnknown");
  EXPECT_EQ(error_of(call("strategy_start", json::Value::parse(R"({"id":"sb_btc"})"))), "botUnknown");
}

TEST_F(StrategyCloseCommands, ArchiveMovesThePeakByTheRealizedProfitOfBreakerBots) {
  struct Case {
    double realized;
    bool breaker;
    double peak;
  };
  for (const auto& c : {Case{50.0, true, 950.0}, Case{-20.0, true, 1020.0}, Case{50.0, false, 1000.0}}) {
    manager().restore_risk(manager().risk(), 0, 1000.0);
    auto b = put("sb_x", RunState::Stopped);
    b.realized_quote = c.realized;
    b.config.portfolio_breaker = c.breaker;
    manager().upsert_bot(b);
    ASSERT_TRUE(archive(app(), manager(), "sb_x"));
    EXPECT_EQ(manager().portfolio_peak(), c.peak) << c.realized << c.breaker;
    if (c.breaker) {
      EXPECT_EQ(meta(engine::kPortfolioPeakKey), engine::peak_text(c.peak));
    }
  }
}

}  // namespace
}  // namespace velmora::bot::strategy::commands
