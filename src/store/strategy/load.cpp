#include "store/strategy/load.hpp"

#include "json/text.hpp"

namespace velmora::store {
namespace restore_check {

Result<UnreadableRows> find_unreadable(Connection& c) {
  UnreadableRows out;
  auto bots = c.prepare("SELECT id, config_json FROM strategy_bots WHERE archived_at IS NULL ORDER BY created_at");
  if (!bots) return std::unexpected(bots.error());
  auto bad_bots = strategy::collect_strict<std::optional<std::string>>(
      c, *bots, [](const Statement& s) -> Result<std::optional<std::string>> {
        strategy::ColumnReader r(s);
        auto id = r.text(0);
        const auto config = r.text(1);
        if (!r.ok()) return fail(r.error());
        if (bot::strategy::StrategyConfig::from_json(config)) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(id));
      });
  if (!bad_bots) return std::unexpected(bad_bots.error());
  for (auto& id : *bad_bots)
    if (id) out.bots.push_back(std::move(*id));

  auto cycles = c.prepare(
      "SELECT c.bot_id, c.seq, c.state_json FROM strategy_cycles c JOIN strategy_bots b ON b.id = c.bot_id "
      "WHERE c.closed_at IS NULL AND b.archived_at IS NULL ORDER BY c.bot_id, c.seq");
  if (!cycles) return std::unexpected(cycles.error());
  using Key = std::optional<std::pair<std::string, std::uint32_t>>;
  auto bad_cycles = strategy::collect_strict<Key>(c, *cycles, [](const Statement& s) -> Result<Key> {
    strategy::ColumnReader r(s);
    auto id = r.text(0);
    const auto seq = r.uint32(1);
    const auto state = r.opt_text(2);
    if (!r.ok()) return fail(r.error());
    if (state && strategy::parse_cycle_state(*state)) return Key{};
    return Key(std::pair{std::move(id), seq});
  });
  if (!bad_cycles) return std::unexpected(bad_cycles.error());
  for (auto& key : *bad_cycles)
    if (key) out.cycles.push_back(std::move(*key));
  return out;
}

}  // namespace restore_check

namespace strategy {
namespace {

namespace bs = bot::strategy;

// Left out (no error) when the configuration does not read; any column that does not convert fails the load.
Result<std::optional<bs::StrategyBot>> bot_row(const Statement& s) {
  ColumnReader r(s);
  bs::StrategyBot bot;
  bot.id = r.text(0);
  const auto config = r.text(1);
  const auto runtime = r.text(2);
  const auto run_state = r.text(3);
  bot.realized_quote = r.real(4);
  bot.peak_equity = r.real(5);
  bot.cycles_done = r.uint32(6);
  const auto dead = r.opt_text(7);
  bot.created_at = r.int64(8);
  bot.archived_at = r.opt_int64(9);
  if (!r.ok()) return fail(r.error());
  auto cfg = bs::StrategyConfig::from_json(config);
  if (!cfg) return std::optional<bs::StrategyBot>{};
  bot.config = std::move(*cfg);
  if (auto rt = json::read_text<bs::Runtime>(runtime)) bot.runtime = *rt;
  bot.run_state = json::Codec<bs::RunState>::find(run_state).value_or(bs::RunState::Stopped);
  if (dead) bot.dead_reason = json::Codec<bs::ExitReason>::find(*dead);
  return std::optional<bs::StrategyBot>(std::move(bot));
}

Result<std::vector<bs::StrategyBot>> load_bots(Connection& c) {
  auto stmt = c.prepare(
      "SELECT id, config_json, runtime_json, run_state, realized_quote, peak_equity, cycles_done, dead_reason, "
      "created_at, archived_at FROM strategy_bots WHERE archived_at IS NULL ORDER BY created_at");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = collect_strict<std::optional<bs::StrategyBot>>(c, *stmt, bot_row);
  if (!rows) return std::unexpected(rows.error());
  std::vector<bs::StrategyBot> bots;
  for (auto& b : *rows)
    if (b) bots.push_back(std::move(*b));
  return bots;
}

Result<std::vector<CycleState>> open_cycle_states(Connection& c) {
  auto stmt = c.prepare("SELECT state_json FROM strategy_cycles WHERE closed_at IS NULL AND state_json IS NOT NULL");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_readable<CycleState>(c, *stmt, [](const Statement& s) -> std::optional<CycleState> {
    auto text = s.text(0);
    return text ? parse_cycle_state(*text) : std::nullopt;
  });
}

Result<bs::OpenOrders> open_orders(Connection& c, const std::string& bot_id) {
  auto stmt = prepare_bound(c,
                            "SELECT client_id, role, side, type, price, qty, state, active_from_leg "
                            "FROM strategy_orders WHERE bot_id = ?1 AND state = 'open'",
                            bot_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = collect_readable<PlannedOrder>(c, *stmt, [](const Statement& s) -> std::optional<PlannedOrder> {
    auto o = order_from_row(s);
    return o ? std::move(*o) : std::nullopt;
  });
  if (!rows) return std::unexpected(rows.error());
  bs::OpenOrders map;
  for (auto& o : *rows) {
    auto key = o.client_id;
    map.insert_or_assign(std::move(key), std::move(o));
  }
  return map;
}

Result<std::optional<BarCursor>> cursor_of(Connection& c, const bs::StrategyConfig& cfg) {
  auto stmt = prepare_bound(c,
                            "SELECT last_close_ms, last_close FROM strategy_cursors "
                            "WHERE exchange_id = ?1 AND market = ?2 AND symbol = ?3",
                            cfg.exchange_id, json::Codec<bs::MarketKind>::name(cfg.market), cfg.symbol);
  if (!stmt) return std::unexpected(stmt.error());
  switch (stmt->step()) {
    case Statement::Step::done:
      return std::optional<BarCursor>{};
    case Statement::Step::error:
      return fail(c.message());
    case Statement::Step::row:
      break;
  }
  ColumnReader r(*stmt);
  BarCursor cursor{.market = cfg.market, .symbol = cfg.symbol, .last_close_ms = r.int64(0), .last_close = r.real(1)};
  if (!r.ok()) return fail(r.error());
  return std::optional<BarCursor>(std::move(cursor));
}

}  // namespace

Result<LoadedStrategies> load_active(StoreManager& store) {
  return store.run([](Connection& c) -> Result<LoadedStrategies> {
    LoadedStrategies out;
    auto bots = load_bots(c);
    if (!bots) return std::unexpected(bots.error());
    out.bots = std::move(*bots);
    auto cycles = open_cycle_states(c);
    if (!cycles) return std::unexpected(cycles.error());
    out.cycles = std::move(*cycles);
    for (const auto& bot : out.bots) {
      auto orders = open_orders(c, bot.id);
      if (!orders) return std::unexpected(orders.error());
      out.orders.emplace_back(bot.id, std::move(*orders));
    }
    for (const auto& bot : out.bots) {
      auto cursor = cursor_of(c, bot.config);
      if (!cursor) return std::unexpected(cursor.error());
      if (*cursor) out.cursors.push_back(std::move(**cursor));
    }
    auto unreadable = restore_check::find_unreadable(c);
    if (!unreadable) return std::unexpected(unreadable.error());
    out.unreadable = std::move(*unreadable);
    return out;
  });
}

}  // namespace strategy
}  // namespace velmora::store
