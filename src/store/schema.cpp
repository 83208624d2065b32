#include "store/schema.hpp"

#include <string>

namespace velmora::store {
namespace {

constexpr const char* kTrades = R"sql(
CREATE TABLE IF NOT EXISTS trades (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  signal_id TEXT NOT NULL,
  bot_kind TEXT NOT NULL,
  exchange_id TEXT NOT NULL DEFAULT 'binance',
  symbol TEXT NOT NULL,
  direction TEXT NOT NULL,
  entry REAL NOT NULL,
  exit REAL NOT NULL,
  leverage INTEGER NOT NULL,
  capital REAL NOT NULL,
  pnl_pct REAL NOT NULL,
  pnl_quote REAL NOT NULL,
  exit_reason TEXT NOT NULL,
  fr_at_open REAL,
  ld_at_open REAL,
  opened_at INTEGER NOT NULL,
  closed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_trades_closed_at ON trades (closed_at DESC);
)sql";

// Columns that older databases lack. The first repeats a column of the creation statement on purpose: files
// created before it existed get it here.
constexpr const char* kTradeColumns[] = {
    "ALTER TABLE trades ADD COLUMN exchange_id TEXT NOT NULL DEFAULT 'binance'",
    "ALTER TABLE trades ADD COLUMN unlevered_net_pct REAL",
    "ALTER TABLE trades ADD COLUMN live INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE trades ADD COLUMN fill_entry REAL",
    "ALTER TABLE trades ADD COLUMN fill_exit REAL",
    "ALTER TABLE trades ADD COLUMN commission_usdt REAL",
    "ALTER TABLE trades ADD COLUMN sizing_mode TEXT NOT NULL DEFAULT 'fixed'",
    "ALTER TABLE trades ADD COLUMN risk_pct REAL",
    "ALTER TABLE trades ADD COLUMN notional_usdt REAL",
    "ALTER TABLE trades ADD COLUMN effective_leverage REAL",
    "ALTER TABLE trades ADD COLUMN risk_capped INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE trades ADD COLUMN veto_reason_code TEXT",
    "ALTER TABLE trades ADD COLUMN veto_reason_text TEXT",
    "ALTER TABLE trades ADD COLUMN tp_target TEXT",
    "ALTER TABLE trades ADD COLUMN tp_fallback_from TEXT",
};

constexpr const char* kMeta = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr const char* kOpenPositions = R"sql(
CREATE TABLE IF NOT EXISTS open_positions (
  signal_id TEXT NOT NULL,
  bot_kind TEXT NOT NULL,
  body TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (signal_id, bot_kind)
);
)sql";

constexpr const char* kSignalSkips = R"sql(
CREATE TABLE IF NOT EXISTS signal_skips (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at_ms INTEGER NOT NULL,
  bot_kind TEXT NOT NULL,
  signal_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  direction TEXT NOT NULL,
  market TEXT NOT NULL,
  combo TEXT NOT NULL,
  reason TEXT NOT NULL,
  detail TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS signal_skips_signal ON signal_skips (signal_id);
)sql";

// Older files could hold the same skip more than once; the oldest of each group stays.
constexpr const char* kSignalSkipsOnce = R"sql(
DELETE FROM signal_skips WHERE id NOT IN
  (SELECT MIN(id) FROM signal_skips GROUP BY bot_kind, signal_id, reason);
CREATE UNIQUE INDEX IF NOT EXISTS signal_skips_once ON signal_skips (bot_kind, signal_id, reason);
)sql";

constexpr const char* kStrategy = R"sql(
CREATE TABLE IF NOT EXISTS strategy_bots (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('dca','grid')),
  name TEXT NOT NULL,
  exchange_id TEXT NOT NULL,
  market TEXT NOT NULL,
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  config_json TEXT NOT NULL,
  runtime_json TEXT NOT NULL DEFAULT '{}',
  run_state TEXT NOT NULL,
  budget REAL NOT NULL,
  realized_quote REAL NOT NULL DEFAULT 0,
  peak_equity REAL NOT NULL,
  cycles_done INTEGER NOT NULL DEFAULT 0,
  dead_reason TEXT,
  paper INTEGER NOT NULL DEFAULT 1 CHECK(paper = 1),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  archived_at INTEGER
);
CREATE TABLE IF NOT EXISTS strategy_cycles (
  bot_id TEXT NOT NULL REFERENCES strategy_bots(id),
  seq INTEGER NOT NULL,
  opened_at INTEGER NOT NULL,
  closed_at INTEGER,
  exit_reason TEXT,
  anchor_price REAL NOT NULL,
  size_factor REAL NOT NULL,
  avg_entry REAL,
  max_qty REAL,
  max_notional REAL,
  so_filled INTEGER,
  grid_closing_fills INTEGER,
  realized_quote REAL NOT NULL DEFAULT 0,
  fees_quote REAL NOT NULL DEFAULT 0,
  funding_quote REAL NOT NULL DEFAULT 0,
  pnl_pct_budget REAL,
  max_adverse_pct REAL,
  funding_unknown INTEGER NOT NULL DEFAULT 0,
  state_json TEXT,
  PRIMARY KEY (bot_id, seq)
);
CREATE INDEX IF NOT EXISTS idx_strategy_cycles_closed ON strategy_cycles (closed_at);
CREATE TABLE IF NOT EXISTS strategy_orders (
  client_id TEXT PRIMARY KEY,
  bot_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  side TEXT NOT NULL,
  type TEXT NOT NULL,
  price REAL,
  qty REAL NOT NULL,
  state TEXT NOT NULL,
  active_from_leg INTEGER NOT NULL DEFAULT 0,
  exchange_order_id TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_strategy_orders_open ON strategy_orders (bot_id, state);
CREATE TABLE IF NOT EXISTS strategy_fills (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id TEXT NOT NULL,
  bot_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  ts INTEGER NOT NULL,
  price REAL NOT NULL,
  qty REAL NOT NULL,
  liquidity TEXT NOT NULL,
  fee_quote REAL NOT NULL,
  realized_quote REAL NOT NULL,
  kind TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_strategy_fills_bot ON strategy_fills (bot_id, ts);
CREATE TABLE IF NOT EXISTS strategy_equity (
  bot_id TEXT NOT NULL,
  ts INTEGER NOT NULL,
  equity_quote REAL NOT NULL,
  margin_quote REAL NOT NULL,
  reserved_quote REAL NOT NULL,
  PRIMARY KEY (bot_id, ts)
);
CREATE TABLE IF NOT EXISTS strategy_cursors (
  exchange_id TEXT NOT NULL,
  market TEXT NOT NULL,
  symbol TEXT NOT NULL,
  last_close_ms INTEGER NOT NULL,
  last_close REAL NOT NULL,
  PRIMARY KEY (exchange_id, market, symbol)
);
)sql";

constexpr const char* kBacktestRuns = R"sql(
CREATE TABLE IF NOT EXISTS backtest_runs (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('dca','grid')),
  name TEXT NOT NULL,
  symbol TEXT NOT NULL,
  market TEXT NOT NULL,
  interval TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  total_pnl_pct REAL NOT NULL,
  max_drawdown_pct REAL NOT NULL,
  closed_cycles INTEGER NOT NULL,
  open_at_end INTEGER NOT NULL,
  coverage_pct REAL,
  run_json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS backtest_runs_created ON backtest_runs (created_at DESC);
)sql";

constexpr const char* kManualTrades = R"sql(
CREATE TABLE IF NOT EXISTS manual_trades (
  signal_id TEXT NOT NULL,
  bot_kind TEXT NOT NULL,
  opened_at INTEGER NOT NULL,
  PRIMARY KEY (signal_id, bot_kind, opened_at)
);
)sql";

constexpr const char* kTradeRecalcs = R"sql(
CREATE TABLE IF NOT EXISTS trade_recalcs (
  trade_id INTEGER PRIMARY KEY,
  status TEXT NOT NULL,
  exit REAL,
  exit_reason TEXT,
  closed_at INTEGER,
  pnl_pct REAL,
  pnl_quote REAL,
  unlevered_net_pct REAL,
  checked_at INTEGER NOT NULL
);
)sql";

constexpr const char* kPineActions = R"sql(
CREATE TABLE IF NOT EXISTS pine_actions (
  key TEXT PRIMARY KEY,
  script_hash TEXT NOT NULL,
  symbol TEXT NOT NULL,
  bar_close_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  counted INTEGER NOT NULL DEFAULT 0,
  body TEXT NOT NULL,
  pending TEXT
);
CREATE INDEX IF NOT EXISTS pine_actions_created ON pine_actions (created_ms);
)sql";

Result<std::int64_t> user_version(Connection& c) {
  auto stmt = c.prepare("PRAGMA user_version");
  if (!stmt || stmt->step() != Statement::Step::row) return fail(code::kOpenFailed);
  const auto v = stmt->int64(0);
  if (!v) return fail(code::kOpenFailed);
  return *v;
}

// Only "the column is already there" is expected. Any other error (disk full, I/O) may have rolled the whole
// transaction back, and going on would commit a partial schema under the new version.
bool already_has_column(Connection& c, const Error& message) {
  return c.in_transaction() && message.starts_with("duplicate column name");
}

}  // namespace

Status migrate(Connection& c) {
  const auto version = user_version(c);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return fail(code::kSchemaNewer + std::to_string(*version));

  auto tx = Transaction::begin(c);
  if (!tx) return fail(code::kMigrationFailed);

  const auto step = [&](const char* sql, const char* code) -> Status {
    if (c.exec(sql)) return {};
    return fail(code);
  };
  if (auto st = step(kTrades, code::kMigrationFailed); !st) return st;
  for (const char* alter : kTradeColumns) {
    if (auto st = c.exec(alter); !st && !already_has_column(c, st.error())) return fail(code::kMigrationFailed);
  }
  for (const char* sql : {kMeta, kOpenPositions, kSignalSkips, kSignalSkipsOnce}) {
    if (auto st = step(sql, code::kMigrationFailed); !st) return st;
  }
  if (auto st = step(kStrategy, code::kStrategyMigrationFailed); !st) return st;
  if (auto st = step(kBacktestRuns, code::kBacktestMigrationFailed); !st) return st;
  for (const char* sql : {kManualTrades, kTradeRecalcs, kPineActions}) {
    if (auto st = step(sql, code::kMigrationFailed); !st) return st;
  }
  static_assert(kSchemaVersion == 1, "the statement below sets the version");
  if (*version != kSchemaVersion) {
    if (auto st = step("PRAGMA user_version = 1", code::kMigrationFailed); !st) return st;
  }
  if (!tx->commit()) return fail(code::kMigrationFailed);
  return {};
}

}  // namespace velmora::store
