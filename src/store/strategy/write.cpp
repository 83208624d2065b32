#include "store/strategy/write.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "json/text.hpp"
#include "store/strategy/access.hpp"

namespace velmora::store::strategy {
namespace {

using bot::strategy::DcaState;
using bot::strategy::GridState;
namespace bs = bot::strategy;

template <class E>
std::string_view name_of(E e) {
  return json::Codec<E>::name(e);
}

constexpr const char* kUpsertBot =
    "INSERT INTO strategy_bots (id, kind, name, exchange_id, market, symbol, side, config_json, runtime_json, "
    "run_state, budget, realized_quote, peak_equity, cycles_done, dead_reason, paper, created_at, updated_at, "
    "archived_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 1, ?16, ?17, ?18) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, market = excluded.market, symbol = excluded.symbol, "
    "side = excluded.side, config_json = excluded.config_json, runtime_json = excluded.runtime_json, "
    "run_state = excluded.run_state, budget = excluded.budget, realized_quote = excluded.realized_quote, "
    "peak_equity = excluded.peak_equity, cycles_done = excluded.cycles_done, dead_reason = excluded.dead_reason, "
    "updated_at = excluded.updated_at, archived_at = excluded.archived_at";

constexpr const char* kUpsertCycle =
    "INSERT INTO strategy_cycles (bot_id, seq, opened_at, closed_at, exit_reason, anchor_price, size_factor, "
    "avg_entry, max_qty, max_notional, so_filled, grid_closing_fills, realized_quote, fees_quote, funding_quote, "
    "pnl_pct_budget, max_adverse_pct, funding_unknown, state_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) "
    "ON CONFLICT(bot_id, seq) DO UPDATE SET closed_at = excluded.closed_at, exit_reason = excluded.exit_reason, "
    "avg_entry = excluded.avg_entry, max_qty = excluded.max_qty, max_notional = excluded.max_notional, "
    "so_filled = excluded.so_filled, grid_closing_fills = excluded.grid_closing_fills, "
    "realized_quote = excluded.realized_quote, fees_quote = excluded.fees_quote, "
    "funding_quote = excluded.funding_quote, pnl_pct_budget = excluded.pnl_pct_budget, "
    "max_adverse_pct = excluded.max_adverse_pct, funding_unknown = excluded.funding_unknown, "
    "state_json = excluded.state_json";

constexpr const char* kUpsertOrder =
    "INSERT INTO strategy_orders (client_id, bot_id, seq, role, side, type, price, qty, state, active_from_leg, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11) "
    "ON CONFLICT(client_id) DO UPDATE SET price = excluded.price, qty = excluded.qty, state = excluded.state, "
    "updated_at = excluded.updated_at";

constexpr const char* kInsertFill =
    "INSERT INTO strategy_fills (client_id, bot_id, seq, ts, price, qty, liquidity, fee_quote, realized_quote, "
    "kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

constexpr const char* kInsertEquity =
    "INSERT OR REPLACE INTO strategy_equity (bot_id, ts, equity_quote, margin_quote, reserved_quote) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

// The kept rows (the newest of each bot and clock hour before the cut-off) are gathered once by rowid; a
// correlated look-up per candidate row was twice as slow over a million samples.
constexpr const char* kThinEquity =
    "DELETE FROM strategy_equity WHERE ts < ?1 AND rowid NOT IN (SELECT (SELECT rowid FROM strategy_equity AS x "
    "WHERE x.bot_id = g.bot_id AND x.ts = g.newest) FROM (SELECT bot_id, MAX(ts) AS newest FROM strategy_equity "
    "WHERE ts < ?1 GROUP BY bot_id, ts / 3600000) AS g)";

// Percent of the configured budget; 0, never an infinity, when there is no budget to divide by.
double pct_of_budget(double quote, double budget) { return budget > 0 ? quote / budget * 100.0 : 0.0; }

Status upsert_cycle(Connection& c, const CycleState& cycle, double budget) {
  const auto& core = cycle.core;
  std::optional<double> avg_entry;
  double max_qty = 0.0;
  std::optional<std::uint32_t> so_filled;
  std::optional<std::uint32_t> closing_fills;
  if (const auto* dca = std::get_if<DcaState>(&cycle.engine)) {
    if (dca->q > 0) avg_entry = dca->a;
    max_qty = std::fabs(dca->s * dca->q);
    so_filled = dca->nso;
  } else {
    const auto& grid = std::get<GridState>(cycle.engine);
    if (!(grid.pos == 0)) avg_entry = grid.a;  // a position that is not a number counts as held
    max_qty = std::fabs(grid.pos);
    closing_fills = grid.closes;
  }
  std::optional<std::uint64_t> closed_at;
  std::optional<double> pnl_pct;
  std::optional<std::string> state_json;
  if (core.open) {
    state_json = json::write_text(cycle);
  } else {
    closed_at = core.now_ms;
    pnl_pct = pct_of_budget(core.cash, budget);
  }
  std::optional<std::string_view> exit;
  if (core.exit) exit = name_of(*core.exit);
  return exec_kept(c, kUpsertCycle, core.bot_id, core.seq, core.opened_at, closed_at, exit, core.anchor_price,
                    core.size_factor, avg_entry, max_qty, core.max_notional, so_filled, closing_fills,
                    core.cash + core.fees + core.funding, core.fees, core.funding, pnl_pct,
                    pct_of_budget(core.max_adverse_quote, budget), core.funding_unknown, state_json);
}

}  // namespace

std::string runtime_json(const bs::Runtime& runtime) { return json::write_text(runtime); }

namespace {

Status upsert_bot_row(Connection& c, const StrategyBot& bot, std::int64_t updated_at, std::string_view config_json) {
  const auto& cfg = bot.config;
  const auto kind = name_of(static_cast<bs::StrategyKind>(cfg.params.index()));
  std::optional<std::string_view> dead;
  if (bot.dead_reason) dead = name_of(*bot.dead_reason);
  return exec_kept(c, kUpsertBot, bot.id, kind, cfg.name, cfg.exchange_id, name_of(cfg.market), cfg.symbol,
                   name_of(cfg.side), config_json, runtime_json(bot.runtime), name_of(bot.run_state), cfg.budget,
                   bot.realized_quote, bot.peak_equity, bot.cycles_done, dead, bot.created_at, updated_at,
                   bot.archived_at);
}

}  // namespace

Status upsert_bot(Connection& c, const StrategyBot& bot, std::int64_t updated_at) {
  return upsert_bot_row(c, bot, updated_at, bot.config.serialize());
}

Status upsert_cursor(Connection& c, std::string_view exchange_id, std::string_view market, std::string_view symbol,
                     std::int64_t last_close_ms, double last_close) {
  return exec_kept(c,
                    "INSERT INTO strategy_cursors (exchange_id, market, symbol, last_close_ms, last_close) "
                    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(exchange_id, market, symbol) DO UPDATE SET "
                    "last_close_ms = excluded.last_close_ms, last_close = excluded.last_close",
                    exchange_id, market, symbol, last_close_ms, last_close);
}

Result<std::uint64_t> thin_equity_rows(Connection& c, std::int64_t cutoff) {
  if (auto st = exec_bound(c, kThinEquity, cutoff); !st) return std::unexpected(st.error());
  return static_cast<std::uint64_t>(sqlite3_changes64(c.handle()));
}

namespace {

Status write_step(Connection& c, std::int64_t now, const StrategyStepWrite& step) {
  const Status bot = step.config_json.empty() ? upsert_bot(c, step.bot, now)
                                              : upsert_bot_row(c, step.bot, now, step.config_json);
  if (!bot) return bot;
  for (const auto& cycle : step.cycles)
    if (auto st = upsert_cycle(c, cycle, step.bot.config.budget); !st) return st;
  for (const auto& [seq, o] : step.orders) {
    auto st = exec_kept(c, kUpsertOrder, o.client_id, step.bot.id, seq, role_to_text(o.role), name_of(o.side),
                        name_of(o.kind), o.price, o.qty, name_of(o.state), o.active_from_leg, now);
    if (!st) return st;
  }
  for (const auto& [seq, f] : step.fills) {
    auto st = exec_kept(c, kInsertFill, f.client_id, step.bot.id, seq, f.ts, f.price, f.qty, name_of(f.liquidity),
                        f.fee_quote, f.realized_quote, name_of(f.kind));
    if (!st) return st;
  }
  for (const auto& e : step.equity) {
    auto st = exec_kept(c, kInsertEquity, step.bot.id, e.ts, e.equity, e.margin, e.reserved);
    if (!st) return st;
  }
  return {};
}

// A part of a larger transaction that fails alone: its writes are undone and the transaction goes on, unless
// the engine ended the whole of it (the caller sees the connection out of its transaction).
template <class F>
Status in_savepoint(Connection& c, F&& body) {
  if (auto st = exec_kept(c, "SAVEPOINT step"); !st) return st;
  Status st = std::forward<F>(body)();
  if (!st && c.in_transaction()) (void)exec_kept(c, "ROLLBACK TO step");
  if (c.in_transaction()) (void)exec_kept(c, "RELEASE step");
  return st;
}

}  // namespace

Status persist_step(StoreManager& store, const platform::Clock& clock, const StrategyStepWrite& step) {
  return store.run([&](Connection& c) -> Status {
    const auto now = static_cast<std::int64_t>(clock.wall_ms());
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto st = write_step(c, now, step); !st) return st;
    return tx->commit();
  });
}

Result<std::vector<Status>> persist_steps(StoreManager& store, const platform::Clock& clock,
                                          std::span<const StrategyStepWrite> steps,
                                          std::span<const CursorWrite> cursors) {
  return store.run([&](Connection& c) -> Result<std::vector<Status>> {
    const auto now = static_cast<std::int64_t>(clock.wall_ms());
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    std::vector<Status> out;
    out.reserve(steps.size());
    for (const auto& step : steps) {
      out.push_back(in_savepoint(c, [&] { return write_step(c, now, step); }));
      if (!c.in_transaction()) return std::unexpected(out.back().error());
    }
    for (const auto& k : cursors) {
      const Status st = in_savepoint(c, [&] {
        return upsert_cursor(c, k.exchange_id, name_of(k.market), k.symbol, k.last_close_ms, k.last_close);
      });
      if (!c.in_transaction()) return std::unexpected(st ? std::string("transaction ended") : st.error());
    }
    if (auto st = tx->commit(); !st) return std::unexpected(st.error());
    return out;
  });
}

Status save_bot(StoreManager& store, const platform::Clock& clock, const StrategyBot& bot) {
  return store.run([&](Connection& c) { return upsert_bot(c, bot, static_cast<std::int64_t>(clock.wall_ms())); });
}

Status save_cursor(StoreManager& store, std::string_view exchange_id, bs::MarketKind market, std::string_view symbol,
                   std::int64_t last_close_ms, double last_close) {
  return store.run(
      [&](Connection& c) { return upsert_cursor(c, exchange_id, name_of(market), symbol, last_close_ms, last_close); });
}

Status thin_equity(StoreManager& store, std::uint64_t now_ms) {
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms, std::numeric_limits<std::int64_t>::max()));
  const std::int64_t cutoff = now > kEquityKeepMs ? now - kEquityKeepMs : 0;
  return store.run([&](Connection& c) -> Status {
    if (auto n = thin_equity_rows(c, cutoff); !n) return std::unexpected(n.error());
    return {};
  });
}

Result<std::string> register_bot(const lib::App& app, bs::StrategyManager& manager, StrategyBot bot,
                                 std::int64_t now_ms) {
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  if (auto st = (*store)->run([&](Connection& c) { return upsert_bot(c, bot, now_ms); }); !st)
    return std::unexpected(st.error());
  std::string id = bot.id;
  manager.upsert_bot(std::move(bot));
  return id;
}

}  // namespace velmora::store::strategy
