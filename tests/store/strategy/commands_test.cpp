// The strategy history views, the strategy CSV export and the stored backtest commands, through the dispatcher
// against a real store file.
#include <gtest/gtest.h>

#include <future>

#include "fakes/error_of.hpp"
#include "fixture.hpp"
#include "lib/startup.hpp"
#include "store/meta.hpp"
#include "store/strategy/backtest.hpp"
#include "store/strategy/queries.hpp"
#include "util/files.hpp"

namespace velmora::store::strategy {
namespace {
using fakes::error_of;
using namespace testing;

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kToday = 20'000 * kDayMs;

class StrategyCommands : public ::testing::Test {
 protected:
  StrategyCommands() : backend(lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock})) {
    backend.dispatcher->ready();
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(
        lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  StoreManager& store() { return *backend.app->state<StoreManager>(); }
  bs::StrategyManager& manager() { return *backend.app->state<bs::StrategyManager>(); }
  fakes::SqliteFile file() { return fakes::SqliteFile(dir.path() / kDatabaseFile); }
  void write(StrategyStepWrite step) { ASSERT_TRUE(persist_step(store(), clock, step)); }

  // A closed cycle with the given net result (realized - fees - funding).
  static CycleState closed(std::string bot, std::uint32_t seq, std::uint64_t closed_at, double net) {
    auto c = dca_cycle(std::move(bot), seq, false);
    c.core.now_ms = closed_at;
    c.core.opened_at = closed_at - 10;
    c.core.cash = net;
    c.core.fees = 1;
    c.core.exit = bs::ExitReason::Tp;
    return c;
  }

  fakes::TempDir dir;
  platform::ManualClock clock{kToday + 5000};
  lib::Backend backend;
};

TEST_F(StrategyCommands, FreshFolderAnswersEmptyViews) {
  EXPECT_EQ(
      call("strategy_pnl").value(),
      json::Value::parse(R"({"totals":{"cycles":0,"netQuote":0.0,"todayCycles":0,"todayQuote":0.0},"recent":[]})"));
  for (const char* name : {"strategy_cycles", "strategy_fills", "strategy_equity", "strategy_orders"})
    EXPECT_EQ(call(name, {{"id", "sb_none"}}).value(), json::Value::array()) << name;
  EXPECT_EQ(call("backtest_list").value(), json::Value::array());
  EXPECT_EQ(call("backtest_delete_all").value(), 0);
}

TEST_F(StrategyCommands, CyclesAreCappedAndNewestFirst) {
  StrategyStepWrite step{.bot = make_bot("sb_a")};
  for (std::uint32_t seq = 1; seq <= 1100; ++seq) step.cycles.push_back(closed("sb_a", seq, 1'000'000, 1));
  step.cycles.push_back(dca_cycle("sb_a", 2000));  // open, and opened at the same time as seq 1990
  step.cycles.back().core.opened_at = 1'000'000 - 10;
  write(step);
  EXPECT_EQ(call("strategy_cycles", {{"id", "sb_a"}})->size(), 100u);
  const auto all = call("strategy_cycles", {{"id", "sb_a"}, {"limit", 5000}}).value();
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all[0]["seq"], 2000);
  EXPECT_EQ(all[0]["closedAt"], nullptr);
  EXPECT_EQ(all[0]["pnlPctBudget"], nullptr);
  EXPECT_EQ(all[0]["gridClosingFills"], nullptr);
  EXPECT_EQ(all[1]["seq"], 1100);
  EXPECT_EQ(all[1]["realizedQuote"], 2.0);
  EXPECT_EQ(call("strategy_cycles", {{"id", "sb_a"}, {"limit", 0}}).value(), json::Value::array());
}

TEST_F(StrategyCommands, OrdersAnswerEveryOpenOneThenTheFiftyNewestOthers) {
  StrategyStepWrite step{.bot = make_bot("sb_a")};
  for (int i = 0; i < 3; ++i) step.orders.push_back({1, order("open-" + std::to_string(i))});
  for (int i = 0; i < 80; ++i) step.orders.push_back({1, order("done-" + std::to_string(i), OrderState::Filled)});
  write(step);
  for (int i = 0; i < 80; ++i)
    file().exec("UPDATE strategy_orders SET updated_at = " + std::to_string(i) + " WHERE client_id = 'done-" +
                std::to_string(i) + "'");
  auto rows = call("strategy_orders", {{"id", "sb_a"}}).value();
  ASSERT_EQ(rows.size(), 53u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["order"]["state"], "open");
  EXPECT_EQ(rows[3]["order"]["clientId"], "done-79");
  EXPECT_EQ(rows[3]["updatedAt"], 79);
  EXPECT_EQ(rows[52]["order"]["clientId"], "done-30");

  // A row that does not read is left out; one whose updated_at is text comes back with 0.
  file().exec("UPDATE strategy_orders SET state = 'lost' WHERE client_id = 'done-79'");
  file().exec("UPDATE strategy_orders SET updated_at = 'soon' WHERE client_id = 'open-0'");
  rows = call("strategy_orders", {{"id", "sb_a"}}).value();
  ASSERT_EQ(rows.size(), 52u);
  EXPECT_EQ(rows[0]["updatedAt"], 0);
  EXPECT_EQ(rows[3]["order"]["clientId"], "done-78");
}

TEST_F(StrategyCommands, PnlTotalsAndRecentCycles) {
  write({.bot = make_bot("sb_a"),
         .cycles = {closed("sb_a", 1, kToday, 10), closed("sb_a", 2, kToday - 1, 5), closed("sb_a", 3, kToday, 7)}});
  write({.bot = make_bot("sb_live"), .cycles = {closed("sb_live", 1, kToday, 100)}});
  write({.bot = make_bot("sb_gone"), .cycles = {closed("sb_gone", 1, kToday + 1, 3)}});
  write({.bot = make_bot("sb_nan"), .cycles = {closed("sb_nan", 1, kToday - 2, 0)}});
  auto f = file();
  f.exec("PRAGMA foreign_keys = OFF");
  f.exec("DELETE FROM strategy_bots WHERE id = 'sb_gone'");
  f.exec("UPDATE strategy_cycles SET realized_quote = 9e999, fees_quote = 9e999 WHERE bot_id = 'sb_nan'");
  ASSERT_TRUE(meta::set(store(), "strategy_live_state", R"({"sb_live":{}})"));

  const auto r = call("strategy_pnl").value();
  EXPECT_EQ(r["totals"], json::Value::parse(R"({"cycles":4,"netQuote":25.0,"todayCycles":3,"todayQuote":20.0})"));
  std::vector<std::string> recent;
  for (const auto& row : r["recent"]) recent.push_back(row["botId"].get<std::string>() + "/" + row["seq"].dump());
  EXPECT_EQ(recent, (std::vector<std::string>{"sb_a/3", "sb_a/1", "sb_a/2", "sb_nan/1"}));
  EXPECT_EQ(r["recent"][3]["pnlQuote"], nullptr);
  EXPECT_EQ(r["recent"][0]["pnlQuote"], 7.0);
  EXPECT_EQ(r["recent"][0]["botName"], "Bot sb_a");
  EXPECT_EQ(call("strategy_pnl", {{"limit", 0}}).value()["recent"], json::Value::array());

  ASSERT_TRUE(meta::set(store(), "strategy_live_state", "not json"));  // unreadable: every bot counts
  EXPECT_EQ(call("strategy_pnl").value()["totals"]["cycles"], 5);
}

TEST_F(StrategyCommands, RecentClosedCyclesCountTheRowsReturned) {
  StrategyStepWrite a{.bot = make_bot("sb_a")};
  StrategyStepWrite b{.bot = make_bot("sb_b")};
  for (std::uint32_t i = 1; i <= 120; ++i) a.cycles.push_back(closed("sb_a", i, 10'000 + i, 1));
  for (std::uint32_t i = 1; i <= 130; ++i) b.cycles.push_back(closed("sb_b", i, 100 + i, 1));
  write(a);
  write(b);
  const auto rows = recent_closed_cycles(store(), {"sb_a"}).value();
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().seq, 130u);
  EXPECT_EQ(rows.back().seq, 31u);
  EXPECT_EQ(recent_closed_cycles(store(), {}).value().front().bot_id, "sb_a");
}

TEST_F(StrategyCommands, StatsScopesAndTheirRefusals) {
  EXPECT_EQ(error_of(call("strategy_stats", {{"scope", "Bot"}})), "scopeInvalid");
  EXPECT_EQ(error_of(call("strategy_stats", {{"scope", "bot"}})), "botUnknown");
  EXPECT_EQ(error_of(call("strategy_stats", {{"scope", "bot"}, {"id", "sb_x"}})), "botUnknown");

  auto bot = make_bot("sb_a");
  manager().upsert_bot(bot);
  StrategyStepWrite step{.bot = bot};
  for (std::uint32_t seq = 1; seq <= 1200; ++seq) step.cycles.push_back(closed("sb_a", seq, 1000 + seq, 1));
  step.cycles.push_back(dca_cycle("sb_a", 5000));  // open: not counted
  write(step);
  // Every stored cycle counts, beyond the view's cap of 1000.
  EXPECT_EQ(call("strategy_stats", {{"scope", "bot"}, {"id", "sb_a"}}).value()["cycles"], 1200);
  EXPECT_EQ(call("strategy_stats", {{"scope", "all"}, {"id", "ignored"}}).value()["bots"], 1);
}

TEST(StrategyStatsInput, BudgetBasisFromTheStoredPercentOrTheConfiguredBudget) {
  CycleRow row{.realized_quote = 12, .fees_quote = 1.5, .funding_quote = 0.5, .pnl_pct_budget = 2.0};
  EXPECT_DOUBLE_EQ(stats_input(row, 7).capital, 500);
  EXPECT_EQ(stats_input(row, 7).net_pnl, 10);
  for (std::optional<double> pct : {std::optional<double>{}, std::optional<double>{0.0},
                                    std::optional<double>{std::numeric_limits<double>::infinity()}}) {
    row.pnl_pct_budget = pct;
    EXPECT_EQ(stats_input(row, 7).capital, 7);
  }
}

TEST_F(StrategyCommands, FillsAndEquity) {
  bs::Fill f{.client_id = "c1", .ts = 5, .price = 1, .qty = 2, .kind = bs::FillKind::Funding};
  StrategyStepWrite step{.bot = make_bot("sb_a"), .fills = {{3, f}, {3, f}}};
  step.fills[1].second.client_id = "c2";
  step.equity = {{.ts = 20, .equity = 2}, {.ts = 10, .equity = 1}};
  write(step);
  const auto fills = call("strategy_fills", {{"id", "sb_a"}, {"limit", 1}}).value();
  EXPECT_EQ(fills, json::Value::parse(R"([{"seq":3,"clientId":"c2","ts":5,"price":1.0,"qty":2.0,)"
                                      R"("liquidity":"taker","feeQuote":0.0,"realizedQuote":0.0,"kind":"funding"}])"));
  EXPECT_EQ(call("strategy_equity", {{"id", "sb_a"}})->size(), 2u);
  const auto later = call("strategy_equity", {{"id", "sb_a"}, {"fromMs", 11}}).value();
  EXPECT_EQ(later, json::Value::parse(R"([{"ts":20,"equity":2.0,"margin":0.0,"reserved":0.0}])"));
}

TEST_F(StrategyCommands, CsvFilesAreByteExact) {
  const auto cycles_path = dir.path() / "strategy-cycles-export.csv";
  const auto fills_path = dir.path() / "strategy-fills-export.csv";
  EXPECT_EQ(call("strategy_export_csv").value(),
            json::Value::parse(
                json::Value({{"cyclesPath", cycles_path.string()}, {"fillsPath", fills_path.string()}}).dump()));
  std::string text;
  ASSERT_FALSE(files::read_all(cycles_path, text));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

  auto open = dca_cycle("sb_a", 2);
  open.core.funding_unknown = true;
  open.core.max_adverse_quote = 0.0001;
  auto done = closed("sb_a", 1, 7000, 5);
  done.core.funding = 0.25;
  bs::Fill f{.client_id = "sb_a-1-0", .ts = 9, .price = 1e-7, .qty = -0.5, .fee_quote = 0.1, .realized_quote = -2};
  write({.bot = make_bot("sb_a"), .cycles = {done, open}, .fills = {{1, f}}});
  file().exec("UPDATE strategy_fills SET price = 9e999");
  ASSERT_TRUE(call("strategy_export_csv"));
  ASSERT_FALSE(files::read_all(cycles_path, text));
  EXPECT_EQ(text,
            "bot_id,seq,opened_at,closed_at,exit_reason,anchor_price,size_factor,avg_entry,max_notional,so_filled,"
            "grid_closing_fills,realized_quote,fees_quote,funding_quote,pnl_pct_budget,max_adverse_pct,"
            "funding_unknown,paper\n"
            "sb_a,1,6990,7000,tp,50,1,48,0,1,,6.25,1,0.25,0.5,0,false,1\n"
            "sb_a,2,102,,,50,1,48,0,1,,0,0,0,,0.00001,true,1\n");
  ASSERT_FALSE(files::read_all(fills_path, text));
  EXPECT_EQ(text,
            "bot_id,seq,client_id,ts,price,qty,liquidity,fee_quote,realized_quote,kind,paper\n"
            "sb_a,1,sb_a-1-0,9,inf,-0.5,taker,0.1,-2,fill,1\n");
}

TEST_F(StrategyCommands, BacktestRunsKeepTheNewestFifty) {
  const auto run = [](std::string id, std::uint64_t created_at) {
    return backtest::StoredRun{.summary = {.id = std::move(id),
                                           .created_at = created_at,
                                           .kind = "dca",
                                           .name = "n",
                                           .symbol = "BTCUSDT",
                                           .market = "futures",
                                           .interval = "1h",
                                           .closed_cycles = 3},
                               .run_json = R"({"id":"x"})"};
  };
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(backtest::save_run(store(), run("bt_" + std::to_string(100 + i), 1000)));
  // Equal creation times rank by id: the 51st run pushes out the smallest id.
  ASSERT_TRUE(backtest::save_run(store(), run("bt_999", 1000)));
  auto list = call("backtest_list").value();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["id"], "bt_999");
  EXPECT_EQ(list[49]["id"], "bt_101");
  EXPECT_EQ(list[0]["coveragePct"], nullptr);
  EXPECT_EQ(list[0]["openAtEnd"], false);
  EXPECT_FALSE(backtest::save_run(store(), run("bt_999", 2000)));  // a duplicate id changes nothing
  EXPECT_EQ(file().integer("SELECT COUNT(*) FROM backtest_runs"), 50);

  const auto reader = [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("{")) return std::string(t);
    return std::nullopt;
  };
  EXPECT_EQ(backtest::load_run<std::string>(store(), "bt_999", reader).value(), R"({"id":"x"})");
  EXPECT_EQ(backtest::load_run<std::string>(store(), "bt_nope", reader).value(), std::nullopt);
  file().exec("UPDATE backtest_runs SET run_json = 'damaged' WHERE id = 'bt_999'");
  EXPECT_EQ(error_of(backtest::load_run<std::string>(store(), "bt_999", reader)), "backtestRunUnreadable");

  EXPECT_EQ(call("backtest_delete", {{"id", "bt_999"}}).value(), nullptr);
  EXPECT_EQ(error_of(call("backtest_delete", {{"id", "bt_999"}})), "runNotFound");
  EXPECT_EQ(call("backtest_delete_all").value(), 49);
}

}  // namespace
}  // namespace velmora::store::strategy
