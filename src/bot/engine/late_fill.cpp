#include "bot/engine/late_fill.hpp"

#include <mutex>
#include <set>

#include "bot/engine/close.hpp"
#include "bot/engine/live_close.hpp"
#include "bot/engine/live_id.hpp"
#include "bot/engine/live_levels.hpp"
#include "bot/engine/user_trades.hpp"
#include "bot/manager.hpp"
#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "util/clock.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::user_entry {
namespace {

namespace bh = exchange::providers::binance_http;

struct Adopting {
  std::mutex mu;
  std::set<std::string, std::less<>> ids;
};
Adopting& adopting() {
  static Adopting a;
  return a;
}

bool takes_stream_signals(BotKind kind) {
  return kind == BotKind::Futures || kind == BotKind::Spot || kind == BotKind::Pump;
}

// A stream signal's entry refused after its fill is a skip of that signal: stored, shown once, and the signal
// handled by it. The signal as the feed gave it when it is still listed, else as its entry names it.
void record_signal_refusal(lib::App& app, BotManager& bots, const OpenPosition& planned, BotKind kind,
                           std::string_view reason) {
  signal::Signal s;
  s.id = planned.signal_id;
  s.symbol = planned.symbol;
  s.direction = planned.direction;
  if (const auto signals = app.state<signal::SignalManager>())
    for (signal::Signal& listed : signals->recent())
      if (listed.id == planned.signal_id) {
        s = std::move(listed);
        break;
      }
  bots.record_skip(app, kind, s, Skip{std::string(reason), std::nullopt});
}

}  // namespace

std::optional<AdoptionClaim> AdoptionClaim::take(std::string_view position_id) {
  auto& a = adopting();
  std::lock_guard lk(a.mu);
  if (!a.ids.emplace(position_id).second) return std::nullopt;
  return AdoptionClaim(std::string(position_id));
}

AdoptionClaim::~AdoptionClaim() {
  if (id_.empty()) return;
  auto& a = adopting();
  std::lock_guard lk(a.mu);
  a.ids.erase(id_);
}

LateFillOutcome adopt_late_fill(lib::App& app, const OpenPosition& planned, const Level& take_profit,
                                const Level& stop, std::uint64_t ms_since_sent, BotKind kind,
                                const AdoptionRules& rules, const live::Pacing& pacing) {
  const auto bots = app.state<BotManager>();
  const auto vault = app.state<vault::VaultManager>();
  const auto ex = app.state<exchange::ExchangeManager>();
  if (!bots || !ex) return LateFillUnconfirmed{};
  const auto in_book = [&] {
    return LateFillFilled{planned.entry_order_id.value_or(0), planned.entry, planned.qty};
  };
  if (bots->has_position(planned.signal_id, kind)) return in_book();
  const auto claim = AdoptionClaim::take(planned.signal_id);
  if (!claim) return LateFillUnconfirmed{};
  // Another adopter may have finished between the first look and the claim.
  if (bots->has_position(planned.signal_id, kind)) return in_book();

  const auto credential = vault ? vault->credential(planned.exchange_id) : std::nullopt;
  if (!credential) return LateFillUnconfirmed{};
  const std::string& symbol = planned.symbol;
  const auto status = exchange::orders::order_status(*ex, *credential, symbol,
                                                     live::client_order_id(planned.signal_id), pacing.stop);
  const exchange::OrderFate fate = exchange::live_orders::order_outcome(status);
  if (std::holds_alternative<exchange::OrderFailed>(fate)) return LateFillFailed{};
  const auto* filled = std::get_if<exchange::OrderFilled>(&fate);
  if (!filled) {
    const bool unknown =
        !status && status.error().kind == bh::BinanceError::Kind::Rejected && status.error().code == -2013;
    if (unknown && ms_since_sent >= kUnknownOrderAfterMs) return LateFillFailed{};
    return LateFillUnconfirmed{};
  }
  const exchange::MarketFill fill = filled->fill;
  const auto symbol_rules = exchange::orders::symbol_rules(*ex, *credential, symbol, pacing.stop);
  if (!symbol_rules) return LateFillUnconfirmed{};
  const std::optional<BotConfig> config = bots->config(kind);

  const std::uint64_t now = app.clock().wall_ms();
  TradeRequest request;
  request.kind = kind;
  request.symbol = symbol;
  request.direction = planned.direction;
  request.take_profit = planned.tp;
  request.stop_loss = planned.sl;
  request.notional_usdt = planned.notional_usdt;
  signal::Signal s = user_trade::synthetic_signal(request, symbol, fill.avg_price, now, planned.signal_id);

  const bool is_long = planned.direction == Direction::Long;
  const auto flattened = [&] {
    OpenPosition p = live_close::with_fill(planned, fill);
    p.bot_kind = kind;
    return p;
  };
  const double fee = kind == BotKind::Spot ? 0.002 : 0.001;
  const std::uint8_t leverage = planned.leverage == 0 ? 1 : planned.leverage;
  const auto levels = live::levels_from_percent(planned.direction, fill.avg_price, take_profit, stop, leverage, fee);
  if (!levels) {
    if (live::flatten_unprotected(symbol, fill.executed_qty, *ex, *credential, is_long, pacing)) {
      // Closed for good: one trade, and the signal is not entered again.
      live_close::record_unprotected(app, *credential, flattened(), fill.avg_price);
      if (rules.journaled) bots->push_recent(symbol, "liveOwnEntryFlattened");
      bots->mark_handled(kind, planned.signal_id);
      return LateFillFailed{};
    }
    bots->push_recent(symbol, "liveUnprotected");
    return LateFillUnconfirmed{.filled = true};
  }
  s.tp = {levels->first};
  s.sl = levels->second;

  // The open refuses symbols with resting orders, so whatever rests there now (a stop the crash left behind)
  // is this entry's; another beside it would double the protection.
  if (rules.journaled) (void)exchange::orders::cancel_all(*ex, *credential, symbol, pacing.stop);
  auto protection = live::place_protection(TakeProfitTarget{TakeProfitKind::Tp1, 0.0}, *ex, *bots, *credential, s,
                                           fill, fill.avg_price, symbol_rules->tick_size, pacing);
  if (!protection) {
    live_close::record_unprotected(app, *credential, flattened(), fill.avg_price);
    if (rules.journaled) bots->push_recent(symbol, "liveOwnEntryFlattened");
    if (rules.journaled && takes_stream_signals(kind))
      record_signal_refusal(app, *bots, planned, kind, protection.error());
    else
      bots->mark_handled(kind, planned.signal_id);
    return LateFillFailed{};
  }

  OpenPosition p = planned;
  p.entry_order_id = fill.order_id;
  p.entry = fill.avg_price;
  p.qty = fill.executed_qty;
  p.notional_usdt = p.entry * p.qty;
  p.live = true;
  p.stop_algo_id = protection->stop_algo_id;
  p.tp_algo_id = protection->tp_algo_id;
  p.unprotected = !protection->stop_algo_id;
  p.tp = protection->tp;
  p.sl = levels->second;
  book::add_position(app, p);
  // Once the book lets the position go (closed by hand, by its stop), the signal stays taken.
  bots->mark_handled(kind, planned.signal_id);
  bots->consume_pilot(kind);
  bots->persist_pilot_left(app, kind);
  bots->push_recent(symbol, rules.journaled             ? "liveOwnEntryAdopted"
                            : kind == BotKind::Pine     ? "pineLateFillAdopted"
                                                        : "tvLateFillAdopted");
  bots->ensure_engine(app);

  const bool tripped = bots->tripped_day() == utc_day_start(now);
  const bool not_live = !config || (rules.journaled ? config->mode == TradeMode::Paper : !config->live);
  if (tripped || not_live) book::close_position(app, p.signal_id, kind, "stopped", pacing.stop);
  return LateFillFilled{fill.order_id, fill.avg_price, fill.executed_qty};
}

}  // namespace velmora::bot::engine::user_entry
