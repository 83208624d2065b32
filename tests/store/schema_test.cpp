#include "store/schema.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "store/store.hpp"
#include "util/files.hpp"

namespace velmora::store {
namespace {
namespace fs = std::filesystem;
using fakes::SqliteFile;

std::vector<std::string> names(SqliteFile& db, const char* type) {
  return db.rows(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                 "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

std::string schema_dump(const fs::path& file) {
  SqliteFile db(file);
  std::string out;
  for (const auto& r : db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name")) out += r + "\n";
  return out + "version " + std::to_string(db.integer("PRAGMA user_version"));
}

TEST(Schema, FirstOperationCreatesFolderFileAndWholeSchema) {
  fakes::TempDir dir;
  const auto data = dir.path() / "roaming" / "com.ostrelquarven.velm";
  StoreManager store(data);
  ASSERT_TRUE(ensure_open(store));

  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  SqliteFile db(data / "velm.db");
  EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(names(db, "table"),
            (std::vector<std::string>{"backtest_runs", "manual_trades", "meta", "open_positions", "pine_actions",
                                      "signal_skips", "strategy_bots", "strategy_cursors", "strategy_cycles",
                                      "strategy_equity", "strategy_fills", "strategy_orders", "trade_recalcs",
                                      "trades"}));
  EXPECT_EQ(names(db, "index"),
            (std::vector<std::string>{"backtest_runs_created", "idx_strategy_cycles_closed",
                                      "idx_strategy_fills_bot", "idx_strategy_orders_open", "idx_trades_closed_at",
                                      "pine_actions_created", "signal_skips_once", "signal_skips_signal"}));
  EXPECT_EQ(db.integer("SELECT \"unique\" FROM pragma_index_list('signal_skips') WHERE name = 'signal_skips_once'"),
            1);
  // The 17 columns of the creation statement, then the added ones (the first added one repeats exchange_id).
  const auto cols = db.rows("SELECT name FROM pragma_table_info('trades') ORDER BY cid");
  EXPECT_EQ(cols, (std::vector<std::string>{
                      "id", "signal_id", "bot_kind", "exchange_id", "symbol", "direction", "entry", "exit",
                      "leverage", "capital", "pnl_pct", "pnl_quote", "exit_reason", "fr_at_open", "ld_at_open",
                      "opened_at", "closed_at", "unlevered_net_pct", "live", "fill_entry", "fill_exit",
                      "commission_usdt", "sizing_mode", "risk_pct", "notional_usdt", "effective_leverage",
                      "risk_capped", "veto_reason_code", "veto_reason_text", "tp_target", "tp_fallback_from"}));
  // strategy_live_fills is created on demand by its own operations, not here.
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'strategy_live_fills'"), 0);
}

TEST(Schema, ReopeningChangesNothing) {
  fakes::TempDir dir;
  {
    StoreManager store(dir.path());
    ASSERT_TRUE(ensure_open(store));
  }
  const auto before = schema_dump(dir.path() / "velm.db");
  StoreManager again(dir.path());
  ASSERT_TRUE(ensure_open(again));
  EXPECT_EQ(schema_dump(dir.path() / "velm.db"), before);
}

TEST(Schema, OldDatabaseIsUpgradedKeepingItsRows) {
  fakes::TempDir dir;
  {
    SqliteFile old(dir.path() / "velm.db");
    // trades before exchange_id and the later columns existed
    old.exec(R"(
      CREATE TABLE trades (id INTEGER PRIMARY KEY AUTOINCREMENT, signal_id TEXT NOT NULL, bot_kind TEXT NOT NULL,
        symbol TEXT NOT NULL, direction TEXT NOT NULL, entry REAL NOT NULL, exit REAL NOT NULL,
        leverage INTEGER NOT NULL, capital REAL NOT NULL, pnl_pct REAL NOT NULL, pnl_quote REAL NOT NULL,
        exit_reason TEXT NOT NULL, fr_at_open REAL, ld_at_open REAL, opened_at INTEGER NOT NULL,
        closed_at INTEGER NOT NULL);
      INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, pnl_pct,
        pnl_quote, exit_reason, opened_at, closed_at)
        VALUES ('s1', 'futures', 'BTCUSDT', 'long', 100, 110, 5, 50, 50, 25, 'tp', 1000, 2000);
      CREATE TABLE signal_skips (id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms INTEGER NOT NULL,
        bot_kind TEXT NOT NULL, signal_id TEXT NOT NULL, symbol TEXT NOT NULL, direction TEXT NOT NULL,
        market TEXT NOT NULL, combo TEXT NOT NULL, reason TEXT NOT NULL, detail TEXT NOT NULL);
      INSERT INTO signal_skips (at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail) VALUES
        (1, 'futures', 'a', 'X', 'long', 'futures', '', 'age', 'first'),
        (2, 'futures', 'a', 'X', 'long', 'futures', '', 'age', 'second'),
        (3, 'spot', 'a', 'X', 'long', 'spot', '', 'age', 'other kind'),
        (4, 'futures', 'a', 'X', 'long', 'futures', '', 'regime', 'other reason'),
        (5, 'futures', 'a', 'X', 'long', 'futures', '', 'age', 'third');
      CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      INSERT INTO meta VALUES ('running_kinds', 'futures');
    )");
  }
  StoreManager store(dir.path());
  ASSERT_TRUE(ensure_open(store));

  SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(db.rows("SELECT signal_id, exchange_id, live, sizing_mode, risk_capped, unlevered_net_pct, fill_entry,"
                    " fill_exit, commission_usdt, risk_pct, notional_usdt, effective_leverage, veto_reason_code,"
                    " veto_reason_text, tp_target, tp_fallback_from FROM trades"),
            (std::vector<std::string>{"s1|binance|0|fixed|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(db.rows("SELECT id, detail FROM signal_skips ORDER BY id"),
            (std::vector<std::string>{"1|first", "3|other kind", "4|other reason"}));
  EXPECT_EQ(db.rows("SELECT value FROM meta"), (std::vector<std::string>{"futures"}));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'signal_skips_once'"), 1);
}

TEST(Schema, NewerVersionIsRefusedAndTheFileLeftAlone) {
  fakes::TempDir dir;
  const auto file = dir.path() / "velm.db";
  {
    SqliteFile future(file);
    future.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); PRAGMA user_version = 2;");
  }
  std::string before;
  ASSERT_FALSE(files::read_all(file, before));
  const auto mtime = fs::last_write_time(file);

  StoreManager store(dir.path());
  for (int i = 0; i < 2; ++i) {  // refused again by every operation
    const auto st = ensure_open(store);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "storeSchemaNewer|2");
  }
  std::string after;
  ASSERT_FALSE(files::read_all(file, after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_FALSE(fs::exists(dir.path() / "velm.db-journal"));
}

// A table left in a shape the migration cannot build on fails its step; nothing of the migration stays, and
// once the table is repaired the same manager opens on its next operation.
TEST(Schema, FailedStepRollsBackEverythingAndIsRetried) {
  struct Case {
    const char* broken;
    const char* repair;
    const char* code;
  };
  const Case cases[] = {
      {"CREATE TABLE signal_skips (id INTEGER PRIMARY KEY, signal_id TEXT)", "DROP TABLE signal_skips",
       "storeMigrationFailed"},
      {"CREATE TABLE strategy_cycles (bot_id TEXT, seq INTEGER)", "DROP TABLE strategy_cycles",
       "strategy table migration failed"},
      {"CREATE TABLE backtest_runs (id TEXT PRIMARY KEY)", "DROP TABLE backtest_runs",
       "backtest table migration failed"},
      {"CREATE TABLE pine_actions (key TEXT PRIMARY KEY)", "DROP TABLE pine_actions", "storeMigrationFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fakes::TempDir dir;
    const auto file = dir.path() / "velm.db";
    {
      SqliteFile old(file);
      old.exec(std::string("CREATE TABLE trades (id INTEGER PRIMARY KEY AUTOINCREMENT, signal_id TEXT NOT NULL,"
                           " closed_at INTEGER NOT NULL);") +
               c.broken);
    }
    StoreManager store(dir.path());
    const auto st = ensure_open(store);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.code);
    {
      SqliteFile db(file);
      EXPECT_EQ(db.integer("PRAGMA user_version"), 0);
      EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
                2);
      EXPECT_EQ(db.integer("SELECT COUNT(*) FROM pragma_table_info('trades')"), 3);  // no ALTER kept
      db.exec(c.repair);
    }
    EXPECT_TRUE(ensure_open(store));
    SqliteFile db(file);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 1);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM pragma_table_info('trades')"), 3 + 15);
  }
}

// Only "duplicate column name" is expected from the ALTERs. Any other error must fail the migration: going on
// would set the new version over an incomplete (or, after an automatic rollback, partly applied) schema.
TEST(Schema, AlterErrorOtherThanDuplicateColumnFailsTheMigration) {
  fakes::TempDir dir;
  auto conn = Connection::open((dir.path() / "velm.db").string());
  ASSERT_TRUE(conn);
  sqlite3_set_authorizer(
      conn->handle(),
      [](void*, int action, const char*, const char*, const char*, const char*) {
        return action == SQLITE_ALTER_TABLE ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
  const auto st = migrate(*conn);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "storeMigrationFailed");
  sqlite3_set_authorizer(conn->handle(), nullptr, nullptr);
  SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.integer("PRAGMA user_version"), 0);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(Schema, ForeignKeyRefusesACycleWithoutItsBot) {
  fakes::TempDir dir;
  StoreManager store(dir.path());
  const auto insert_cycle = [&](const char* bot) {
    return store.run([&](Connection& c) -> Status {
      auto stmt = c.prepare(
          "INSERT INTO strategy_cycles (bot_id, seq, opened_at, anchor_price, size_factor) VALUES (?1, 1, 0, 1, 1)");
      if (!stmt || !stmt->bind_all(std::string_view(bot)) || stmt->step() != Statement::Step::done)
        return fail(c.message());
      return {};
    });
  };
  const auto refused = insert_cycle("sb_missing");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("FOREIGN KEY"), std::string::npos) << refused.error();

  ASSERT_TRUE(store.run([](Connection& c) {
    return c.exec(
        "INSERT INTO strategy_bots (id, kind, name, exchange_id, market, symbol, side, config_json, run_state,"
        " budget, peak_equity, created_at, updated_at)"
        " VALUES ('sb_present', 'dca', 'n', 'binance', 'futures', 'BTCUSDT', 'long', '{}', 'running', 100, 100, 0, 0)");
  }));
  EXPECT_TRUE(insert_cycle("sb_present"));
}

}  // namespace
}  // namespace velmora::store
