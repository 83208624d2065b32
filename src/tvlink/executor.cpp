// The alert executor: live entries whose fill was not confirmed while their alert was handled are asked about
// again until they fill, fail or reach an hour; and a user who trades the bot live gets the relay's offline
// notice switched on once.
#include <variant>

#include "bot/engine/alert_entry.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/late_fill.hpp"
#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "json/text.hpp"
#include "membership/manager.hpp"
#include "platform/tasks.hpp"
#include "tvlink/manager.hpp"
#include "tvlink/notify.hpp"
#include "tvlink/tasks.hpp"

namespace velmora::tvlink {

void TvManager::executor_task(lib::App& app, std::stop_token stop) {
  ExecutorState executor;
  while (platform::Runtime::sleep_for(stop, timings_.executor_period)) executor_pass(app, executor);
}

void TvManager::executor_pass(lib::App& app, ExecutorState& executor) {
  namespace ue = bot::engine::user_entry;
  // Entries appended while the pass runs wait for the next one; removal goes by event id.
  const std::vector<PendingEntry> pending = with_state([](TvLinkState& s) { return s.pending; });
  for (const PendingEntry& e : pending) {
    const std::uint64_t now = app.clock().wall_ms();
    const std::uint64_t age = now > e.sent_at ? now - e.sent_at : 0;
    // Alone with the entry journal's recovery: one adopter per position id, and the later one finds it booked.
    ue::LateFillOutcome fate = ue::adopt_late_fill(app, e.planned, e.tp, e.sl, age, bot::BotKind::TradingView);
    std::string outcome;
    std::optional<std::uint64_t> latency;
    if (const auto* open = std::get_if<ue::LateFillUnconfirmed>(&fate)) {
      // A fill still on the exchange unprotected is not given up: the user would be told of no order.
      if (age < kPendingGiveUpMs || open->filled) continue;
      outcome = "liveOrderUnconfirmed";
    } else if (std::holds_alternative<ue::LateFillFailed>(fate)) {
      outcome = "liveOrderFailed";
    } else {
      outcome = "opened";
      // Found in the book (the journal's recovery came first): the book holds the fill.
      if (const auto bots = app.state<bot::BotManager>()) {
        auto& filled = std::get<ue::LateFillFilled>(fate);
        for (const auto& p : bots->positions())
          if (p.signal_id == e.planned.signal_id && p.bot_kind == bot::BotKind::TradingView) {
            filled.avg_price = p.entry;
            filled.qty = p.qty;
          }
      }
      const auto relay = relay_now(app.clock().mono_ms());
      if (relay && e.received_at) latency = *relay > *e.received_at ? *relay - *e.received_at : 0;
    }

    // Settled for good, here and nowhere else: the entry journal lets it go with the queued alert.
    bot::engine::journal::remove(app, e.planned.signal_id, bot::BotKind::TradingView);
    const std::optional<AlertResult> view = with_state([&](TvLinkState& s) {
      tasks::drop_pending_entry(s.pending, e.event_id);
      for (AlertResult& r : s.results) {
        if (r.event_id != e.event_id) continue;
        r.outcome = outcome;
        if (const auto* filled = std::get_if<ue::LateFillFilled>(&fate)) {
          r.filled_qty = filled->qty;
          r.avg_fill = filled->avg_price;
          r.slippage_pct = bot::engine::tv_trade::slippage_pct(r.alert_price, filled->avg_price, e.planned.direction);
          r.latency_ms = latency;
        }
        break;
      }
      return tasks::pending_entry_view(s.results, e.event_id);
    });
    (void)with_store(app);
    app.emit("tvlink:result", json::Value(e.event_id));
    if (!view) continue;
    if (auto text = tasks::notice_for(*view, true))
      notify(app, Notice{std::move(*text), "botError", view->mode == "live"});
  }

  const std::uint64_t mono = app.clock().mono_ms();
  if (executor.last_settings_check && mono >= *executor.last_settings_check &&
      mono - *executor.last_settings_check < kSettingsCheckMs)
    return;
  executor.last_settings_check = mono;
  settings_check(app);
}

void TvManager::settings_check(lib::App& app) {
  const auto bots = app.state<bot::BotManager>();
  const auto config = bots ? bots->config(bot::BotKind::TradingView) : std::nullopt;
  if (!config || !config->live) return;
  if (with_state([](TvLinkState& s) { return s.notify_touched; })) return;
  const auto account = app.state<membership::MembershipManager>();
  if (!account) return;
  const std::string base = account->api_base();
  // Any failure waits for the next check.
  const auto current = api::with_session(
      *account, [&](std::string_view token) { return api::get_settings(client_, base, token); });
  if (!current || current->telegram != "linked" || current->notify_offline) return;
  (void)api::with_session(*account, [&](std::string_view token) {
    return api::patch_settings(client_, base, token, true, std::nullopt);
  });
}

}  // namespace velmora::tvlink
