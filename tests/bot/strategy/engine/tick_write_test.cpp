// The step writes of one tick: one transaction with a savepoint per bot.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bot/strategy/engine/engine_world.hpp"
#include "store/strategy/load.hpp"

namespace velmora::bot::strategy::engine {
namespace {

namespace fs = std::filesystem;

std::string bot_id(int i) { return "sb_" + std::to_string(i); }

class StrategyTickWrite : public EngineWorld {};

// The equity sample of one bot is refused: that bot's whole step is undone (bot row, cycle, orders and fills
// came before it), the nine others are written, and the refused rows go out with the bot's next write.
TEST_F(StrategyTickWrite, OneBotsFailedSavepointLeavesTheOthers) {
  for (int i = 0; i < 10; ++i)
    put(bot_id(i), RunState::Armed, 200.0, i < 5 ? "BTCUSDT" : "ETHUSDT", Side::Long, MarketKind::Futures, true);
  const std::uint64_t now = clock.wall_ms();
  const std::uint64_t first = now - now % 60'000 - 60'000;
  set_candles(flat(first, 4, 100.0));
  set_candles(flat(first, 4, 100.0), "ETHUSDT");
  run_tick();
  auto db = file();
  ASSERT_EQ(db.integer("SELECT COUNT(*) FROM strategy_cycles WHERE closed_at IS NULL"), 10);
  const auto fills_before = db.integer("SELECT COUNT(*) FROM strategy_fills WHERE bot_id = 'sb_4'");
  const auto bot_row = db.rows("SELECT updated_at, runtime_json FROM strategy_bots WHERE id = 'sb_4'");
  const auto cycle_row = db.rows("SELECT state_json FROM strategy_cycles WHERE bot_id = 'sb_4'");

  db.exec(
      "CREATE TRIGGER refuse_one BEFORE INSERT ON strategy_equity WHEN NEW.bot_id = 'sb_4' "
      "BEGIN SELECT RAISE(ABORT, 'no room for sb_4'); END");
  clock.advance(60'000);
  run_tick();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_equity WHERE bot_id = '" + bot_id(i) + "'"), i == 4 ? 1 : 2)
        << i;
  EXPECT_EQ(db.rows("SELECT updated_at, runtime_json FROM strategy_bots WHERE id = 'sb_4'"), bot_row);
  EXPECT_EQ(db.rows("SELECT state_json FROM strategy_cycles WHERE bot_id = 'sb_4'"), cycle_row);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_fills WHERE bot_id = 'sb_4'"), fills_before);
  EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT updated_at) FROM strategy_bots WHERE id <> 'sb_4'"), 1);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_cursors WHERE last_close_ms = " +
                       std::to_string(first + 60'000 + 59'999)),
            2);
  EXPECT_TRUE(has_unwritten(app(), "sb_4"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(has_unwritten(app(), bot_id(i)), i == 4) << i;
  const auto notes = manager().notes();
  ASSERT_FALSE(notes.empty());
  std::vector<std::string> failed;
  for (const auto& n : notes)
    if (n.key == "storeWriteFailed") failed.push_back(n.bot_id + " " + n.detail.value_or(""));
  EXPECT_EQ(failed, std::vector<std::string>{"sb_4 no room for sb_4"});

  db.exec("DROP TRIGGER refuse_one");
  clock.advance(60'000);
  run_tick();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_equity WHERE bot_id = '" + bot_id(i) + "'"), 3) << i;
  EXPECT_FALSE(has_unwritten(app(), "sb_4"));
  EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT updated_at) FROM strategy_bots"), 1);
}

// Set from the update hook: the process kills itself once the tick's write has reached its sixth bot row.
int g_bot_rows = 0;

void kill_at_sixth_bot_row(void*, int, const char*, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "strategy_bots") != 0 || ++g_bot_rows != 6) return;
  ::raise(SIGKILL);
}

// A program killed with SIGKILL in the middle of a tick's write, five bots' steps of the second bar written and
// uncommitted: after the restart every bot reads as the first bar left it, none half-written. The program is a
// fresh process of its own (a threadsafe death test): a fork of this threaded process could inherit a lock held
// by another thread.
TEST(StrategyTickKilled, EveryBotReadsAsTheLastCommittedTick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto& binance = fakes::ExchangePrices::shared().binance();
  binance.reset();
  constexpr std::uint64_t kMinute = 60'000;
  const std::uint64_t start = commands::kToday + 3'600'000 + 5 * kMinute;
  for (const char* symbol : {"BTCUSDT", "ETHUSDT"})
    binance.set_klines(fakes::FakeBinance::kFutures, symbol, kline_rows(flat(start, 4, 100.0)));
  // The child runs this body again up to the statement: it takes the folder the parent made.
  constexpr const char* kDirVar = "VELMORA_TEST_KILLED_TICK_DIR";
  std::optional<fakes::TempDir> made;
  if (!std::getenv(kDirVar)) ::setenv(kDirVar, made.emplace().path().c_str(), 1);
  const fs::path folder = std::getenv(kDirVar);
  const auto run_until_killed = [&] {
    platform::ManualClock clock{start + kMinute + 2'000};
    auto backend = lib::assemble(lib::AppOptions{.data_dir = folder, .clock = &clock});
    lib::App& app = *backend.app;
    app.try_manage(std::make_shared<risk::RiskManager>());
    auto& manager = *app.state<StrategyManager>();
    for (int i = 0; i < 10; ++i) {
      StrategyBot b;
      b.id = bot_id(i);
      b.config = commands::default_config(false, "binance", i < 5 ? "BTCUSDT" : "ETHUSDT");
      b.created_at = i;
      b.peak_equity = b.config.budget;
      b.run_state = RunState::Armed;
      if (!store::strategy::register_bot(app, manager, b, 1)) ::_exit(2);
    }
    tick(app);
    if (manager.open_cycle_count() != 10) ::_exit(3);
    (void)app.state<store::StoreManager>()->run([](store::Connection& c) -> Status {
      sqlite3_update_hook(c.handle(), kill_at_sixth_bot_row, nullptr);
      return {};
    });
    clock.set_wall(start + 2 * kMinute + 2'000);
    tick(app);
    ::_exit(4);  // the write never reached the sixth bot
  };
  ASSERT_EXIT(run_until_killed(), ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kDirVar);
  ASSERT_GT(fs::file_size(folder / "velm.db-journal"), 0u);  // the tick's transaction was open

  store::StoreManager store(folder);
  const auto loaded = store::strategy::load_active(store);
  ASSERT_TRUE(loaded) << loaded.error();
  const auto first_close = static_cast<std::int64_t>(start + kMinute - 1);
  ASSERT_EQ(loaded->bots.size(), 10u);
  ASSERT_EQ(loaded->cycles.size(), 10u);
  for (const auto& c : loaded->cycles) EXPECT_EQ(c.core.last_bar_close_ms, first_close) << c.core.bot_id;
  ASSERT_EQ(loaded->cursors.size(), 10u);  // one per bot, from its market and symbol
  for (const auto& k : loaded->cursors) EXPECT_EQ(k.last_close_ms, first_close) << k.symbol;
  fakes::SqliteFile db(folder / "velm.db");
  EXPECT_EQ(db.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM strategy_equity GROUP BY bot_id"), std::vector<std::string>(10, "1"));
  EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT updated_at) FROM strategy_bots"), 1);
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
