#include "store/strategy/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/error_of.hpp"
#include "fixture.hpp"
#include "lib/startup.hpp"

namespace velmora::store::strategy {
namespace {
using fakes::error_of;
using namespace testing;

class StrategyWrite : public ::testing::Test, public StoreFixture {};

TEST_F(StrategyWrite, EmptyStepWritesTheBotRowAndCommits) {
  ASSERT_TRUE(persist_step(store, clock, StrategyStepWrite{.bot = make_bot("sb_a")}));
  EXPECT_EQ(file().rows("SELECT id, kind, market, side, run_state, paper, created_at, updated_at, dead_reason, "
                        "archived_at FROM strategy_bots"),
            std::vector<std::string>{"sb_a|dca|futures|long|stopped|1|1000|1700000000000|NULL|NULL"});
}

TEST_F(StrategyWrite, BotRowKeepsItsFirstKindExchangeAndCreationTime) {
  auto bot = make_bot("sb_a");
  ASSERT_TRUE(save_bot(store, clock, bot));
  bot = make_bot("sb_a", 5000, true);
  bot.config.exchange_id = "okx";
  bot.config.name = "Renamed";
  bot.run_state = bs::RunState::Dead;
  bot.dead_reason = bs::ExitReason::KeyResetBookClose;
  bot.runtime.max_dd_quote = std::nan("");
  bot.runtime.util.bars = 3;
  clock.advance(10);
  ASSERT_TRUE(save_bot(store, clock, bot));
  EXPECT_EQ(file().rows("SELECT kind, exchange_id, name, side, run_state, dead_reason, created_at, updated_at, "
                        "runtime_json FROM strategy_bots"),
            std::vector<std::string>{"dca|binance|Renamed|neutral|dead|keyResetBookClose|1000|1700000000010|"
                                     R"({"nextDecisionMs":0,"chainCycles":0,"startTriggered":false,)"
                                     R"("util":{"marginBars":0.0,"commitBars":0.0,"bars":3.0},"maxDdQuote":null})"});
}

TEST_F(StrategyWrite, OpenCycleWrittenTwiceThenClosed) {
  auto bot = make_bot("sb_a");
  auto cycle = dca_cycle("sb_a", 1);
  ASSERT_TRUE(persist_step(store, clock, StrategyStepWrite{.bot = bot, .cycles = {cycle}}));
  cycle.core.opened_at = 999;  // the first write's opening, anchor and size factor stay
  cycle.core.anchor_price = 77;
  cycle.core.size_factor = 0.5;
  cycle.core.cash = 5;
  ASSERT_TRUE(persist_step(store, clock, StrategyStepWrite{.bot = bot, .cycles = {cycle}}));
  const char* sql =
      "SELECT opened_at, closed_at, exit_reason, anchor_price, size_factor, avg_entry, max_qty, so_filled, "
      "grid_closing_fills, realized_quote, pnl_pct_budget, state_json IS NOT NULL FROM strategy_cycles";
  EXPECT_EQ(file().rows(sql), std::vector<std::string>{"101|NULL|NULL|50.0|1.0|48.0|2.0|1|NULL|5.0|NULL|1"});

  cycle.core.open = false;
  cycle.core.exit = bs::ExitReason::Tp;
  cycle.core.cash = 12;
  cycle.core.fees = 1.5;
  cycle.core.funding = 0.5;
  cycle.core.max_adverse_quote = 30;
  std::get<bs::DcaState>(cycle.engine).q = 0;
  ASSERT_TRUE(persist_step(store, clock, StrategyStepWrite{.bot = bot, .cycles = {cycle}}));
  EXPECT_EQ(file().rows(sql), std::vector<std::string>{"101|501|tp|50.0|1.0|NULL|0.0|1|NULL|14.0|1.2|0"});
  EXPECT_EQ(file().rows("SELECT max_adverse_pct FROM strategy_cycles"), std::vector<std::string>{"3.0"});
}

TEST_F(StrategyWrite, ZeroBudgetAndAShortGridPosition) {
  auto bot = make_bot("sb_g", 1000, true);
  bot.config.budget = 0;
  auto cycle = dca_cycle("sb_g", 1, false);
  cycle.core.cash = 10;
  cycle.core.max_adverse_quote = 5;
  cycle.engine = bs::GridState{.pos = -0.5, .a = 101, .closes = 3};
  ASSERT_TRUE(persist_step(store, clock, StrategyStepWrite{.bot = bot, .cycles = {cycle}}));
  EXPECT_EQ(file().rows("SELECT avg_entry, max_qty, so_filled, grid_closing_fills, pnl_pct_budget, "
                        "max_adverse_pct FROM strategy_cycles"),
            std::vector<std::string>{"101.0|0.5|NULL|3|0.0|0.0"});
}

TEST_F(StrategyWrite, OrdersKeepTheirFirstRoleAndFillsAreAppended) {
  auto bot = make_bot("sb_a");
  bs::Fill fill{.client_id = "o1", .ts = 7, .price = 10, .qty = 1, .fee_quote = 0.01, .kind = bs::FillKind::Fill};
  StrategyStepWrite step{
      .bot = bot, .orders = {{1, order("o1")}}, .fills = {{1, fill}}, .equity = {{.ts = 7, .equity = 1000}}};
  ASSERT_TRUE(persist_step(store, clock, step));
  clock.advance(5);
  step.orders = {{9, order("o1", OrderState::Filled, OrderRole::grid_sell(70), 11)}};
  step.equity = {{.ts = 7, .equity = 1001, .margin = 2, .reserved = 3}};
  ASSERT_TRUE(persist_step(store, clock, step));
  EXPECT_EQ(file().rows("SELECT seq, role, side, type, price, state, created_at, updated_at FROM strategy_orders"),
            std::vector<std::string>{"1|base|buy|limit|11.0|filled|1700000000000|1700000000005"});
  EXPECT_EQ(file().integer("SELECT COUNT(*) FROM strategy_fills"), 2);
  EXPECT_EQ(file().rows("SELECT equity_quote, margin_quote, reserved_quote FROM strategy_equity"),
            std::vector<std::string>{"1001.0|2.0|3.0"});
}

TEST_F(StrategyWrite, AFailureAtTheThirdOrderLeavesNothingOfTheStep) {
  file().exec(
      "CREATE TRIGGER refuse_o3 BEFORE INSERT ON strategy_orders WHEN NEW.client_id = 'o3' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  StrategyStepWrite step{.bot = make_bot("sb_a"),
                         .cycles = {dca_cycle("sb_a", 1)},
                         .orders = {{1, order("o1")}, {1, order("o2")}, {1, order("o3")}},
                         .equity = {{.ts = 1, .equity = 1}}};
  EXPECT_EQ(error_of(persist_step(store, clock, step)), "disk says no");
  for (const char* table : {"strategy_bots", "strategy_cycles", "strategy_orders", "strategy_equity"})
    EXPECT_EQ(file().integer(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  step.orders.pop_back();
  EXPECT_TRUE(persist_step(store, clock, step));  // the connection is usable again
}

TEST_F(StrategyWrite, CursorUpsertKeepsOneRowPerMarket) {
  ASSERT_TRUE(save_cursor(store, "binance", bs::MarketKind::Spot, "ETHUSDT", 60'000, 10));
  ASSERT_TRUE(save_cursor(store, "binance", bs::MarketKind::Spot, "ETHUSDT", 120'000, 11.5));
  ASSERT_TRUE(save_cursor(store, "binance", bs::MarketKind::Futures, "ETHUSDT", 60'000, 9));
  EXPECT_EQ(file().rows("SELECT market, last_close_ms, last_close FROM strategy_cursors ORDER BY market"),
            (std::vector<std::string>{"futures|60000|9.0", "spot|120000|11.5"}));
}

TEST_F(StrategyWrite, ThinningKeepsTheNewestSampleOfEachBotAndHour) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t now = 30 * kDay;
  const std::int64_t cutoff = now - 7 * kDay;
  const std::int64_t hour = cutoff - 5 * kHourMs;  // a whole hour well before the cut-off
  StrategyStepWrite a{.bot = make_bot("sb_a")};
  StrategyStepWrite b{.bot = make_bot("sb_b")};
  for (int minute : {5, 30, 55}) {
    a.equity.push_back({.ts = hour + minute * 60'000, .equity = 1});
    b.equity.push_back({.ts = hour + minute * 60'000, .equity = 2});
  }
  a.equity.push_back({.ts = cutoff, .equity = 3});  // at the cut-off: kept
  a.equity.push_back({.ts = cutoff + 1, .equity = 3});
  ASSERT_TRUE(persist_step(store, clock, a));
  ASSERT_TRUE(persist_step(store, clock, b));

  ASSERT_TRUE(thin_equity(store, kDay));  // cut-off 0: nothing is older
  EXPECT_EQ(file().integer("SELECT COUNT(*) FROM strategy_equity"), 8);
  ASSERT_TRUE(thin_equity(store, static_cast<std::uint64_t>(now)));
  EXPECT_EQ(file().rows("SELECT bot_id, ts - " + std::to_string(hour) + " FROM strategy_equity ORDER BY bot_id, ts"),
            (std::vector<std::string>{"sb_a|3300000", "sb_a|18000000", "sb_a|18000001", "sb_b|3300000"}));
}

TEST(StrategyRegister, AFailingStoreLeavesTheManagerWithoutTheBot) {
  fakes::TempDir dir;
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path()});
  bs::StrategyManager manager;
  (void)ensure_open(*backend.app->state<StoreManager>());
  fakes::SqliteFile(dir.path() / kDatabaseFile)
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON strategy_bots BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(error_of(register_bot(*backend.app, manager, make_bot("sb_x"), 5)), "full");
  EXPECT_TRUE(manager.list_bots().empty());

  fakes::SqliteFile(dir.path() / kDatabaseFile).exec("DROP TRIGGER refuse");
  EXPECT_EQ(register_bot(*backend.app, manager, make_bot("sb_x"), 5).value(), "sb_x");
  ASSERT_EQ(manager.list_bots().size(), 1u);
}

}  // namespace
}  // namespace velmora::store::strategy
