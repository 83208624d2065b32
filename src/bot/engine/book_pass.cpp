#include "bot/engine/book_pass.hpp"

#include <algorithm>
#include <cmath>

#include "bot/engine/close.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/vault_reset.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "signal/veto.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::book {

namespace {

constexpr std::uint64_t kMinuteMs = 60'000;

std::optional<OpenPosition> current_copy(const BotManager& bots, const OpenPosition& p) {
  for (auto& q : bots.positions())
    if (q.signal_id == p.signal_id && q.bot_kind == p.bot_kind) return std::move(q);
  return std::nullopt;
}

void write_back(lib::App& app, BotManager& bots, const OpenPosition& p) {
  if (bots.replace_position(p)) persist_position(app, p);
}

// A failure leaves partialPrice as the rules set it, so the partial is not tried again; with a fraction
// of 0 it weighs nothing in the profit.
void place_live_partial(lib::App& app, BotManager& bots, OpenPosition& p) {
  const auto give_up = [&](std::string_view reason) {
    p.partial_fraction = 0.0;
    p.partial_qty = 0.0;
    bots.push_recent(p.symbol, reason);
  };
  const auto vault = app.state<vault::VaultManager>();
  const auto live = app.state<LiveExits>();
  const auto credential = vault ? vault->credential(p.exchange_id) : std::nullopt;
  if (!credential || !live) return give_up("livePartialFailed");
  const auto rules = live->symbol_rules(app, *credential, p.symbol);
  if (!rules) return give_up("livePartialFailed");
  const auto qty = partial_quantity(p.partial_fraction, p.qty, *rules);
  if (!qty) return give_up("livePartialBelowMinimum");
  const auto fill = live->reduce_market_order(app, *credential, p, *qty);
  if (!fill) return give_up("livePartialFailed");
  for (std::optional<std::int64_t>* id : {&p.stop_algo_id, &p.tp_algo_id})
    exchange::follow_replacements(fill->replaced, *id);
  if (p.qty > 0) {
    p.partial_price = fill->avg_price;
    p.partial_qty = fill->filled;
    p.partial_fraction = std::clamp(fill->filled / p.qty, 0.0, 1.0);
  }
}

void handle(lib::App& app, BotManager& bots, const signal::SignalManager* signals, OpenPosition p,
            std::uint64_t reset_at, const CatchUpStep& catch_up, std::stop_token stop) {
  if (p.live && reset_at != 0 && reset_at >= p.opened_at) {
    bots.record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveKeyReplacedHeld", std::nullopt);
    return;
  }
  const auto config = bots.config(p.bot_kind);
  const std::optional<double> max_loss = config ? config->max_loss_pct : std::nullopt;

  if (!p.live && catch_up) {
    const CatchUpOutcome caught = catch_up(app, p, app.clock().wall_ms(), max_loss);
    if (caught == CatchUpOutcome::Closed) return;
    // A catch-up that replayed candles may have moved the plan and lastSeenMs on the stored position.
    if (caught == CatchUpOutcome::CaughtUp) {
      auto fresh = current_copy(bots, p);
      if (!fresh) return;
      p = std::move(*fresh);
    }
  }

  if (signals) {
    if (auto event = signal::regime_veto::veto_for(*signals, p.signal_id)) {
      if (auto claim = ClaimGuard::claim_if_held(bots, p.signal_id, p.bot_kind))
        close_vetoed(app, p, *event, stop);
      return;
    }
  }

  if (p.live && p.unprotected) return close_position(app, p.signal_id, p.bot_kind, "unprotected", stop);

  const auto price = current_price(p.exchange_id, p.symbol, p.bot_kind == BotKind::Spot, app, stop);
  if (!price) return;
  const bool vetoed = signals && signal::veto::is_vetoed(*signals, p.signal_id);
  const std::uint64_t now = app.clock().wall_ms();
  bots.set_mark(p, *price, now);

  const FillMode mode = p.live                                                   ? FillMode::AtPrice
                        : bots.opened_within_minute(p.signal_id, p.bot_kind, now) ? FillMode::AtLevel
                                                                                  : FillMode::Gapped;
  const bool had_partial = p.partial_price.has_value();
  const ExitDecision d = evaluate_exit(p, *price, now, vetoed, max_loss, mode);
  if (!d.reason) bots.note_opened(p.signal_id, p.bot_kind, now);

  // A quiet paper position is saved once a minute: the catch-up after a pause starts from lastSeenMs.
  bool save = false;
  if (!p.live && !d.reason) {
    const std::uint64_t quiet = now > p.last_seen_ms ? now - p.last_seen_ms : 0;
    if (quiet >= kMinuteMs) {
      p.last_seen_ms = now;
      save = true;
    }
  }
  if (d.vetoed) bots.record_skip_once(p.bot_kind, p.signal_id, p.symbol, "invalidatedHeld", std::nullopt);

  if (!d.reason && !d.plan_changed && !p.live && !save) return;
  auto claim = ClaimGuard::claim_if_held(bots, p.signal_id, p.bot_kind);
  if (!claim) return;

  if (d.reason) {
    if (!p.live) return record_paper_close(app, p, d.price, *d.reason);
    const auto live = app.state<LiveExits>();
    auto trade = live ? live->close_live_position(app, p, *d.reason, d.price) : fail("liveCloseFailed");
    if (trade) return record_trade(app, p, *trade);
    bots.record_skip_once(p.bot_kind, p.signal_id, p.symbol, error_code(trade.error()), std::nullopt);
    if (d.plan_changed) {
      // The close may have started waiting on an unreadable stop: that wait's start stays as it stored it.
      if (const auto held = current_copy(bots, p)) p.fate_undecided_since = held->fate_undecided_since;
      write_back(app, bots, p);
    }
    return;
  }

  if (p.live) {
    if (!had_partial && p.partial_price) place_live_partial(app, bots, p);
    if (const auto live = app.state<LiveExits>(); live && live->move_stop(app, p)) save = true;
  }
  if (d.plan_changed || save) write_back(app, bots, p);
}

}  // namespace

ExitDecision evaluate_exit(OpenPosition& p, double x, std::uint64_t t, bool vetoed, std::optional<double> max_loss_pct,
                           FillMode mode) {
  ExitDecision d{.vetoed = vetoed};
  const bool is_long = p.direction == Direction::Long;
  const double s = is_long ? 1.0 : -1.0;
  const double stop = p.breakeven_armed ? p.entry : p.sl;
  const auto stop_reached = [&](double level) { return is_long ? x <= level : x >= level; };
  const auto target_reached = [&](double level) { return is_long ? x >= level : x <= level; };
  const auto exit = [&](std::string_view reason, double price) {
    d.reason = std::string(reason);
    d.price = price;
    return d;
  };
  const double at_target = mode == FillMode::AtPrice ? x : p.tp;

  if (!p.live && p.bot_kind != BotKind::Spot && p.entry > 0) {
    const double lev = p.whole_leverage();
    const double liq = is_long ? (1.0 - 1.0 / lev) * p.entry / 0.975 : (1.0 + 1.0 / lev) * p.entry / 1.025;
    // A stop that triggers before the liquidation price leaves the exit to the stop.
    if (std::isfinite(liq) && liq > 0 && stop_reached(liq) && (is_long ? stop <= liq : stop >= liq))
      return exit("liquidation", liq);
  }

  if (stop_reached(stop)) {
    double price = x;
    if (mode == FillMode::AtLevel || (mode == FillMode::Gapped && std::isnan(x))) price = stop;
    return exit(p.breakeven_armed ? "breakeven" : "sl", price);
  }

  if (!(p.risk_r > 0) || !p.plan) {
    if (target_reached(p.tp)) return exit("tp", at_target);
  } else {
    const signal::ManagementPlan& plan = *p.plan;
    const double ref = p.signal_entry > 0 ? p.signal_entry : p.entry;
    if (plan.partial_at_r && plan.partial_fraction && *plan.partial_at_r > 0 && *plan.partial_fraction > 0 &&
        std::abs(p.tp - ref) > p.risk_r * *plan.partial_at_r && !p.partial_price) {
      const double level = ref + s * *plan.partial_at_r * p.risk_r;
      if (target_reached(level)) {
        p.partial_fraction = std::min(*plan.partial_fraction, 1.0);
        p.partial_price = mode == FillMode::AtPrice ? x : level;
        d.plan_changed = true;
      }
    }
    if (target_reached(p.tp)) return exit("tp", at_target);
    if (plan.breakeven_at_r && *plan.breakeven_at_r > 0 && !p.breakeven_armed &&
        target_reached(ref + s * *plan.breakeven_at_r * p.risk_r)) {
      p.breakeven_armed = true;
      d.plan_changed = true;
    }
  }

  if (p.horizon_ms != 0 && t >= p.horizon_ms) return exit("horizon", x);
  if (max_loss_pct && *max_loss_pct > 0 && p.net_pnl_pct(x) <= -*max_loss_pct) return exit("max_loss", x);
  return d;
}

void run_book(lib::App& app, const CatchUpStep& catch_up, std::stop_token stop) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  const auto signals = app.state<signal::SignalManager>();
  const std::uint64_t reset_at = read_vault_reset_live_at(app);
  for (OpenPosition& p : bots->positions()) {
    if (stop.stop_requested()) return;
    handle(app, *bots, signals.get(), std::move(p), reset_at, catch_up, stop);
  }
}

std::optional<double> partial_quantity(double fraction, double qty, const QuantityRules& rules) {
  if (!(rules.step > 0)) return std::nullopt;
  const double wanted = std::clamp(fraction, 0.0, 1.0) * qty;
  if (!(wanted > 0)) return std::nullopt;
  const double q = std::round(std::floor(wanted / rules.step + 1e-9) * rules.step * 1e8) / 1e8;
  if (q < rules.min_qty || !(q > 0) || !(q < qty)) return std::nullopt;
  return q;
}

}  // namespace velmora::bot::engine::book
