#include "store/strategy/backtest.hpp"

#include "store/strategy/rows.hpp"

namespace velmora::store::backtest {
namespace {

using strategy::ColumnReader;
using strategy::exec_bound;
using strategy::prepare_bound;

Result<BacktestRunRow> run_row(const Statement& s) {
  ColumnReader r(s);
  BacktestRunRow row;
  row.id = r.text(0);
  const auto created_at = r.int64(1);
  row.kind = r.text(2);
  row.name = r.text(3);
  row.symbol = r.text(4);
  row.market = r.text(5);
  row.interval = r.text(6);
  const auto start_ms = r.int64(7);
  const auto end_ms = r.int64(8);
  row.total_pnl_pct = r.real(9);
  row.max_drawdown_pct = r.real(10);
  row.closed_cycles = r.uint32(11);
  row.open_at_end = r.flag(12);
  row.coverage_pct = r.opt_real(13);
  if (!r.ok()) return fail(r.error());
  if (created_at < 0 || start_ms < 0 || end_ms < 0) return fail("invalid column value: negative time");
  row.created_at = static_cast<std::uint64_t>(created_at);
  row.start_ms = static_cast<std::uint64_t>(start_ms);
  row.end_ms = static_cast<std::uint64_t>(end_ms);
  return row;
}

}  // namespace

Status insert_run(Connection& c, const StoredRun& run) {
  const auto& s = run.summary;
  auto st =
      exec_bound(c,
                 "INSERT INTO backtest_runs (id, created_at, kind, name, symbol, market, interval, start_ms, "
                 "end_ms, total_pnl_pct, max_drawdown_pct, closed_cycles, open_at_end, coverage_pct, run_json) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                 s.id, s.created_at, s.kind, s.name, s.symbol, s.market, s.interval, s.start_ms, s.end_ms,
                 s.total_pnl_pct, s.max_drawdown_pct, s.closed_cycles, s.open_at_end, s.coverage_pct, run.run_json);
  if (!st) return st;
  return exec_bound(c,
                    "DELETE FROM backtest_runs WHERE id NOT IN "
                    "(SELECT id FROM backtest_runs ORDER BY created_at DESC, id DESC LIMIT ?1)",
                    kRunsKept);
}

Status save_run(StoreManager& store, const StoredRun& run) {
  return store.run([&](Connection& c) { return insert_run(c, run); });
}

Result<std::vector<BacktestRunRow>> list_runs(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::vector<BacktestRunRow>> {
    auto stmt = prepare_bound(c,
                              "SELECT id, created_at, kind, name, symbol, market, interval, start_ms, end_ms,\n"
                              "total_pnl_pct, max_drawdown_pct, closed_cycles, open_at_end, coverage_pct\n"
                              "FROM backtest_runs ORDER BY created_at DESC, id DESC LIMIT ?1",
                              kRunsKept);
    if (!stmt) return std::unexpected(stmt.error());
    return strategy::collect_strict<BacktestRunRow>(c, *stmt, run_row);
  });
}

Result<std::optional<std::string>> load_run_text(StoreManager& store, std::string_view id) {
  return store.run([&](Connection& c) -> Result<std::optional<std::string>> {
    auto stmt = prepare_bound(c, "SELECT run_json FROM backtest_runs WHERE id = ?1", id);
    if (!stmt) return std::unexpected(stmt.error());
    switch (stmt->step()) {
      case Statement::Step::done:
        return std::optional<std::string>{};
      case Statement::Step::error:
        return fail(c.message());
      case Statement::Step::row:
        break;
    }
    // Text that is not UTF-8 cannot read as a run either.
    auto text = stmt->text(0);
    if (!text) return fail(kRunUnreadable);
    return std::optional<std::string>(std::move(*text));
  });
}

Result<bool> delete_run(StoreManager& store, std::string_view id) {
  return store.run([&](Connection& c) -> Result<bool> {
    if (auto st = exec_bound(c, "DELETE FROM backtest_runs WHERE id = ?1", id); !st) return std::unexpected(st.error());
    return sqlite3_changes64(c.handle()) > 0;
  });
}

Result<std::uint64_t> delete_all(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::uint64_t> {
    if (auto st = exec_bound(c, "DELETE FROM backtest_runs"); !st) return std::unexpected(st.error());
    return static_cast<std::uint64_t>(sqlite3_changes64(c.handle()));
  });
}

}  // namespace velmora::store::backtest
