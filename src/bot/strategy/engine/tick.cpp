#include "bot/strategy/engine/tick.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>

#include "bot/manager.hpp"
#include "bot/strategy/driver.hpp"
#include "bot/strategy/engine/close.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/write.hpp"

namespace velmora::bot::strategy::engine {
namespace klines = exchange::providers::klines;
namespace {

std::uint64_t u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
std::int64_t i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

bool needs_trend(const StrategyConfig& c) {
  return c.pause_in_btc_downtrend && c.side == Side::Long && c.params.kind() == StrategyKind::Grid;
}

// The reply's JSON value and the number of its rows; none for a failed request or a reply that is no JSON.
std::optional<json::Value> get_json(const platform::HttpClient& http,
                                    const exchange::providers::binance_http::BinanceResult<platform::HttpRequest>& req) {
  if (!req) return std::nullopt;
  const auto reply = http.send(*req);
  if (!reply) return std::nullopt;
  const auto body = exchange::providers::binance_http::read_response(*reply);
  if (!body) return std::nullopt;
  auto value = json::parse_strict(*body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

struct Candles {
  std::vector<klines::Kline> rows;
  std::size_t reply_rows = 0;
};

std::optional<Candles> fetch_candles(const StrategyManager& manager, const GroupKey& key, std::uint64_t start,
                                     std::uint64_t now) {
  const auto value = get_json(manager.client(), klines::klines_request(manager.client(), key.first == MarketKind::Futures,
                                                                        key.second, start, kCandlesPerRequest));
  if (!value) return std::nullopt;
  auto parsed = klines::parse_klines(*value, now);
  if (!parsed) return std::nullopt;
  return Candles{.rows = std::move(*parsed), .reply_rows = value->size()};
}

// A group whose new bars are in, to be stepped.
struct GroupBars {
  const GroupKey* key = nullptr;
  const std::vector<std::string>* ids = nullptr;
  StrategyMark mark;
  std::uint64_t prev_last_close = 0;
  std::vector<StrategyBar> bars;
};

// The group's new bars, asked without op_lock; none when it waits for its next bar or got none (a stale price
// then stalls its bots).
std::optional<GroupBars> fetch_group(StrategyManager& manager, const GroupKey& key, const std::vector<std::string>& ids,
                                     std::uint64_t now) {
  StrategyMark mark = manager.mark(key.first, key.second).value_or(StrategyMark{});
  const std::uint64_t prev_last_close = u64(mark.close_ms);
  const auto [any_open, resume_from] = manager.resume_point(ids);
  const auto start = request_start(mark, resume_from, any_open, now);
  if (!start) return std::nullopt;

  auto candles = fetch_candles(manager, key, *start, now);
  std::vector<StrategyBar> bars;
  if (candles) {
    hold_back(candles->rows, candles->reply_rows, now);
    mark.fetched_ms = i64(now);
    bars = bars_after(candles->rows, *start);
  }
  if (bars.empty()) {
    if (price_stale(mark, now)) {
      for (const auto& id : ids) manager.set_stall_reason(id, std::string("priceStale"));
      for (const auto& id : ids) {
        const auto bot = manager.bot_snapshot(id);
        manager.push_note(id, bot ? bot->config.symbol : key.second, "priceStale", std::nullopt, now);
      }
    }
    manager.set_mark(key.first, key.second, mark);
    return std::nullopt;
  }

  if (key.first == MarketKind::Futures &&
      std::any_of(bars.begin(), bars.end(), [](const StrategyBar& b) { return b.open_time % kHourMs == 0; })) {
    const auto rows = get_json(manager.client(), klines::funding_request(manager.client(), key.second,
                                                                         bars.front().open_time, bars.back().close_time));
    apply_funding(bars, rows && rows->is_array() ? rows : std::nullopt);
  }
  return GroupBars{.key = &key, .ids = &ids, .mark = mark, .prev_last_close = prev_last_close, .bars = std::move(bars)};
}

// Under op_lock: the group's bots over its bars, their writes and the group's cursor into the tick's write.
void step_group(lib::App& app, StrategyManager& manager, GroupBars& g, std::uint64_t now, TickWrite& write) {
  const GroupKey& key = *g.key;
  const StrategyGates gates = gather_gates(app, manager);
  for (const auto& id : *g.ids) {
    manager.set_stall_reason(id, std::nullopt);
    step_bot(app, manager, id, key, g.bars, gates, now, g.prev_last_close, write);
  }
  g.mark.close_ms = i64(g.bars.back().close_time);
  g.mark.close = g.bars.back().close;
  manager.set_mark(key.first, key.second, g.mark);

  std::string exchange_id = "binance";
  if (!g.ids->empty())
    if (auto first = manager.bot_snapshot(g.ids->front())) exchange_id = first->config.exchange_id;
  write.add_cursor(store::strategy::CursorWrite{.exchange_id = std::move(exchange_id),
                                                .market = key.first,
                                                .symbol = key.second,
                                                .last_close_ms = g.mark.close_ms,
                                                .last_close = g.mark.close});
}

void portfolio_phase(const lib::App& app, StrategyManager& manager, std::uint64_t now, std::uint64_t day_start) {
  std::lock_guard op(manager.op_lock());
  for (const auto& [id, reason] : manager.pending_closes()) (void)close_cycle_now(app, manager, id, reason, false);

  const double old_peak = manager.portfolio_peak();
  if (!manager.is_portfolio_tripped()) {
    const double pnl = manager.portfolio_pnl();
    const double budget = manager.breaker_budget();
    if (manager.check_portfolio_drawdown(pnl, budget)) {
      manager.set_tripped_day(day_start);
      for (const auto& stopped : manager.stop_all(true)) persist_bot(app, stopped);
      (void)close_or_queue(app, manager, breaker_bot_ids(manager.list_bots()), ExitReason::PortfolioDd, true);
      manager.push_note("", "—", "portfolioDdTripped", std::nullopt, now);
      persist_portfolio_state(app, manager);
    } else if (const double peak = manager.portfolio_peak();
               peak != old_peak || std::isnan(peak) || std::isnan(old_peak)) {
      store_meta(app, kPortfolioPeakKey, peak_text(peak));
    }
  }
  if (manager.hourly_due(now))
    if (auto store = store::strategy_store(app)) (void)store::strategy::thin_equity(**store, now);
}

template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a failing group ends only itself
  }
}

}  // namespace

StrategyGates gather_gates(lib::App& app, const StrategyManager& manager) {
  StrategyGates g;
  g.portfolio_tripped = manager.is_portfolio_tripped();
  if (auto bots = app.state<BotManager>()) g.btc_break = bots->btc_regime() == BtcRegime::Break;
  g.btc_trend = trend::btc_trend(app, app.clock().wall_ms());
  if (auto risk = app.state<risk::RiskManager>()) g.max_leverage = risk->limits().max_leverage;
  return g;
}

std::optional<std::string_view> pause_reason(const StrategyConfig& c, const StrategyGates& gates) {
  if (gates.portfolio_tripped && c.portfolio_breaker) return "portfolioDdTripped";
  const std::uint8_t ceiling = c.market == MarketKind::Spot ? 1 : std::max<std::uint8_t>(gates.max_leverage, 1);
  if (c.leverage > ceiling) return "leverageAboveCeiling";
  if (gates.btc_break && c.pause_on_btc_break) return "btcBreak";
  if (needs_trend(c)) {
    if (gates.btc_trend == trend::Side::down) return "btcDowntrend";
    if (gates.btc_trend == trend::Side::unknown) return "btcTrendUnknown";
  }
  return std::nullopt;
}

std::optional<std::uint64_t> request_start(const StrategyMark& mark, std::optional<std::uint64_t> resume_from,
                                           bool any_open_cycle, std::uint64_t now) {
  const std::uint64_t last = u64(mark.close_ms);
  if (resume_from && (last == 0 || last > *resume_from)) return *resume_from + 1;
  if (last != 0 && (any_open_cycle || now < last || now - last <= kFreshStartAfterMs)) {
    if (now < last + kNextBarWaitMs) return std::nullopt;
    return last + 1;
  }
  const std::uint64_t minute = now - now % kBarMs;
  return minute >= kBarMs ? minute - kBarMs : 0;
}

void hold_back(std::vector<klines::Kline>& candles, std::size_t reply_rows, std::uint64_t now) {
  if (candles.empty() || reply_rows >= kCandlesPerRequest || candles.size() != reply_rows) return;
  if (candles.back().close_time + kBarMs > now) candles.pop_back();
}

bool price_stale(const StrategyMark& mark, std::uint64_t now) {
  const std::uint64_t last = u64(mark.close_ms);
  if (last != 0 && now >= last && now - last <= kStaleAfterMs) return false;
  const std::uint64_t seen = std::max(last, u64(mark.fetched_ms));
  return now > seen && now - seen > kStaleAfterMs;
}

std::vector<StrategyBar> bars_after(const std::vector<klines::Kline>& candles, std::uint64_t start) {
  std::vector<StrategyBar> out;
  out.reserve(candles.size());
  for (const auto& k : candles) {
    if (k.open_time < start) continue;
    out.push_back(StrategyBar{.funding_rate = std::nullopt,
                              .open_time = k.open_time,
                              .close_time = k.close_time,
                              .open = k.open,
                              .high = k.high,
                              .low = k.low,
                              .close = k.close,
                              .funding_unknown = false});
  }
  return out;
}

std::vector<std::pair<std::uint64_t, double>> funding_rows(const json::Value& rows) {
  std::vector<std::pair<std::uint64_t, double>> out;
  if (!rows.is_array()) return out;
  for (const auto& row : rows)
    if (auto r = klines::parse_funding_row(row)) out.push_back(*r);
  return out;
}

void apply_funding(std::vector<StrategyBar>& bars, const std::optional<json::Value>& rows) {
  if (rows) {
    for (const auto& [time, rate] : funding_rows(*rows)) {
      auto it = std::find_if(bars.begin(), bars.end(),
                             [t = time](const StrategyBar& b) { return b.open_time <= t && t <= b.close_time; });
      if (it != bars.end()) it->funding_rate = it->funding_rate.value_or(0.0) + rate;
    }
  }
  for (auto& b : bars)
    if (b.open_time % kFundingEveryMs == 0 && !b.funding_rate) b.funding_unknown = true;
}

std::vector<std::string> breaker_bot_ids(const std::vector<StrategyBot>& bots) {
  std::vector<std::string> out;
  for (const auto& b : bots)
    if (b.config.portfolio_breaker) out.push_back(b.id);
  return out;
}

void step_bot(const lib::App& app, StrategyManager& manager, std::string_view bot_id, const GroupKey& key,
              const std::vector<StrategyBar>& bars, const StrategyGates& gates, std::uint64_t now,
              std::uint64_t prev_last_close, TickWrite& write) {
  const auto snapshot = manager.bot_snapshot(bot_id);
  if (!snapshot || snapshot->config.market != key.first || snapshot->config.symbol != key.second) return;
  auto taken = manager.take_cycle(bot_id);
  if (!taken) return;
  const auto reason = pause_reason(taken->bot.config, gates);
  manager.set_hold_reason(bot_id, reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt);

  DriveResult drive = drive_bars(taken->bot, taken->cycle, bars, reason, prev_last_close);
  if (drive.opened) manager.clear_last_note(bot_id);

  OpenOrders orders = taken->orders.value_or(OpenOrders{});
  const bool produced = !drive.fills.empty() || !drive.closed.empty() || !drive.equity.empty();
  if (!produced && !taken->cycle && !has_unwritten(app, bot_id)) {
    write.add_bot(app, taken->bot);
  } else {
    write.add_step(app, taken->bot, orders, taken->cycle,
                   StepOutput{.orders = {},
                              .closed_cycles = std::move(drive.closed),
                              .fills = std::move(drive.fills),
                              .equity = std::move(drive.equity)});
  }
  write.add_notes(std::move(drive.notes), now);
  manager.put_cycle(std::move(taken->bot), std::move(taken->cycle), std::move(orders));
}

void tick(lib::App& app) {
  auto manager = app.state<StrategyManager>();
  if (!manager || !manager->has_active_work()) return;
  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t day_start = now - now % kDayMs;
  guarded([&] { roll_day(app, day_start); });

  std::map<GroupKey, std::vector<std::string>> groups;
  bool trend_needed = false;
  for (auto& b : manager->bots_with_work()) {
    groups[GroupKey{b.market, std::move(b.symbol)}].push_back(std::move(b.id));
    trend_needed = trend_needed || b.needs_trend;
  }
  if (trend_needed) guarded([&] { trend::refresh(app); });
  std::vector<GroupBars> ready;
  for (const auto& [key, ids] : groups)
    guarded([&] {
      if (auto g = fetch_group(*manager, key, ids, now)) ready.push_back(std::move(*g));
    });
  if (!ready.empty()) {
    // One hold of op_lock from the first step to the write, so no command writes a bot in between.
    std::lock_guard op(manager->op_lock());
    TickWrite write;
    for (auto& g : ready) guarded([&] { step_group(app, *manager, g, now, write); });
    guarded([&] { write.commit(app); });
  }
  guarded([&] { portfolio_phase(app, *manager, now, day_start); });
}

}  // namespace velmora::bot::strategy::engine
