// Creating, changing, starting and stopping strategy bots, validation and defaults, against a real store file and
// the fake exchange's symbol lists.
#include "bot/strategy/commands.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "bot/manager.hpp"
#include "bot/strategy/presets.hpp"
#include "commands_fixture.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::strategy::commands {
namespace {

using fakes::error_of;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

StrategyConfig classic() {
  auto c = presets::all().front().config;
  c.symbol = "BTCUSDT";
  return c;
}

TEST(StrategyBudgetCapText, WholeNumbersTiesToEvenAllowedFlooredFirst) {
  EXPECT_EQ(budget_cap_text("budget", 1234.6, 1234.6), "budgetCapReached|budget|1234|1235");
  EXPECT_EQ(budget_cap_text("", 2.5, 2.5), "budgetCapReached||2|2");
  EXPECT_EQ(budget_cap_text("", 3.9, 3.5), "budgetCapReached||3|4");
  EXPECT_EQ(budget_cap_text("budget", 0.0, -50.0), "budgetCapReached|budget|0|-50");
}

TEST(StrategyPrepareNewBot, RefusalsInOrderThenTheNewRecord) {
  auto lev5 = classic();
  lev5.leverage = 5;
  const std::string lev_issue = validate::validate_config(lev5, 3).error().text();
  auto big = classic();
  big.budget = 1300;
  struct Case {
    StrategyConfig config;
    std::size_t count;
    double cap;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {lev5, 10, 1e9, lev_issue},
           {classic(), 10, 1e9, "maxBots"},
           {big, 9, 1234.6, "budgetCapReached|budget|1234|1235"},
           {classic(), 0, -50, "budgetCapReached|budget|0|-50"},
       })
    EXPECT_EQ(prepare_new_bot(c.config, 3, c.count, c.cap, 7).error(), c.error) << c.error;
  EXPECT_TRUE(prepare_new_bot(classic(), 3, 9, kNaN, 7)) << "a comparison with NaN passes";

  auto config = classic();
  config.name = "\u3000 My classic\t\n";
  config.schema_version = 7;
  config.symbol = "ETHUSDT";
  auto bot = prepare_new_bot(config, 3, 0, 5000, 1234).value();
  EXPECT_EQ(bot.config.name, "My classic");
  EXPECT_EQ(bot.config.schema_version, 1u);
  EXPECT_EQ(bot.config.preset_id, "dca_long_classic");
  EXPECT_EQ(bot.created_at, 1234);
  EXPECT_EQ(bot.peak_equity, 1000.0);
  EXPECT_EQ(bot.run_state, RunState::Stopped);
  EXPECT_EQ(bot.runtime, Runtime{});
  EXPECT_TRUE(bot.id.starts_with("sb_") && bot.id.size() == 15) << bot.id;

  config.params = DcaParams{std::get<DcaParams>(config.params)};
  std::get<DcaParams>(config.params).tp_pct = 2.1;
  EXPECT_FALSE(prepare_new_bot(config, 3, 0, 5000, 1).value().config.preset_id) << "a drifted preset id is dropped";
}

TEST(StrategySameTradingTerms, OnlyTheTradingMembersCount) {
  const auto a = classic();
  auto b = a;
  b.name = "other", b.max_drawdown_pct = 10, b.portfolio_breaker = true, b.preset_id.reset();
  EXPECT_TRUE(same_trading_terms(a, b));
  b.budget = kNaN;
  EXPECT_FALSE(same_trading_terms(b, b)) << "a NaN budget is never equal";
}

class StrategyCreate : public StrategyCommandsWorld {};

TEST_F(StrategyCreate, SymbolListThenRowThenView) {
  json::Value args = json::Value::object();
  binance.set_exchange_info(fakes::FakeBinance::kFutures, "unreadable");
  args["config"] = json::Codec<StrategyConfig>::write(dca());
  EXPECT_EQ(error_of(call("strategy_create", args)), "symbolListUnavailable");
  binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT")});
  args["config"] = json::Codec<StrategyConfig>::write(dca("XRPUSDT"));
  EXPECT_EQ(error_of(call("strategy_create", args)), "symbolUnknown|symbol");
  EXPECT_TRUE(manager().list_bots().empty());

  args["config"] = json::Codec<StrategyConfig>::write(dca());
  auto view = call("strategy_create", args).value();
  EXPECT_EQ(view["runState"], "stopped");
  EXPECT_EQ(view["budget"], 200.0);
  const std::string id = view["id"].get<std::string>();
  EXPECT_EQ(
      file().rows("SELECT id, run_state, created_at, updated_at FROM strategy_bots"),
      std::vector<std::string>{id + "|stopped|" + std::to_string(kToday + 5000) + "|" + std::to_string(kToday + 5000)});
}

TEST_F(StrategyCreate, RacingCreatesAtNineBotsLeaveTen) {
  for (int i = 0; i < 9; ++i)
    put("sb_seed" + std::to_string(i), RunState::Stopped, 200, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  Result<StrategyBotView> a, b;
  std::thread first([&] { a = create(app(), manager(), dca()); });
  std::thread second([&] { b = create(app(), manager(), dca()); });
  first.join();
  second.join();
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error(), "maxBots");
  EXPECT_EQ(manager().list_bots().size(), 10u);
  EXPECT_EQ(file().integer("SELECT COUNT(*) FROM strategy_bots"), 10);
}

class StrategyUpdate : public StrategyCommandsWorld {};

TEST_F(StrategyUpdate, RefusalsInOrderChangeNothing) {
  EXPECT_EQ(update(app(), manager(), "sb_none", dca()).error(), "botUnknown");
  const auto armed = put("sb_armed", RunState::Armed, 200, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  auto live = app().state<LiveStrategies>();
  live->is_engaged = [](std::string_view id) { return id == "sb_armed"; };
  EXPECT_EQ(update(app(), manager(), "sb_armed", armed.config).error(), "liveEditLocked");
  live->is_engaged = nullptr;

  auto moved = armed.config;
  moved.symbol = "ETHUSDT";
  EXPECT_EQ(update(app(), manager(), "sb_armed", moved).error(), "stopFirst");
  auto flipped = armed.config;
  flipped.side = Side::Short;
  EXPECT_EQ(update(app(), manager(), "sb_armed", flipped).error(), "stopFirst");
  EXPECT_TRUE(update(app(), manager(), "sb_armed", armed.config)) << "its own configuration always passes";

  open_cycle(armed);
  auto renamed = armed.config;
  renamed.name = "Renamed";
  EXPECT_TRUE(update(app(), manager(), "sb_armed", renamed));
  auto changes = std::vector<StrategyConfig>(4, renamed);
  changes[0].budget = 300;
  changes[1].leverage = 2;
  changes[2].side = Side::Short;
  std::get<DcaParams>(changes[3].params).tp_pct = 3;
  for (const auto& c : changes) EXPECT_EQ(update(app(), manager(), "sb_armed", c).error(), "cycleOpenLocked");

  // A stopped bot without a cycle may move; the budget still meets the cap (balanced, 10000: 4000).
  const auto stopped = put("sb_stopped", RunState::Stopped);
  auto too_big = stopped.config;
  too_big.budget = 4000.4;
  EXPECT_EQ(update(app(), manager(), "sb_stopped", too_big).error(), "budgetCapReached|budget|4000|4000");
  moved = stopped.config;
  moved.symbol = "XRPUSDT";
  EXPECT_EQ(update(app(), manager(), "sb_stopped", moved).error(), "symbolUnknown|symbol");
  EXPECT_EQ(manager().bot_snapshot("sb_stopped"), stopped);
  moved.symbol = "ETHUSDT";
  moved.side = Side::Short;
  EXPECT_EQ(update(app(), manager(), "sb_stopped", moved).value().symbol, "ETHUSDT");
}

TEST_F(StrategyUpdate, PeakEquityFollowsTheBudgetAndTheBreakerShiftsThePortfolioPeak) {
  auto fresh = put("sb_fresh", RunState::Stopped, 1000);
  auto grown = fresh;
  grown.id = "sb_grown";
  grown.cycles_done = 3;
  grown.peak_equity = 1080;
  grown.realized_quote = 50;
  manager().upsert_bot(grown);
  auto bigger = fresh.config;
  bigger.budget = 1500;
  ASSERT_TRUE(update(app(), manager(), "sb_fresh", bigger));
  ASSERT_TRUE(update(app(), manager(), "sb_grown", bigger));
  EXPECT_EQ(manager().bot_snapshot("sb_fresh")->peak_equity, 1500.0);
  EXPECT_EQ(manager().bot_snapshot("sb_grown")->peak_equity, 1580.0);

  auto off = bigger;
  off.portfolio_breaker = false;
  ASSERT_TRUE(update(app(), manager(), "sb_grown", off));
  EXPECT_EQ(manager().portfolio_peak(), -50.0);
  EXPECT_EQ(meta("strategy_portfolio_peak"), "-50");
  ASSERT_TRUE(update(app(), manager(), "sb_grown", bigger));
  EXPECT_EQ(manager().portfolio_peak(), 0.0);
  EXPECT_EQ(file().rows("SELECT id, budget FROM strategy_bots ORDER BY id"),
            (std::vector<std::string>{"sb_fresh|1500.0", "sb_grown|1500.0"}));
}

TEST(StrategyUpdateStore, AFailedRowWriteStillAnswersTheViewWithTheNote) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fakes::ScopedEnv home("HOME", nullptr);
  platform::ManualClock clock{kToday};
  auto backend = lib::assemble(lib::AppOptions{.clock = &clock});
  auto& m = *backend.app->state<StrategyManager>();
  StrategyBot b;
  b.id = "sb_a";
  b.config = default_config(false, "binance", "BTCUSDT");
  b.config.budget = 200;
  m.upsert_bot(b);
  b.config.name = "Renamed";
  auto updated = update(*backend.app, m, "sb_a", b.config);
  ASSERT_TRUE(updated) << updated.error();
  const auto& view = *updated;
  EXPECT_EQ(view.name, "Renamed");
  ASSERT_TRUE(view.last_note);
  EXPECT_EQ(view.last_note->key, "storeWriteFailed");
}

class StrategyStartStop : public StrategyCommandsWorld {};

TEST_F(StrategyStartStop, RefusalsInOrder) {
  EXPECT_EQ(start(app(), manager(), "sb_none").error(), "botUnknown");
  put("sb_dead", RunState::Dead);
  EXPECT_EQ(start(app(), manager(), "sb_dead").error(), "botDead");
  EXPECT_EQ(stop(app(), manager(), "sb_dead").value().run_state, "dead");

  manager().set_tripped_day(kToday - kToday % kDay);
  put("sb_guarded", RunState::Stopped);
  EXPECT_EQ(start(app(), manager(), "sb_guarded").error(), "portfolioDdTripped");
  auto free = put("sb_free", RunState::Stopped, 200, "ETHUSDT");
  free.config.portfolio_breaker = false;
  manager().upsert_bot(free);
  EXPECT_EQ(start(app(), manager(), "sb_free").value().run_state, "armed");
  manager().set_tripped_day(0);

  app().state<LiveStrategies>()->check_start = [](std::string_view) { return std::string("liveKeyMissing"); };
  EXPECT_EQ(start(app(), manager(), "sb_guarded").error(), "liveKeyMissing");
  app().state<LiveStrategies>()->check_start = nullptr;

  auto lev3 = put("sb_lev3", RunState::Stopped, 200, "BTCUSDT", Side::Short);
  lev3.config.leverage = 3;
  manager().upsert_bot(lev3);
  set_risk(risk::RiskLevel::Cautious, 10'000);
  EXPECT_EQ(start(app(), manager(), "sb_lev3").error(), validate::validate_config(lev3.config, 2).error().text());
  EXPECT_EQ(manager().bot_snapshot("sb_lev3")->run_state, RunState::Stopped);

  put("sb_twin", RunState::Stopped, 200, "ETHUSDT");
  EXPECT_EQ(start(app(), manager(), "sb_twin").error(), "symbolBusy");
}

TEST_F(StrategyStartStop, SymbolBusyOnlyForTheSameSymbolMarketAndSideOfAReservingBot) {
  struct Case {
    RunState state;
    bool cycle;
    Side side;
    MarketKind market;
    Side mine;
    bool busy;
  };
  const auto F = MarketKind::Futures;
  for (const auto& c : std::vector<Case>{
           {RunState::Armed, false, Side::Long, F, Side::Long, true},
           {RunState::Armed, false, Side::Short, F, Side::Long, false},
           {RunState::Armed, false, Side::Long, MarketKind::Spot, Side::Long, false},
           {RunState::Stopped, true, Side::Long, F, Side::Long, true},
           {RunState::Stopped, false, Side::Long, F, Side::Long, false},
           {RunState::Paused, false, Side::Neutral, F, Side::Neutral, true},
           {RunState::Armed, false, Side::Neutral, F, Side::Long, false},
       }) {
    manager().remove_bot("sb_other");
    auto other = put("sb_other", c.state, 200, "BTCUSDT", c.side, c.market);
    if (c.cycle) open_cycle(other);
    EXPECT_EQ(symbol_busy(manager(), manager().list_bots(), "sb_me", "BTCUSDT", F, c.mine), c.busy)
        << static_cast<int>(c.state) << " " << static_cast<int>(c.side);
    if (c.cycle) manager().take_cycle("sb_other");
  }
  EXPECT_FALSE(symbol_busy(manager(), manager().list_bots(), "sb_other", "BTCUSDT", F, Side::Neutral))
      << "a bot never blocks itself";
}

TEST_F(StrategyStartStop, BudgetTestsAgainstTheCapThenTheBalance) {
  set_risk(risk::RiskLevel::Calm, 1000);
  put("sb_other", RunState::Armed, 150, "ETHUSDT");
  put("sb_me", RunState::Stopped, 200);
  EXPECT_EQ(start(app(), manager(), "sb_me").error(), "budgetCapReached||150|300");

  set_risk(risk::RiskLevel::Greedy, 1000);
  manager().remove_bot("sb_me");
  manager().upsert_bot([&] {
    auto b = *manager().bot_snapshot("sb_other");
    b.config.budget = 200;
    return b;
  }());
  put("sb_me", RunState::Stopped, 300);
  auto& bots = *app().state<BotManager>();
  auto position = fakes::open_position("s1", BotKind::Futures, "SOLUSDT", false);
  position.capital = 600;
  bots.push_position(position);
  EXPECT_EQ(start(app(), manager(), "sb_me").error(), "budgetCapReached||200|1000");
  bots.remove_position("s1", BotKind::Futures);
  position.capital = 500;
  bots.push_position(position);
  EXPECT_EQ(start(app(), manager(), "sb_me").value().run_state, "armed");
}

TEST_F(StrategyStartStop, StartRearmsTheRuntimeAndStopKeepsTheCycle) {
  auto bot = put("sb_a", RunState::Armed, 200, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  bot.runtime.chain_cycles = 4;
  bot.runtime.start_triggered = true;
  bot.runtime.next_decision_ms = 1;
  manager().upsert_bot(bot);
  json::Value args = json::Value::object();
  args["id"] = "sb_a";
  EXPECT_EQ(call("strategy_start", args).value()["runState"], "armed");
  const auto runtime = manager().bot_snapshot("sb_a")->runtime;
  EXPECT_EQ(runtime.chain_cycles, 0u);
  EXPECT_FALSE(runtime.start_triggered);
  EXPECT_EQ(runtime.next_decision_ms, kToday + 5000);

  open_cycle(*manager().bot_snapshot("sb_a"));
  clock.advance(10);
  const auto view = call("strategy_stop", args).value();
  EXPECT_EQ(view["runState"], "inCycle");
  EXPECT_EQ(view["acceptingNewCycles"], false);
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));
  EXPECT_EQ(file().rows("SELECT run_state, updated_at FROM strategy_bots"),
            std::vector<std::string>{"stopped|" + std::to_string(kToday + 5010)});
}

class StrategyValidateDefault : public StrategyCommandsWorld {};

TEST_F(StrategyValidateDefault, FiguresEvenWhenInvalid) {
  set_risk(risk::RiskLevel::Cautious, 1000);
  auto config = classic();
  config.leverage = 5;
  std::get<DcaParams>(config.params).sl_pct = 30;
  json::Value args = json::Value::object();
  args["config"] = json::Codec<StrategyConfig>::write(config);
  auto reply = call("strategy_validate", args).value();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], json::Codec<validate::ConfigError>::write(validate::validate_config(config, 2).error()));
  EXPECT_TRUE(reply["minBudget"].is_number());
  EXPECT_TRUE(reply["slEstimate"]["stopPrice"].is_null());
  EXPECT_TRUE(reply["slEstimate"]["avgEntry"].is_null());
  EXPECT_GT(reply["slEstimate"]["lossQuote"].get<double>(), 0.0);

  args["config"] = json::Codec<StrategyConfig>::write(classic());
  reply = call("strategy_validate", args).value();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_EQ(reply["minBudget"], 176.98);
  EXPECT_TRUE(reply["slEstimate"].is_null());
}

TEST_F(StrategyValidateDefault, DefaultsForBothKinds) {
  json::Value args = json::Value::object();
  args["kind"] = "grid";
  args["exchangeId"] = "binance";
  args["symbol"] = "btcusdt";
  const auto grid = call("strategy_default", args).value();
  EXPECT_EQ(grid, json::Codec<StrategyConfig>::write(default_config(true, "binance", "btcusdt")));
  EXPECT_EQ(grid["name"], "Grid");
  EXPECT_EQ(grid["side"], "neutral");
  EXPECT_EQ(grid["symbol"], "btcusdt");
  EXPECT_EQ(grid["params"]["nGrids"], 16);
  EXPECT_EQ(grid["params"]["spacing"], "geom");
  EXPECT_EQ(grid["params"]["range"]["lowerPct"], 8.0);
  EXPECT_EQ(grid["maxDrawdownPct"], 25.0);

  const auto dca_default = default_config(false, "binance", "");
  EXPECT_EQ(dca_default.params, classic().params);
  EXPECT_EQ(dca_default.name, "DCA");
  EXPECT_EQ(dca_default.budget, 1000.0);
  EXPECT_TRUE(dca_default.portfolio_breaker);
  EXPECT_FALSE(dca_default.preset_id);
}

}  // namespace
}  // namespace velmora::bot::strategy::commands
