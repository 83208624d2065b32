#include "bot/engine/tick.hpp"

#include <algorithm>
#include <exception>

#include "bot/engine/book_pass.hpp"
#include "bot/engine/catch_up.hpp"
#include "bot/engine/daily_stop.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/engine/reconcile.hpp"
#include "bot/engine/signal_entries.hpp"
#include "bot/pinebot/phase.hpp"
#include "bot/strategy/engine/tick.hpp"
#include "bot/strategy_live/step.hpp"
#include "lib/app.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine {
namespace {

// A failing step ends only itself; the next tick tries again.
template <class F>
void guarded(F&& step) {
  try {
    step();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
  }
}

}  // namespace

TickSteps default_tick_steps() {
  return TickSteps{
      .refresh_market = [](lib::App& app) { return refresh_market(app); },
      .settle_entries =
          [](lib::App& app) {
            journal::recover(app, live::Pacing{live::kRetryPause, app.runtime().stop_token()});
          },
      .reconcile_account =
          [](lib::App& app, const std::string& exchange_id, const std::vector<OpenPosition>& live) {
            reconcile::reconcile_account(app, exchange_id, live);
          },
      .run_book = [](lib::App& app) { book::run_book(app, catch_up_io::catch_up, app.runtime().stop_token()); },
      .apply_daily_stop = [](lib::App& app) { apply_daily_stop(app, app.runtime().stop_token()); },
      .strategy_tick = [](lib::App& app) { strategy::engine::tick(app); },
      .strategy_live_step = [](lib::App& app) { strategy_live::step_all(app); },
      .pine_step = [](lib::App& app) { pinebot::phase::step_bar(app); },
      .enter_signals = [](lib::App& app, BtcRegime regime) { entry::enter_signals(app, regime); },
  };
}

TickState& tick_state(lib::App& app) {
  if (auto s = app.state<TickState>()) return *s;
  app.try_manage(std::make_shared<TickState>());
  return *app.state<TickState>();
}

void tick(lib::App& app) {
  static const TickSteps steps = default_tick_steps();
  tick(app, steps);
}

void tick(lib::App& app, const TickSteps& steps) {
  BtcRegime regime = BtcRegime::Unknown;
  guarded([&] {
    regime = steps.refresh_market(app);
    if (auto bots = app.state<BotManager>()) bots->set_btc_regime(regime);
  });
  if (steps.settle_entries) guarded([&] { steps.settle_entries(app); });
  guarded([&] { reconcile::reconcile_live(app, steps); });
  guarded([&] { steps.run_book(app); });
  guarded([&] { steps.apply_daily_stop(app); });
  guarded([&] { steps.strategy_tick(app); });
  guarded([&] { steps.strategy_live_step(app); });
  guarded([&] { steps.pine_step(app); });
  guarded([&] { steps.enter_signals(app, regime); });
}

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::reconcile {

void reconcile_live(lib::App& app, const TickSteps& steps) {
  const auto bots = app.state<BotManager>();
  if (!bots) return;
  const std::vector<OpenPosition> book = bots->positions();
  const auto tv = live_config_of(*bots, BotKind::TradingView);
  const auto pine = live_config_of(*bots, BotKind::Pine);
  // The futures bot's configuration is read whether it runs or not: a stopped bot is reconciled too.
  const auto futures = live_config_of(*bots, BotKind::Futures);
  const bool any_live_position = std::any_of(book.begin(), book.end(), [](const auto& p) { return p.live; });
  if (!tv && !pine && !futures && !any_live_position) return;

  std::vector<OpenPosition> live;
  std::copy_if(book.begin(), book.end(), std::back_inserter(live), [](const auto& p) { return p.live; });

  std::vector<std::string> exchanges;
  const auto add = [&](const std::optional<std::string>& id) {
    if (id && std::find(exchanges.begin(), exchanges.end(), *id) == exchanges.end()) exchanges.push_back(*id);
  };
  for (const auto& p : live) add(p.exchange_id);
  add(futures);
  add(tv);
  add(pine);

  const auto vault = app.state<vault::VaultManager>();
  const bool keyless = std::any_of(exchanges.begin(), exchanges.end(), [&](const std::string& id) {
    return !vault || !vault->peek_credential(id);
  });
  TickState& state = tick_state(app);
  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t last = state.last_reconcile_ms.load();
  // A pass that found the vault locked is repeated on the first tick with the keys, not a minute later: a
  // position left unprotected by a crash waits for nothing else.
  const bool unlocked_since = state.reconciled_without_key.load() && !keyless;
  if (last != 0 && (now > last ? now - last : 0) < kReconcileEveryMs && !unlocked_since) return;
  // Set before any exchange is asked, so a failing reconciliation also waits its 60 s.
  state.last_reconcile_ms.store(now);
  state.reconciled_without_key.store(keyless);
  for (const auto& id : exchanges) guarded([&] { steps.reconcile_account(app, id, live); });
}

}  // namespace velmora::bot::engine::reconcile
