#include "store/recalc.hpp"

#include <unordered_set>

namespace velmora::store::recalc {
namespace {
// Only the newest trades are ever offered for recalculation.
constexpr std::uint32_t kWindow = 10'000;
}  // namespace

Result<std::unordered_map<std::int64_t, TradeRecalc>> load_recalculated(Connection& c) {
  using Entry = std::pair<std::int64_t, TradeRecalc>;
  auto stmt = c.prepare(
      "SELECT trade_id, exit, exit_reason, closed_at, pnl_pct, pnl_quote, unlevered_net_pct "
      "FROM trade_recalcs WHERE status = 'recalculated'");
  if (!stmt) return fail(code::kQueryFailed);
  std::unordered_map<std::int64_t, TradeRecalc> out;
  auto st = for_each_row(
      *stmt,
      [](const Statement& s) -> std::optional<Entry> {
        auto id = s.int64(0);
        auto exit = s.real(1);
        auto reason = s.text(2);
        auto closed = s.uint64(3);
        auto pct = s.real(4);
        auto quote = s.real(5);
        std::optional<double> unlevered;
        if (!s.is_null(6) && !(unlevered = s.real(6))) return std::nullopt;
        if (!id || !exit || !reason || !closed || !pct || !quote) return std::nullopt;
        return Entry{*id, TradeRecalc{*exit, std::move(*reason), *closed, *pct, *quote, unlevered}};
      },
      [&](Entry&& e) { out.insert_or_assign(e.first, std::move(e.second)); });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::vector<TradeRecord>> unchecked_trades(StoreManager& store, std::uint64_t cutoff_ms,
                                                  std::uint32_t max_count) {
  return store.run([&](Connection& c) -> Result<std::vector<TradeRecord>> {
    auto stmt = c.prepare("SELECT trade_id FROM trade_recalcs");
    if (!stmt) return fail(code::kQueryFailed);
    auto ids = collect_rows<std::int64_t>(*stmt, [](const Statement& s) { return s.int64(0); });
    if (!ids) return std::unexpected(ids.error());
    const std::unordered_set<std::int64_t> checked(ids->begin(), ids->end());

    auto rows = trades::query_rows(c, kWindow);
    if (!rows) return rows;
    std::vector<TradeRecord> out;
    for (TradeRecord& t : *rows) {
      if (out.size() >= max_count) break;
      if (!t.live && t.closed_at < cutoff_ms && !checked.contains(t.id)) out.push_back(std::move(t));
    }
    return out;
  });
}

Status save_result(StoreManager& store, std::int64_t trade_id, const TradeRecalc& r, std::int64_t checked_at) {
  return store.run([&](Connection& c) -> Status {
    auto stmt = c.prepare(
        "INSERT OR REPLACE INTO trade_recalcs (trade_id, status, exit, exit_reason, closed_at, pnl_pct, pnl_quote, "
        "unlevered_net_pct, checked_at) VALUES (?1, 'recalculated', ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!stmt ||
        !stmt->bind_all(trade_id, r.exit, r.exit_reason, r.closed_at, r.pnl_pct, r.pnl_quote, r.unlevered_net_pct,
                        checked_at) ||
        stmt->step() != Statement::Step::done)
      return fail(code::kWriteFailed);
    return {};
  });
}

Status mark(StoreManager& store, std::int64_t trade_id, std::string_view status, std::int64_t checked_at) {
  return store.run([&](Connection& c) -> Status {
    auto stmt = c.prepare("INSERT OR REPLACE INTO trade_recalcs (trade_id, status, checked_at) VALUES (?1, ?2, ?3)");
    if (!stmt || !stmt->bind_all(trade_id, status, checked_at) || stmt->step() != Statement::Step::done)
      return fail(code::kWriteFailed);
    return {};
  });
}

}  // namespace velmora::store::recalc
