#include "bot/engine/signal_entries.hpp"

#include <limits>

#include "bot/engine/book.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/live_open.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine::entry {
namespace {

bool tripped_today(const BotManager& bots, std::uint64_t now) { return bots.tripped_day() == utc_day_start(now); }

// Concurrent evaluations (the tick, user trades, hand-taken signals) each judged capacity on a count read
// before their network waits; the count is read again here, with no wait before the open.
std::optional<Skip> recheck_capacity(const BotManager& bots, const risk::RiskLimits& limits, const BotConfig& config) {
  const std::uint64_t count = bots.position_count_of(config.kind);
  return precheck_rules::check_capacity(limits, config, {.open_positions = count, .bot_positions = count});
}

void open_entry(lib::App& app, BotManager& bots, const EntrySteps& steps, const risk::RiskLimits& limits,
                const BotConfig& config, const signal::Signal& s, std::uint64_t entry_time,
                const AcceptedEntry& accepted) {
  const SizedEntry& sized = accepted.entry;
  const bool live = precheck_rules::trades_live(config, config.kind);
  // A paper open checks again at its append, in one step with it; a live one cannot take back its order.
  if (auto full = recheck_capacity(bots, limits, config)) {
    bots.record_skip(app, config.kind, s, *full);
    return;
  }

  OpenPosition p = book::new_position(config, s, sized.entry, sized.leverage, entry_time, sized.resolved);
  p.sizing_mode = sized.sizing_mode;
  p.risk_pct = sized.risk_pct;
  p.notional_usdt = sized.notional_usdt;
  p.qty = sized.qty;
  p.effective_leverage = sized.effective_leverage;
  p.risk_capped = sized.risk_capped;
  p.fr_at_open = accepted.funding_rate;
  p.ld_at_open = accepted.depth;

  std::optional<LiveOpenResult> filled;
  if (live) {
    auto opened = steps.open_live(app, config, s, sized.target, sized.entry, sized.notional_usdt,
                                  precheck_rules::leverage_cap(config, limits), p);
    if (!opened) {
      bots.record_skip(app, config.kind, s, Skip{opened.error(), {}});
      return;
    }
    bots.consume_pilot(config.kind);
    bots.persist_pilot_left(app, config.kind);
    filled = std::move(*opened);
  }

  if (filled) {
    p.entry = filled->avg_fill_price;
    p.tp = filled->placed.level;
    p.tp_target = filled->placed.label;
    p.tp_fallback_from = filled->placed.fallback_from;
    p.live = true;
    p.qty = filled->filled_qty;
    // A pilot trade fills smaller than sized: the position holds what was filled.
    p.notional_usdt = filled->avg_fill_price * filled->filled_qty;
    p.entry_order_id = filled->entry_order_id;
    p.stop_algo_id = filled->stop_algo_id;
    p.unprotected = !filled->stop_algo_id.has_value();
    p.tp_algo_id = filled->tp_algo_id;
  }
  auto refused =
      steps.add_position(app, std::move(p), live ? BotManager::BookCheck{} : book::within_limits(limits, config));
  // The position is in the book and stored: nothing left for the recovery.
  if (live) journal::remove(app, s.id, config.kind);
  if (refused) {
    bots.record_skip(app, config.kind, s, *refused);
    return;
  }
  bots.mark_handled(config.kind, s.id);

  // A stop, or the daily stop, that came in while the live order was out closes the fresh position.
  if (live && (!bots.running_config(config.kind) || tripped_today(bots, app.clock().wall_ms())))
    steps.close_position(app, s.id, config.kind, "stopped");
}

}  // namespace

EntrySteps default_entry_steps() {
  return EntrySteps{
      .open_live = [](lib::App& app, const BotConfig& config, const signal::Signal& s, const TakeProfitTarget& target,
                      double price, double notional, std::uint8_t leverage,
                      const OpenPosition& planned) -> Result<LiveOpenResult> {
        auto e = live::open_for_signal(app, config, s, target, price, notional, leverage, &planned);
        if (!e) return std::unexpected(std::move(e.error()));
        return LiveOpenResult{e->entry, e->qty, e->entry_order_id, e->stop_algo_id, e->tp_algo_id,
                              ResolvedTarget{e->tp_target, e->tp_fallback_from, e->tp}};
      },
      .add_position = [](lib::App& app, OpenPosition p, const BotManager::BookCheck& check) {
        return book::add_position_if(app, std::move(p), check);
      },
      .close_position = [](lib::App& app, std::string_view id, BotKind kind, std::string_view reason) {
        book::close_position(app, id, kind, reason, app.runtime().stop_token());
      },
  };
}

void EarlyVerdicts::use_list(const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  if (list == list_) return;
  for (auto& k : kinds_) {
    k.by_signal.clear();
    k.settled.clear();
  }
  list_ = list;
}

std::optional<Skip> EarlyVerdicts::judge(const signal::SignalManager& signals, const pipeline::Evaluation& ev,
                                         const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  return judge_kept(signals, ev, list).skip;
}

EarlyVerdicts::Verdict EarlyVerdicts::judge_kept(const signal::SignalManager& signals, const pipeline::Evaluation& ev,
                                                 const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  const auto ctx = pipeline::early_context(signals, ev);
  std::lock_guard lock(mu_);
  use_list(list);
  PerKind& kind = kinds_[static_cast<std::size_t>(ev.config.kind)];
  if (kind.config != ev.config) {
    kind.by_signal.clear();
    kind.settled.clear();
    kind.config = ev.config;
  }
  const auto same = [&](const Kept& k) {
    return k.regime == ctx.regime && k.vetoed == ctx.vetoed && k.regime_vetoed == ctx.regime_vetoed &&
           k.held == ctx.market_held && ctx.now < k.until;
  };
  if (auto it = kind.by_signal.find(ev.signal.id); it != kind.by_signal.end()) {
    if (same(it->second)) return {it->second.skip, it->second.until};
    kind.by_signal.erase(it);
  }
  auto skip = pipeline::early_checks(ctx, ev.manual);
  // Refusals that the clock decided are final: the signal is not offered again.
  if (skip && skip->reason != "expired" && skip->reason != "tooOld") {
    const std::uint64_t until = precheck_rules::signal_checks_hold_until(ctx, ev.manual);
    kind.by_signal.emplace(ev.signal.id, Kept{.regime = ctx.regime,
                                              .vetoed = ctx.vetoed,
                                              .regime_vetoed = ctx.regime_vetoed,
                                              .held = ctx.market_held,
                                              .until = until,
                                              .skip = *skip});
    return {std::move(skip), until};
  }
  return {std::move(skip), std::nullopt};
}

void EarlyVerdicts::clear() {
  std::lock_guard lock(mu_);
  list_.reset();
  for (auto& k : kinds_) k = PerKind{};
}

bool EarlyVerdicts::settled(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t now,
                            const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  std::lock_guard lock(mu_);
  if (list != list_) {
    use_list(list);
    return false;
  }
  return holds(kind, index, stamp, now);
}

bool EarlyVerdicts::holds(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t now) const {
  const auto& marks = kinds_[static_cast<std::size_t>(kind)].settled;
  if (index >= marks.size()) return false;
  const Settled& m = marks[index];
  return m.recorded && m.stamp == stamp && now < m.until;
}

void EarlyVerdicts::settle(BotKind kind, std::size_t index, const Stamp& stamp, std::uint64_t until,
                           const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  std::lock_guard lock(mu_);
  if (!list) return;
  use_list(list);
  auto& marks = kinds_[static_cast<std::size_t>(kind)].settled;
  if (marks.size() < list->size()) marks.resize(list->size());
  if (index < marks.size()) marks[index] = Settled{.recorded = true, .stamp = stamp, .until = until};
}

std::size_t EarlyVerdicts::first_unsettled(std::span<const BotKind> kinds, std::size_t from, const Stamp& stamp,
                                           std::uint64_t now,
                                           const std::shared_ptr<const std::vector<signal::Signal>>& list) {
  std::lock_guard lock(mu_);
  if (list != list_) {
    use_list(list);
    return from;
  }
  const std::size_t n = list ? list->size() : 0;
  for (std::size_t index = from; index < n; ++index)
    for (const BotKind kind : kinds)
      if (!holds(kind, index, stamp, now)) return index;
  return n;
}

void enter_signals(lib::App& app, BtcRegime regime, const EntrySteps& steps) {
  const auto bots = app.state<BotManager>();
  const auto signals = app.state<signal::SignalManager>();
  const auto risk = app.state<risk::RiskManager>();
  if (!bots || !signals || !risk) return;
  if (tripped_today(*bots, app.clock().wall_ms())) return;

  const risk::RiskLimits limits = risk->limits();
  if (!app.state<EarlyVerdicts>()) app.try_manage(std::make_shared<EarlyVerdicts>());
  EarlyVerdicts& verdicts = *app.state<EarlyVerdicts>();
  const auto recent = signals->recent_shared();
  // Read before anything is judged, so a change during the judgement shows on the next pass.
  const auto current_stamp = [&] {
    return EarlyVerdicts::Stamp{.configs = bots->config_version(),
                                .book = bots->book_version(),
                                .vetoes = signals->veto_version(),
                                .memory = bots->memory_removals(),
                                .regime = regime};
  };
  for (std::size_t index = 0; index < recent->size(); ++index) {
    // The stamp is the same for every kind, and nothing is judged between signals that every kind settled.
    index = verdicts.first_unsettled(kSignalKinds, index, current_stamp(), app.clock().wall_ms(), recent);
    if (index >= recent->size()) break;
    const signal::Signal& s = (*recent)[index];
    const std::uint64_t seen_at = app.clock().wall_ms();
    for (const BotKind kind : kSignalKinds) {
      const EarlyVerdicts::Stamp stamp = current_stamp();
      // Handled, or a kept refusal already recorded, under the same stamp: stopped, handled since or refused
      // again, it would change nothing.
      if (verdicts.settled(kind, index, stamp, seen_at, recent)) continue;
      // The configuration is copied only for a signal still to judge, and afresh for each, so a bot stopped
      // during the tick takes no further signals.
      if (!bots->running(kind)) continue;
      if (bots->was_handled(kind, s.id)) {
        // Handled stays handled until the memory drops an entry.
        verdicts.settle(kind, index, stamp, std::numeric_limits<std::uint64_t>::max(), recent);
        continue;
      }
      const auto running = bots->running_config(kind);
      if (!running) continue;
      const BotConfig& config = *running;
      const std::uint64_t entry_time = app.clock().wall_ms();
      const bool holds = bots->has_symbol_position(
          kind, s.symbol, s.timeframe ? std::optional<std::string_view>(*s.timeframe) : std::nullopt);
      const pipeline::Evaluation early{
          .now = entry_time, .config = config, .signal = s, .regime = regime, .manual = false, .holds = holds};
      if (auto early_verdict = verdicts.judge_kept(*signals, early, recent); early_verdict.skip) {
        bots->record_skip(app, kind, s, *early_verdict.skip);
        // The memory now holds this skip, so until the stamp moves a repeat is a no-op.
        if (early_verdict.kept_until) verdicts.settle(kind, index, stamp, *early_verdict.kept_until, recent);
        continue;
      }
      EntryOutcome outcome = evaluate_signal(app, entry_time, config, s, regime, false, holds);
      if (const Skip* skip = std::get_if<Skip>(&outcome)) {
        bots->record_skip(app, kind, s, *skip);
      } else if (const AcceptedEntry* accepted = std::get_if<AcceptedEntry>(&outcome)) {
        open_entry(app, *bots, steps, limits, config, s, entry_time, *accepted);
      }
    }
  }
}

}  // namespace velmora::bot::engine::entry
