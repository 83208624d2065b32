#include "store/strategy/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/strategy/access.hpp"
#include "util/clock.hpp"

namespace velmora::store::strategy {
namespace {

namespace bs = bot::strategy;

constexpr const char* kCycleColumns =
    "SELECT bot_id, seq, opened_at, closed_at, exit_reason, anchor_price, size_factor, avg_entry, max_notional, "
    "so_filled, grid_closing_fills, realized_quote, fees_quote, funding_quote, pnl_pct_budget, max_adverse_pct, "
    "funding_unknown FROM strategy_cycles ";

constexpr const char* kClosedCycles =
    "SELECT c.bot_id, b.name, b.kind, b.market, b.symbol, b.side, c.seq, c.opened_at, c.closed_at, c.exit_reason, "
    "c.realized_quote - c.fees_quote - c.funding_quote, c.pnl_pct_budget, b.archived_at IS NOT NULL "
    "FROM strategy_cycles c JOIN strategy_bots b ON b.id = c.bot_id WHERE c.closed_at IS NOT NULL "
    "ORDER BY c.closed_at DESC, c.seq DESC";

constexpr const char* kOrders =
    "SELECT client_id, role, side, type, price, qty, state, active_from_leg, seq, updated_at FROM ("
    "SELECT *, 0 AS part FROM strategy_orders WHERE bot_id = ?1 AND state = 'open' "
    "UNION ALL SELECT * FROM (SELECT *, 1 AS part FROM strategy_orders WHERE bot_id = ?1 AND state <> 'open' "
    "ORDER BY updated_at DESC LIMIT 50)) ORDER BY part, CASE WHEN part = 1 THEN updated_at END DESC";

std::int64_t clamp_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<std::vector<CycleRow>> cycle_rows(Connection& c, std::optional<std::string_view> bot_id, std::uint32_t limit) {
  // Two texts rather than "?1 IS NULL OR": the per-bot read then walks the key instead of the table.
  const std::string order = "ORDER BY opened_at DESC, seq DESC LIMIT ";
  auto stmt = bot_id
                  ? prepare_bound(c, std::string(kCycleColumns) + "WHERE bot_id = ?1 " + order + "?2", *bot_id, limit)
                  : prepare_bound(c, std::string(kCycleColumns) + order + "?1", limit);
  if (!stmt) return std::unexpected(stmt.error());
  return collect_strict<CycleRow>(c, *stmt, cycle_row);
}

Result<std::vector<ClosedCycleRow>> closed_cycle_rows(Connection& c, std::uint32_t limit, const BotIdSet& skip) {
  std::vector<ClosedCycleRow> out;
  if (limit == 0) return out;
  auto stmt = c.prepare(kClosedCycles);
  if (!stmt) return std::unexpected(stmt.error());
  auto st = walk_rows(c, *stmt, [&](const Statement& s) -> Result<bool> {
    auto row = closed_cycle_row(s);
    if (!row) return std::unexpected(row.error());
    if (!skip.contains(row->bot_id)) out.push_back(std::move(*row));
    return out.size() < limit;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::vector<ClosedCycleRow>> recent_closed_cycles(StoreManager& store, const BotIdSet& skip) {
  return store.run([&](Connection& c) { return closed_cycle_rows(c, kRecentClosedLimit, skip); });
}

Result<std::vector<CycleRow>> cycles(StoreManager& store, std::string_view bot_id, std::optional<std::uint32_t> limit) {
  const auto n = std::min(limit.value_or(kCyclesDefault), kCyclesMax);
  return store.run([&](Connection& c) { return cycle_rows(c, bot_id, n); });
}

Result<std::vector<FillRow>> fills(StoreManager& store, std::string_view bot_id, std::optional<std::uint32_t> limit) {
  const auto n = std::min(limit.value_or(kFillsDefault), kFillsMax);
  return store.run([&](Connection& c) -> Result<std::vector<FillRow>> {
    auto stmt = prepare_bound(c,
                              "SELECT seq, client_id, ts, price, qty, liquidity, fee_quote, realized_quote, kind, "
                              "bot_id FROM strategy_fills WHERE bot_id = ?1 ORDER BY ts DESC, id DESC LIMIT ?2",
                              bot_id, n);
    if (!stmt) return std::unexpected(stmt.error());
    return collect_strict<FillRow>(c, *stmt, fill_row);
  });
}

Result<std::vector<EquityRow>> equity(StoreManager& store, std::string_view bot_id, std::optional<std::uint64_t> from) {
  return store.run([&](Connection& c) -> Result<std::vector<EquityRow>> {
    auto stmt = prepare_bound(c,
                              "SELECT ts, equity_quote, margin_quote, reserved_quote FROM strategy_equity "
                              "WHERE bot_id = ?1 AND ts >= ?2 ORDER BY ts",
                              bot_id, clamp_i64(from.value_or(0)));
    if (!stmt) return std::unexpected(stmt.error());
    return collect_strict<EquityRow>(c, *stmt, equity_row);
  });
}

Result<std::vector<OrderRow>> orders(StoreManager& store, std::string_view bot_id) {
  return store.run([&](Connection& c) -> Result<std::vector<OrderRow>> {
    auto stmt = prepare_bound(c, kOrders, bot_id);
    if (!stmt) return std::unexpected(stmt.error());
    return collect_readable<OrderRow>(c, *stmt, order_row);
  });
}

bs::stats::CycleInput stats_input(const CycleRow& row, double configured_budget) {
  const double net = row.realized_quote - row.fees_quote - row.funding_quote;
  double capital = configured_budget;
  if (const auto pct = row.pnl_pct_budget; pct && std::isfinite(*pct) && std::fabs(*pct) > 1e-9)
    capital = net * 100.0 / *pct;
  return bs::stats::CycleInput{.exit = row.exit_reason.value_or(""),
                               .safety_filled = row.so_filled,
                               .grid_closing_fills = row.grid_closing_fills,
                               .net_pnl = net,
                               .capital = capital,
                               .fees = row.fees_quote,
                               .funding = row.funding_quote};
}

Result<bs::stats::StrategyStats> stats(const lib::App& app, const bs::StrategyManager& manager, std::string_view scope,
                                       const std::optional<std::string>& id) {
  if (scope != "bot" && scope != "all") return fail("scopeInvalid");
  std::vector<bs::StrategyBot> bots;
  if (scope == "bot") {
    auto bot = id ? manager.bot_snapshot(*id) : std::nullopt;
    if (!bot) return fail("botUnknown");
    bots.push_back(std::move(*bot));
  } else {
    bots = manager.list_bots();
  }
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  std::vector<bs::stats::CycleInput> inputs;
  for (const auto& bot : bots) {
    auto rows = (*store)->run([&](Connection& c) { return cycle_rows(c, bot.id, kEveryRow); });
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows)
      if (row.closed_at) inputs.push_back(stats_input(row, bot.config.budget));
  }
  return bs::stats::compute(bots, inputs);
}

Result<StrategyPnl> pnl(StoreManager& store, std::uint64_t now_ms, const BotIdSet& live_ids,
                        std::optional<std::uint32_t> limit) {
  const auto day_start = clamp_i64(utc_day_start(now_ms));
  const auto n = std::min(limit.value_or(kPnlDefault), kPnlMax);
  return store.run([&](Connection& c) -> Result<StrategyPnl> {
    StrategyPnl out;
    auto stmt = c.prepare(
        "SELECT bot_id, closed_at, realized_quote - fees_quote - funding_quote FROM strategy_cycles "
        "WHERE closed_at IS NOT NULL");
    if (!stmt) return std::unexpected(stmt.error());
    auto st = walk_rows(c, *stmt, [&](const Statement& s) -> Result<bool> {
      ColumnReader r(s);
      const auto bot_id = r.text(0);
      const auto closed_at = r.int64(1);
      const auto net = r.opt_real(2);  // NULL: SQLite's form of a result that is not a number
      if (!r.ok()) return fail(r.error());
      if (live_ids.contains(bot_id) || !net || !std::isfinite(*net)) return true;
      ++out.totals.cycles;
      out.totals.net_quote += *net;
      if (closed_at >= day_start) {
        ++out.totals.today_cycles;
        out.totals.today_quote += *net;
      }
      return true;
    });
    if (!st) return std::unexpected(st.error());
    auto recent = closed_cycle_rows(c, n, live_ids);
    if (!recent) return std::unexpected(recent.error());
    out.recent = std::move(*recent);
    return out;
  });
}

}  // namespace velmora::store::strategy
