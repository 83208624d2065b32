#include "bot/strategy/engine/step_write.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "bot/strategy/engine/persist.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/db.hpp"
#include "store/meta.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/write.hpp"
#include "util/ids.hpp"

namespace velmora::bot::strategy::engine {
namespace {

bool storable(std::string_view client_id) { return client_id.size() <= kMaxClientIdBytes; }

}  // namespace

// Rows of failed step writes, per bot, in the order they were produced.
struct UnwrittenSteps {
  std::mutex mu;
  std::unordered_map<std::string, StepRows> by_bot;
};

// The stored text of each bot's configuration, encoded again only once the configuration changed: the bot row
// is written on every bar, its configuration seldom changes.
struct ConfigTexts {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<StrategyConfig, std::string>> by_bot;
};

namespace {

std::shared_ptr<UnwrittenSteps> unwritten(const lib::App& app) { return app.state<UnwrittenSteps>(); }

std::string config_text(const lib::App& app, const StrategyBot& bot) {
  auto texts = app.state<ConfigTexts>();
  if (!texts) return bot.config.serialize();
  std::lock_guard lock(texts->mu);
  auto& [config, text] = texts->by_bot[bot.id];
  if (text.empty() || !(config == bot.config)) {
    config = bot.config;
    text = bot.config.serialize();
  }
  return text;
}

}  // namespace

void register_unwritten_steps(lib::App& app) {
  app.try_manage(std::make_shared<UnwrittenSteps>());
  app.try_manage(std::make_shared<ConfigTexts>());
}

std::uint32_t client_id_seq(std::string_view client_id) { return text::parse_dash_u32(client_id); }

std::optional<OrderRow> order_row(OpenOrders& open, PlannedOrder order) {
  if (!storable(order.client_id)) return std::nullopt;
  order.state = OrderState::Open;
  OrderRow row{.seq = client_id_seq(order.client_id), .order = order};
  std::string key = order.client_id;
  open.insert_or_assign(std::move(key), std::move(order));
  return row;
}

std::vector<OrderRow> order_rows(OpenOrders& open, const std::vector<PlannedOrder>& plan,
                                 const std::set<std::string, std::less<>>& filled) {
  std::vector<OrderRow> out;
  const auto in_plan = [&](std::string_view id) {
    return std::any_of(plan.begin(), plan.end(), [&](const PlannedOrder& p) { return p.client_id == id; });
  };
  for (auto it = open.begin(); it != open.end();) {
    if (filled.contains(it->first) || !in_plan(it->first)) {
      PlannedOrder o = std::move(it->second);
      o.state = filled.contains(it->first) ? OrderState::Filled : OrderState::Canceled;
      out.push_back(OrderRow{.seq = client_id_seq(o.client_id), .order = std::move(o)});
      it = open.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& p : plan) {
    if (auto it = open.find(p.client_id); it != open.end()) {
      if (it->second.price == p.price && it->second.qty == p.qty) continue;
      it->second.price = p.price;
      it->second.qty = p.qty;
      out.push_back(OrderRow{.seq = client_id_seq(p.client_id), .order = it->second});
      continue;
    }
    if (filled.contains(p.client_id)) continue;  // rested and filled within the step
    if (auto row = order_row(open, p)) out.push_back(std::move(*row));
  }
  return out;
}

std::vector<OrderRow> cycle_rows(OpenOrders& open, const std::optional<CycleState>& open_cycle,
                                 const std::vector<CycleFill>& fills, const std::vector<PlannedOrder>& extra) {
  std::set<std::string, std::less<>> filled;
  for (const auto& f : fills)
    if (f.fill.kind == FillKind::Fill) filled.insert(f.fill.client_id);
  const std::vector<PlannedOrder> plan = open_cycle ? planned_orders(*open_cycle) : std::vector<PlannedOrder>{};
  auto out = order_rows(open, plan, filled);
  for (const auto& o : extra) out.push_back(OrderRow{.seq = client_id_seq(o.client_id), .order = o});
  return out;
}

std::vector<PlannedOrder> close_orders(const std::vector<Fill>& fills) {
  std::vector<PlannedOrder> out;
  for (const auto& f : fills) {
    if (!storable(f.client_id)) continue;
    out.push_back(PlannedOrder{.client_id = f.client_id,
                               .role = OrderRole::close(),
                               .side = f.qty > 0.0 ? OrderSide::Buy : OrderSide::Sell,
                               .kind = OrderType::Market,
                               .price = f.price,
                               .qty = std::abs(f.qty),
                               .active_from_leg = f.leg,
                               .state = OrderState::Filled});
  }
  return out;
}

std::vector<CycleFill> fill_rows(std::uint32_t seq, const std::vector<Fill>& fills) {
  std::vector<CycleFill> out;
  out.reserve(fills.size());
  for (const auto& f : fills) out.push_back(CycleFill{.seq = seq, .fill = f});
  return out;
}

bool has_unwritten(const lib::App& app, std::string_view bot_id) {
  auto u = unwritten(app);
  if (!u) return false;
  std::lock_guard lock(u->mu);
  return u->by_bot.contains(std::string(bot_id));
}

void TickWrite::add_step(const lib::App& app, const StrategyBot& bot, OpenOrders& open,
                         const std::optional<CycleState>& open_cycle, StepOutput step) {
  auto orders = cycle_rows(open, open_cycle, step.fills, step.orders);

  StepRows rows;
  if (auto u = unwritten(app)) {
    std::lock_guard lock(u->mu);
    if (auto it = u->by_bot.find(bot.id); it != u->by_bot.end()) {
      rows = std::move(it->second);
      u->by_bot.erase(it);
    }
  }
  const auto append = [](auto& to, auto& from) { std::move(from.begin(), from.end(), std::back_inserter(to)); };
  append(rows.closed, step.closed_cycles);
  append(rows.orders, orders);
  append(rows.fills, step.fills);
  append(rows.equity, step.equity);

  store::strategy::StrategyStepWrite write{
      .bot = bot, .cycles = {}, .orders = {}, .fills = {}, .equity = {}, .config_json = config_text(app, bot)};
  write.cycles.reserve(rows.closed.size() + 1);
  write.cycles = rows.closed;
  if (open_cycle) write.cycles.push_back(*open_cycle);
  write.orders.reserve(rows.orders.size());
  for (const auto& o : rows.orders) write.orders.emplace_back(o.seq, o.order);
  write.fills.reserve(rows.fills.size());
  for (const auto& f : rows.fills) write.fills.emplace_back(f.seq, f.fill);
  write.equity.reserve(rows.equity.size());
  for (const auto& e : rows.equity)
    write.equity.push_back(store::strategy::EquityRow{
        .ts = static_cast<std::int64_t>(e.ts), .equity = e.equity, .margin = e.margin, .reserved = e.reserved});
  writes_.push_back(std::move(write));
  entries_.push_back(Entry{.bot_id = bot.id, .symbol = bot.config.symbol, .rows = std::move(rows)});
}

void TickWrite::add_bot(const lib::App& app, const StrategyBot& bot) {
  writes_.push_back(store::strategy::StrategyStepWrite{
      .bot = bot, .cycles = {}, .orders = {}, .fills = {}, .equity = {}, .config_json = config_text(app, bot)});
  entries_.push_back(Entry{.bot_id = bot.id, .symbol = bot.config.symbol, .rows = std::nullopt});
}

void TickWrite::add_notes(std::vector<DriverNote> notes, std::uint64_t at_ms) {
  if (entries_.empty() || notes.empty()) return;
  entries_.back().notes = std::move(notes);
  entries_.back().notes_at = at_ms;
}

void TickWrite::add_cursor(store::strategy::CursorWrite cursor) { cursors_.push_back(std::move(cursor)); }

void TickWrite::commit(const lib::App& app) {
  if (writes_.empty() && cursors_.empty()) return;
  auto store = store::strategy_store(app);
  const Result<std::vector<Status>> written =
      store ? store::strategy::persist_steps(**store, app.clock(), writes_, cursors_)
            : Result<std::vector<Status>>(std::unexpected(store.error()));
  auto u = unwritten(app);
  auto manager = app.state<StrategyManager>();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const Status st = written ? (*written)[i] : Status(std::unexpected(written.error()));
    if (!st) {
      if (e.rows && u) {
        std::lock_guard lock(u->mu);
        u->by_bot.insert_or_assign(e.bot_id, std::move(*e.rows));
      }
      if (manager) manager->push_note(e.bot_id, e.symbol, store::code::kWriteFailed, st.error(), app.clock().wall_ms());
    }
    if (manager)
      for (auto& n : e.notes) manager->push_note(e.bot_id, e.symbol, n.key, std::move(n.detail), e.notes_at);
  }
  writes_.clear();
  entries_.clear();
  cursors_.clear();
}

void persist_cycle(const lib::App& app, const StrategyBot& bot, OpenOrders& open,
                   const std::optional<CycleState>& open_cycle, StepOutput step) {
  TickWrite write;
  write.add_step(app, bot, open, open_cycle, std::move(step));
  write.commit(app);
}

std::string pending_closes_text(const std::vector<std::pair<std::string, ExitReason>>& closes) {
  std::map<std::string, ExitReason> m(closes.begin(), closes.end());
  return json::write_text(m);
}

void persist_pending_closes(const lib::App& app) {
  auto manager = app.state<StrategyManager>();
  if (!manager) return;
  store_meta(app, kPendingCloseKey, pending_closes_text(manager->pending_closes()));
}

std::string civil_date(std::uint64_t ms) {
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  const auto z = static_cast<std::int64_t>(ms / kDayMs) + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return std::string(kEquityDayPrefix) + buf;
}

std::optional<DayEquity> read_day_equity(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  DayEquity out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_number()) return std::nullopt;
    out.insert_or_assign(it.key(), it->get<double>());
  }
  return out;
}

void roll_day(const lib::App& app, std::uint64_t day_start_ms) {
  auto manager = app.state<StrategyManager>();
  if (!manager || manager->pnl_day() == day_start_ms) return;
  const std::string key = civil_date(day_start_ms);
  std::optional<DayEquity> stored;
  if (auto store = store::strategy_store(app))
    if (auto text = store::meta::get(**store, key); text && *text) stored = read_day_equity(**text);
  auto fresh = manager->roll_day(day_start_ms, std::move(stored));
  if (!fresh) return;
  std::map<std::string, double> sorted(fresh->begin(), fresh->end());
  store_meta(app, key, json::write_text(sorted));
}

}  // namespace velmora::bot::strategy::engine
