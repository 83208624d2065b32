#include "bot/strategy/manager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora::bot::strategy {

namespace {

platform::HttpClientOptions candle_client_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::seconds(8);
  return o;
}

// Byte order with a prefix first: std::string compares its chars as unsigned bytes.
bool id_less(const std::string& a, const std::string& b) { return a < b; }

template <class Map>
auto find_in(Map& m, std::string_view key) {
  return m.find(std::string(key));
}

double unrealized(const CycleState& c, double price) {
  if (const auto* d = std::get_if<DcaState>(&c.engine)) return (price * d->q - d->n) * d->s;
  const auto& g = std::get<GridState>(c.engine);
  return (price - g.a) * g.pos;
}

}  // namespace

std::string_view run_state_name(RunState s) { return json::Codec<RunState>::name(s); }

bool bot_order_less(const StrategyBot& a, const StrategyBot& b) {
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return id_less(a.id, b.id);
}

double cycle_value(const CycleState& cycle, std::optional<double> mark) {
  if (!mark || !cycle.core.open) return cycle.core.cash;
  return cycle.core.cash + unrealized(cycle, *mark);
}

StrategyManager::StrategyManager() : client_(candle_client_options()) {}

// ---- Registry ----------------------------------------------------------------------------------

void StrategyManager::upsert_bot(StrategyBot bot) {
  std::lock_guard lock(mu_);
  std::string id = bot.id;
  state_.bots.insert_or_assign(std::move(id), std::move(bot));
}

void StrategyManager::remove_bot(std::string_view id) {
  const std::string key(id);
  std::lock_guard lock(mu_);
  state_.bots.erase(key);
  state_.open_orders.erase(key);
  state_.stall_reasons.erase(key);
  state_.hold_reasons.erase(key);
  state_.pending_closes.erase(key);
}

std::optional<StrategyBot> StrategyManager::bot_snapshot(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = find_in(state_.bots, id);
  if (it == state_.bots.end()) return std::nullopt;
  return it->second;
}

std::vector<StrategyBot> StrategyManager::list_bots() const {
  std::vector<StrategyBot> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(state_.bots.size());
    for (const auto& [_, b] : state_.bots) out.push_back(b);
  }
  std::sort(out.begin(), out.end(), bot_order_less);
  return out;
}

std::vector<BotWork> StrategyManager::bots_with_work() const {
  // Asked on every tick: the entries are put in list order by pointer, and copied once, in that order.
  using Entry = std::pair<const std::string, StrategyBot>;
  std::vector<const Entry*> order;
  std::vector<BotWork> out;
  std::lock_guard lock(mu_);
  order.reserve(state_.bots.size());
  for (const auto& e : state_.bots)
    if (is_active(e.second.run_state) || state_.open_cycles.contains(e.first)) order.push_back(&e);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    return a->second.created_at != b->second.created_at ? a->second.created_at < b->second.created_at
                                                        : id_less(a->first, b->first);
  });
  out.reserve(order.size());
  for (const Entry* e : order) {
    const auto& c = e->second.config;
    out.push_back(BotWork{.id = e->first,
                          .created_at = e->second.created_at,
                          .market = c.market,
                          .symbol = c.symbol,
                          .needs_trend = c.pause_in_btc_downtrend && c.side == Side::Long &&
                                         c.params.kind() == StrategyKind::Grid});
  }
  return out;
}

bool StrategyManager::has_active_work() const {
  std::lock_guard lock(mu_);
  if (!state_.open_cycles.empty()) return true;
  return std::ranges::any_of(state_.bots, [](const auto& e) { return is_active(e.second.run_state); });
}

std::vector<StrategyKind> StrategyManager::active_kinds() const {
  bool dca = false;
  bool grid = false;
  {
    std::lock_guard lock(mu_);
    for (const auto& [_, b] : state_.bots) {
      if (!is_active(b.run_state)) continue;
      (b.config.params.kind() == StrategyKind::Dca ? dca : grid) = true;
    }
  }
  std::vector<StrategyKind> out;
  if (dca) out.push_back(StrategyKind::Dca);
  if (grid) out.push_back(StrategyKind::Grid);
  return out;
}

std::vector<StrategyBot> StrategyManager::stop_all(bool only_breaker) {
  std::vector<StrategyBot> out;
  std::lock_guard lock(mu_);
  for (auto& [_, b] : state_.bots) {
    if (!is_active(b.run_state)) continue;
    if (only_breaker && !b.config.portfolio_breaker) continue;
    b.run_state = RunState::Stopped;
    out.push_back(b);
  }
  return out;
}

// ---- Check-out and check-in --------------------------------------------------------------------

std::optional<TakenCycle> StrategyManager::take_cycle(std::string_view id) {
  const std::string key(id);
  std::lock_guard lock(mu_);
  auto it = state_.bots.find(key);
  if (it == state_.bots.end()) return std::nullopt;
  TakenCycle out{.bot = it->second, .cycle = std::nullopt, .orders = std::nullopt};
  if (auto c = state_.open_cycles.find(key); c != state_.open_cycles.end()) {
    out.cycle = std::move(c->second);
    state_.open_cycles.erase(c);
  }
  if (auto o = state_.open_orders.find(key); o != state_.open_orders.end()) {
    out.orders = std::move(o->second);
    state_.open_orders.erase(o);
  }
  return out;
}

void StrategyManager::put_cycle(StrategyBot bot, std::optional<CycleState> cycle, OpenOrders orders) {
  std::string key = bot.id;
  std::lock_guard lock(mu_);
  if (cycle)
    state_.open_cycles.insert_or_assign(key, std::move(*cycle));
  else
    state_.open_cycles.erase(key);
  state_.open_orders.insert_or_assign(key, std::move(orders));
  if (bot.archived_at)
    state_.bots.erase(key);
  else
    state_.bots.insert_or_assign(std::move(key), std::move(bot));
}

bool StrategyManager::has_open_cycle(std::string_view id) const {
  std::lock_guard lock(mu_);
  return state_.open_cycles.contains(std::string(id));
}

std::size_t StrategyManager::open_cycle_count() const {
  std::lock_guard lock(mu_);
  return state_.open_cycles.size();
}

std::optional<std::uint64_t> StrategyManager::last_bar_close(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = find_in(state_.open_cycles, id);
  if (it == state_.open_cycles.end()) return std::nullopt;
  return it->second.core.last_bar_close_ms;
}

std::pair<bool, std::optional<std::uint64_t>> StrategyManager::resume_point(const std::vector<std::string>& ids) const {
  bool any_open = false;
  std::optional<std::uint64_t> earliest;
  std::lock_guard lock(mu_);
  for (const auto& id : ids) {
    auto it = state_.open_cycles.find(id);
    if (it == state_.open_cycles.end()) continue;
    any_open = true;
    if (const std::uint64_t last = it->second.core.last_bar_close_ms; last != 0)
      earliest = earliest ? std::min(*earliest, last) : last;
  }
  return {any_open, earliest};
}

namespace {

bool usable_price(double p) { return std::isfinite(p) && p > 0.0; }

}  // namespace

CyclePosition position_of(const CycleState& c) {
  CyclePosition out{.signed_qty = 0.0, .seq = c.core.seq, .stop = std::nullopt};
  std::vector<double> candidates;
  const auto floor = c.core.drawdown_floor;
  if (const auto* d = std::get_if<DcaState>(&c.engine)) {
    out.signed_qty = d->s * d->q;
    if (out.signed_qty == 0.0) return out;
    if (d->sl) candidates.push_back(*d->sl);
    if (d->q > 0.0 && floor) candidates.push_back((d->s * (*floor - c.core.cash) + d->n) / d->q);
  } else {
    const auto& g = std::get<GridState>(c.engine);
    out.signed_qty = g.pos;
    if (g.pos == 0.0) return out;
    if (g.pos > 0.0 && g.lo_stop) candidates.push_back(*g.lo_stop);
    if (g.pos < 0.0 && g.hi_stop) candidates.push_back(*g.hi_stop);
    if (floor) candidates.push_back((*floor - c.core.cash) / g.pos + g.a);
  }
  for (double p : candidates) {
    if (!usable_price(p)) continue;
    if (!out.stop)
      out.stop = p;
    else
      out.stop = out.signed_qty > 0.0 ? std::max(*out.stop, p) : std::min(*out.stop, p);
  }
  return out;
}

std::optional<CyclePosition> StrategyManager::cycle_position(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = find_in(state_.open_cycles, id);
  if (it == state_.open_cycles.end() || !it->second.core.open) return std::nullopt;
  return position_of(it->second);
}

std::vector<PlannedOrder> StrategyManager::open_orders(std::string_view id) const {
  std::vector<PlannedOrder> out;
  std::lock_guard lock(mu_);
  auto it = find_in(state_.open_orders, id);
  if (it == state_.open_orders.end()) return out;
  out.reserve(it->second.size());
  for (const auto& [_, o] : it->second) out.push_back(o);
  return out;
}

std::vector<double> StrategyManager::open_notionals() const {
  std::vector<double> out;
  std::lock_guard lock(mu_);
  out.reserve(state_.open_cycles.size());
  for (const auto& [_, c] : state_.open_cycles) {
    if (const auto* d = std::get_if<DcaState>(&c.engine))
      out.push_back(d->n);
    else {
      const auto& g = std::get<GridState>(c.engine);
      out.push_back(std::abs(g.pos) * g.a);
    }
  }
  return out;
}

std::vector<CycleSnapshot> StrategyManager::open_cycle_snapshots() const {
  std::vector<CycleSnapshot> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, c] : state_.open_cycles) {
      if (!c.core.open) continue;
      auto b = state_.bots.find(id);
      if (b == state_.bots.end()) continue;
      out.push_back({b->second, c, mark_to_market(state_, b->second)});
    }
  }
  std::sort(out.begin(), out.end(), [](const CycleSnapshot& a, const CycleSnapshot& b) {
    return bot_order_less(a.bot, b.bot);
  });
  return out;
}

// ---- Marks and equity --------------------------------------------------------------------------

void StrategyManager::set_mark(MarketKind market, std::string_view symbol, StrategyMark mark) {
  std::lock_guard lock(mu_);
  state_.marks.insert_or_assign(MarkKey{market, std::string(symbol)}, mark);
}

std::optional<StrategyMark> StrategyManager::mark(MarketKind market, std::string_view symbol) const {
  std::lock_guard lock(mu_);
  auto it = state_.marks.find(MarkKey{market, std::string(symbol)});
  if (it == state_.marks.end()) return std::nullopt;
  return it->second;
}

std::optional<double> StrategyManager::mark_to_market(const State& s, const StrategyBot& bot) {
  auto it = s.marks.find(MarkKey{bot.config.market, bot.config.symbol});
  if (it == s.marks.end() || !(it->second.close > 0.0)) return std::nullopt;
  return it->second.close;
}

double StrategyManager::bot_equity(const State& s, const StrategyBot& bot) {
  double value = 0.0;
  if (auto c = s.open_cycles.find(bot.id); c != s.open_cycles.end()) value = cycle_value(c->second, mark_to_market(s, bot));
  return bot.config.budget + bot.realized_quote + value;
}

// ---- Portfolio breaker and day figures ---------------------------------------------------------

StrategyRisk StrategyManager::risk() const {
  std::lock_guard lock(mu_);
  return state_.risk;
}

void StrategyManager::set_risk(StrategyRisk risk) {
  std::lock_guard lock(mu_);
  state_.risk = risk;
}

void StrategyManager::restore_risk(StrategyRisk risk, std::uint64_t tripped_day, double peak) {
  std::lock_guard lock(mu_);
  state_.risk = risk;
  state_.tripped_day = tripped_day;
  state_.peak_pnl = peak;
}

double StrategyManager::portfolio_pnl_locked(const State& s) {
  double sum = 0.0;
  for (const auto& [_, b] : s.bots)
    if (b.config.portfolio_breaker) sum += bot_equity(s, b) - b.config.budget;
  return sum;
}

double StrategyManager::portfolio_pnl() const {
  std::lock_guard lock(mu_);
  return portfolio_pnl_locked(state_);
}

double StrategyManager::breaker_budget() const {
  std::lock_guard lock(mu_);
  double sum = 0.0;
  for (const auto& [_, b] : state_.bots)
    if (b.config.portfolio_breaker) sum += b.config.budget;
  return sum;
}

std::pair<std::uint32_t, std::uint32_t> StrategyManager::breaker_counts() const {
  std::lock_guard lock(mu_);
  const auto breakers = std::ranges::count_if(state_.bots, [](const auto& e) { return e.second.config.portfolio_breaker; });
  return {static_cast<std::uint32_t>(breakers), static_cast<std::uint32_t>(state_.bots.size())};
}

double StrategyManager::portfolio_peak() const {
  std::lock_guard lock(mu_);
  return state_.peak_pnl;
}

void StrategyManager::shift_portfolio_peak(double delta) {
  std::lock_guard lock(mu_);
  state_.peak_pnl += delta;
}

bool StrategyManager::check_portfolio_drawdown(double pnl, double budget) {
  std::lock_guard lock(mu_);
  if (pnl > state_.peak_pnl) {
    state_.peak_pnl = pnl;
    return false;
  }
  return budget > 0.0 && state_.peak_pnl - pnl >= budget * (state_.risk.portfolio_dd_pct / 100.0);
}

std::uint64_t StrategyManager::tripped_day() const {
  std::lock_guard lock(mu_);
  return state_.tripped_day;
}

void StrategyManager::set_tripped_day(std::uint64_t day) {
  std::lock_guard lock(mu_);
  state_.tripped_day = day;
}

bool StrategyManager::is_portfolio_tripped() const {
  std::lock_guard lock(mu_);
  return state_.tripped_day != 0;
}

Status StrategyManager::rearm_breaker(std::uint64_t today) {
  const double pnl = portfolio_pnl();
  std::lock_guard lock(mu_);
  if (state_.tripped_day == today) return fail("portfolioDdTripped");
  state_.tripped_day = 0;
  state_.peak_pnl = pnl;
  return {};
}

double StrategyManager::bot_pnl(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = find_in(state_.bots, id);
  if (it == state_.bots.end()) return 0.0;
  return bot_equity(state_, it->second) - it->second.config.budget;
}

double StrategyManager::reserved_budget(std::optional<std::string_view> except) const {
  std::lock_guard lock(mu_);
  double sum = 0.0;
  for (const auto& [id, b] : state_.bots) {
    if (except && id == *except) continue;
    if (is_active(b.run_state) || state_.open_cycles.contains(id)) sum += b.config.budget;
  }
  return sum;
}

std::uint64_t StrategyManager::pnl_day() const {
  std::lock_guard lock(mu_);
  return state_.pnl_day;
}

std::optional<DayEquity> StrategyManager::roll_day(std::uint64_t day, std::optional<DayEquity> stored) {
  std::lock_guard lock(mu_);
  if (day == state_.pnl_day) return std::nullopt;
  state_.pnl_day = day;
  if (stored) {
    state_.day_start_equity = std::move(*stored);
    return std::nullopt;
  }
  DayEquity fresh;
  fresh.reserve(state_.bots.size());
  for (const auto& [id, b] : state_.bots) fresh.emplace(id, bot_equity(state_, b));
  state_.day_start_equity = fresh;
  return fresh;
}

double StrategyManager::day_pnl(std::uint64_t day) const {
  std::lock_guard lock(mu_);
  if (day != state_.pnl_day) return 0.0;
  double sum = 0.0;
  for (const auto& [id, b] : state_.bots) {
    auto start = state_.day_start_equity.find(id);
    sum += bot_equity(state_, b) - (start == state_.day_start_equity.end() ? b.config.budget : start->second);
  }
  return sum;
}

bool StrategyManager::hourly_due(std::uint64_t now_ms) {
  std::lock_guard lock(mu_);
  const std::uint64_t elapsed = now_ms < state_.last_hourly_ms ? 0 : now_ms - state_.last_hourly_ms;
  if (elapsed < 3'600'000) return false;
  state_.last_hourly_ms = now_ms;
  return true;
}

// ---- Notes, reasons, queued closes -------------------------------------------------------------

void StrategyManager::push_note(std::string_view bot_id, std::string_view symbol, std::string_view key,
                                std::optional<std::string> detail, std::uint64_t at_ms) {
  StrategyNote note{.at_ms = at_ms, .bot_id = std::string(bot_id), .symbol = std::string(symbol),
                    .key = std::string(key), .detail = std::move(detail)};
  std::lock_guard lock(mu_);
  if (!bot_id.empty()) {
    auto [it, fresh] = state_.last_note_keys.try_emplace(note.bot_id, note.key);
    if (!fresh) {
      if (it->second == key) return;
      it->second = note.key;
    }
  }
  if (state_.notes.size() >= kNoteRing) state_.notes.pop_front();
  state_.notes.push_back(std::move(note));
}

std::vector<StrategyNote> StrategyManager::notes() const {
  std::lock_guard lock(mu_);
  return {state_.notes.rbegin(), state_.notes.rend()};
}

void StrategyManager::clear_last_note(std::string_view bot_id) {
  std::lock_guard lock(mu_);
  state_.last_note_keys.erase(std::string(bot_id));
}

namespace {

void set_or_clear(std::unordered_map<std::string, std::string>& m, std::string_view id, std::optional<std::string> code) {
  if (code)
    m.insert_or_assign(std::string(id), std::move(*code));
  else
    m.erase(std::string(id));
}

}  // namespace

void StrategyManager::set_stall_reason(std::string_view bot_id, std::optional<std::string> code) {
  std::lock_guard lock(mu_);
  set_or_clear(state_.stall_reasons, bot_id, std::move(code));
}

void StrategyManager::set_hold_reason(std::string_view bot_id, std::optional<std::string> code) {
  std::lock_guard lock(mu_);
  set_or_clear(state_.hold_reasons, bot_id, std::move(code));
}

void StrategyManager::queue_pending_close(std::string_view bot_id, ExitReason reason) {
  std::lock_guard lock(mu_);
  state_.pending_closes.insert_or_assign(std::string(bot_id), reason);
}

bool StrategyManager::take_pending_close(std::string_view bot_id) {
  std::lock_guard lock(mu_);
  return state_.pending_closes.erase(std::string(bot_id)) > 0;
}

std::vector<std::pair<std::string, ExitReason>> StrategyManager::pending_closes() const {
  std::vector<std::pair<std::string, ExitReason>> out;
  {
    std::lock_guard lock(mu_);
    out.assign(state_.pending_closes.begin(), state_.pending_closes.end());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return id_less(a.first, b.first); });
  return out;
}

// ---- Restore at start --------------------------------------------------------------------------

void StrategyManager::restore(std::vector<StrategyBot> bots, std::vector<CycleState> cycles,
                              std::vector<std::pair<std::string, OpenOrders>> orders,
                              std::vector<std::pair<MarkKey, StrategyMark>> marks) {
  std::lock_guard lock(mu_);
  for (auto& b : bots) {
    if (b.run_state != RunState::Dead) b.run_state = RunState::Stopped;
    std::string id = b.id;
    state_.bots.insert_or_assign(std::move(id), std::move(b));
  }
  for (auto& c : cycles) {
    if (!c.core.open || !state_.bots.contains(c.core.bot_id)) continue;
    std::string id = c.core.bot_id;
    state_.open_cycles.insert_or_assign(std::move(id), std::move(c));
  }
  for (auto& [id, o] : orders) state_.open_orders.insert_or_assign(std::move(id), std::move(o));
  for (auto& [k, m] : marks) state_.marks.insert_or_assign(std::move(k), m);
}

void StrategyManager::resume_run_state(std::string_view id, RunState prior) {
  const std::string key(id);
  std::lock_guard lock(mu_);
  auto it = state_.bots.find(key);
  if (it == state_.bots.end() || it->second.run_state != RunState::Stopped) return;
  if (prior == RunState::Paused)
    it->second.run_state = RunState::Paused;
  else
    it->second.run_state = state_.open_cycles.contains(key) ? RunState::InCycle : RunState::Armed;
}

// ---- Note sink ---------------------------------------------------------------------------------

NoteSink make_note_sink(StrategyManager& manager, std::string bot_id, std::string symbol, std::uint64_t at_ms) {
  return [&manager, bot_id = std::move(bot_id), symbol = std::move(symbol), at_ms](std::string_view key,
                                                                                   std::optional<std::string> detail) {
    manager.push_note(bot_id, symbol, key, std::move(detail), at_ms);
  };
}

}  // namespace velmora::bot::strategy
