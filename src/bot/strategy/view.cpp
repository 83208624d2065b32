/*
 * Builds the picture of one bot from the manager's state and returns it as a value. bot_view holds
 * mu_ from the lookup to the return, so price, equity, cycle and notes all belong to the same
 * moment. open_cycle_view brings the two engines' states into one set of cycle figures. The
 * command helpers wrap bot_view and turn a missing bot into the botUnknown refusal.
 */
#include <cmath>

#include "bot/strategy/manager.hpp"

namespace velmora::bot::strategy {

namespace {

// The engine variant decides which counter is filled: so_filled for DCA, grid_closing_fills
// otherwise. std::get throws on any alternative but GridState, so a third engine needs its own
// branch here.
OpenCycleView open_cycle_view(const CycleState& c, std::optional<double> mark, double budget) {
  OpenCycleView v;
  v.seq = c.core.seq;
  v.opened_at = c.core.opened_at;
  v.anchor_price = c.core.anchor_price;
  v.cash_quote = c.core.cash;
  v.fees_quote = c.core.fees;
  v.funding_quote = c.core.funding;
  v.max_adverse_pct = c.core.max_adverse_quote / budget * 100.0;
  v.funding_unknown = c.core.funding_unknown;
  if (const auto* d = std::get_if<DcaState>(&c.engine)) {
    if (d->q > 0.0) v.avg_entry = d->a;
    // DCA keeps a size and a separate sign. With q = 2, n = 200 and a mark of 105, the unrealized
    // figure below is (210 - 200) * s: 10 when s is 1, -10 when s is -1.
    v.signed_qty = d->s * d->q;
    v.notional = d->n;
    v.margin = d->m;
    v.reserved = d->committed;
    // Shown whatever the cycle's open flag says, unlike the equity.
    if (mark) v.unrealized_quote = (*mark * d->q - d->n) * d->s;
    v.so_filled = d->nso;
    v.liq_price = d->liq;
  } else {
    const auto& g = std::get<GridState>(c.engine);
    if (g.pos != 0.0) v.avg_entry = g.a;
    v.signed_qty = g.pos;
    v.notional = std::abs(g.pos) * g.a;
    v.margin = std::abs(g.pos) * g.a / c.core.leverage;
    v.reserved = c.core.budget;
    // The grid position carries its own sign, so no side factor is needed: g.a = 100, pos = -2 and
    // a mark of 95 give (95 - 100) * -2 = 10.
    if (mark) v.unrealized_quote = (*mark - g.a) * g.pos;
    v.grid_closing_fills = g.closes;
    v.liq_price = g.liq;
    // A mark exactly on lower or upper still counts as inside. Without a mark the flag stays
    // false.
    v.out_of_range = mark && !g.x && (*mark < g.lower || *mark > g.upper);
  }
  return v;
}

}  // namespace

std::optional<StrategyBotView> StrategyManager::bot_view(std::string_view id) const {
  std::lock_guard lock(mu_);
  const std::string key(id);
  auto it = state_.bots.find(key);
  if (it == state_.bots.end()) return std::nullopt;
  const StrategyBot& bot = it->second;
  const StrategyConfig& cfg = bot.config;
  const double b = cfg.budget;
  const auto price = mark_to_market(state_, bot);
  const auto cycle = state_.open_cycles.find(key);
  const bool has_cycle = cycle != state_.open_cycles.end();
  const double equity = bot_equity(state_, bot);

  StrategyBotView v;
  v.id = bot.id;
  v.kind = cfg.params.kind();
  v.name = cfg.name;
  v.exchange_id = cfg.exchange_id;
  v.symbol = cfg.symbol;
  v.side = cfg.side;
  v.market = cfg.market;
  v.leverage = cfg.leverage;
  v.accepting_new_cycles = is_active(bot.run_state);
  if (has_cycle) v.open_cycle = open_cycle_view(cycle->second, price, b);

  // A recorded stall reason wins; outOfRange is used only when there is none.
  if (auto s = state_.stall_reasons.find(key); s != state_.stall_reasons.end())
    v.pause_reason = s->second;
  else if (v.open_cycle && v.open_cycle->out_of_range)
    v.pause_reason = "outOfRange";

  // A stopped bot whose cycle is still open reads as inCycle, or paused with a reason. It reads as
  // stopped only once no cycle is open, even if a pause reason remains.
  const bool stopped = bot.run_state == RunState::Stopped;
  if (bot.run_state == RunState::Dead)
    v.run_state = "dead";
  else if (v.pause_reason)
    v.run_state = has_cycle || !stopped ? "paused" : "stopped";
  else
    v.run_state = has_cycle ? "inCycle" : !stopped ? "armed" : "stopped";

  if (auto h = state_.hold_reasons.find(key); h != state_.hold_reasons.end()) v.held_by = h->second;
  // Searched from the back, so the bot's entry nearest the end of the list is the one shown.
  for (auto n = state_.notes.rbegin(); n != state_.notes.rend(); ++n) {
    if (n->bot_id == key) {
      v.last_note = *n;
      break;
    }
  }

  v.budget = b;
  v.realized_quote = bot.realized_quote;
  v.realized_pct = bot.realized_quote / b * 100.0;
  // Leaves out what is already realized: budget 1000, equity 1050 and 30 realized give 2 percent.
  v.mtm_pct = (equity - b - bot.realized_quote) / b * 100.0;
  v.equity = equity;
  // The peak is raised to the present equity first, so the result is never above 0. Budget 1000,
  // peak 1100 and equity 1050 give -5.
  v.drawdown_pct = b > 0.0 ? std::min((equity - std::max(bot.peak_equity, equity)) / b * 100.0, 0.0) : 0.0;
  v.max_drawdown_pct = bot.runtime.max_dd_quote / b * 100.0;
  v.cycles_done = bot.cycles_done;
  v.dead_reason = bot.dead_reason;
  v.created_at = bot.created_at;
  v.preset_id = cfg.preset_id;
  if (price) {
    v.mark_price = *price;
    // The lookup is not tested, so mark_to_market may return a price only where a mark is stored
    // under this market and symbol.
    v.mark_ts = state_.marks.find(MarkKey{cfg.market, cfg.symbol})->second.close_ms;
  }
  const Utilisation& u = bot.runtime.util;
  if (b > 0.0 && u.bars > 0.0) {
    // A fraction, not a percentage: margin_bars of 2000 over 10 bars with a budget of 1000 gives
    // 0.2.
    v.utilisation_in_position = u.margin_bars / (u.bars * b);
    v.utilisation_committed = u.commit_bars / (u.bars * b);
  }
  return v;
}

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::commands {

Result<StrategyBotView> view_or_unknown(const StrategyManager& manager, std::string_view id) {
  auto v = manager.bot_view(id);
  if (!v) return fail("botUnknown");
  return std::move(*v);
}

Result<StrategyDetail> detail(const StrategyManager& manager, std::string_view id) {
  auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  auto view = manager.bot_view(id);
  // bot_view looks the bot up afresh under its own lock, so a bot removed since the snapshot is
  // refused here.
  if (!view) return fail("botUnknown");
  return StrategyDetail{std::move(*view), std::move(bot->config), manager.open_orders(id)};
}

}  // namespace velmora::bot::strategy::commands
