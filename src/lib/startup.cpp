#include "lib/startup.hpp"

#include <cstdio>

#include "app/before_you_trade.hpp"
#include "app/cockpit.hpp"
#include "app/commands.hpp"
#include "app/env.hpp"
#include "app/foreign_fill.hpp"
#include "app/instance.hpp"
#include "app/market_trend.hpp"
#include "app/preflight.hpp"
#include "app/presets_live.hpp"
#include "app/settings_transfer.hpp"
#include "assistant/commands.hpp"
#include "assistant/manager.hpp"
#include "app/update/update.hpp"
#include "bot/commands.hpp"
#include "bot/engine/catch_up.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/tick.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/apply.hpp"
#include "bot/pinebot/commands.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/strategy/backtest/commands.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/engine/restore.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/commands.hpp"
#include "bot/strategy_live/report.hpp"
#include "bot/strategy_live/restore.hpp"
#include "bot/strategy_live/seams.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/trade_commands.hpp"
#include "bot/engine/live_manage.hpp"
#include "exchange/close.hpp"
#include "exchange/commands.hpp"
#include "exchange/health.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "link/commands.hpp"
#include "link/state.hpp"
#include "market/commands.hpp"
#include "market/manager.hpp"
#include "membership/commands.hpp"
#include "membership/manager.hpp"
#include "pine/commands.hpp"
#include "platform/paths.hpp"
#include "risk/risk.hpp"
#include "signal/commands.hpp"
#include "signal/manager.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"
#include "store/strategy/commands.hpp"
#include "tvlink/commands.hpp"
#include "telegram/commands.hpp"
#include "telegram/manager.hpp"
#include "telegram/tasks.hpp"
#include "riskview/manager.hpp"
#include "riskview/snapshot.hpp"
#include "tvlink/manager.hpp"
#include "tvlink/notify.hpp"
#include "vault/commands.hpp"
#include "vault/credential_commands.hpp"
#include "vault/watchdog.hpp"

namespace velmora::lib {

std::optional<Context> build_context() {
  std::optional<Context> ctx;
  const bool started = platform::Runtime::run_on_thread_with_stack(
      8u << 20, [&] {
        ctx = Context{std::string(platform::kAppIdentifier), VELMORA_VERSION, app::update::builtin_settings()};
      });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return std::nullopt;
  }
  return ctx;
}

void register_managers(App& app) {
  app.manage(std::make_shared<vault::VaultManager>(
      app.credentials(), std::chrono::minutes(app::env::vault_idle_minutes()), app.clock()));
  app.manage(membership::MembershipManager::create(app.credentials(), app.clock()));
  app.manage(std::make_shared<exchange::ExchangeManager>(app.clock()));
  exchange::venue::install_venue_adapter(exchange::venue::adapter::make_multi_venue_adapter());
  app.manage(std::make_shared<signal::SignalManager>(signal::SignalManager::Options{.clock = &app.clock()}));
  app.state<signal::SignalManager>()->set_veto_close_task(bot::engine::book::veto_close_task);
  app.manage(std::make_shared<market::MarketManager>(app.clock()));
  // No file is opened here; without a data folder every store operation answers "storeDirFailed".
  auto dir = app.data_dir();
  app.manage(std::make_shared<store::StoreManager>(dir ? *dir : std::filesystem::path{}));
  app.manage(std::make_shared<bot::BotManager>(&app.clock()));
  app.manage(std::make_shared<bot::strategy::StrategyManager>());
  app.manage(std::make_shared<bot::strategy_live::StrategyLiveManager>());
  app.manage(std::make_shared<bot::strategy::commands::CreationLock>());
  bot::strategy::engine::register_unwritten_steps(app);
  bot::strategy_live::install_seams(app);
  bot::engine::live_manage::install_live_exits(app);
  // The vault's live-trading guard asks the bots and the live strategies.
  app.manage(std::make_shared<vault::LiveActivity>(vault::LiveActivity{[&app] {
    const auto bots = app.state<bot::BotManager>();
    return (bots && bots->has_live_exposure()) || bot::strategy_live::any_live(app);
  }}));
  app.manage(std::make_shared<link::PairingState>());
  app.manage(std::make_shared<link::LinkRuntime>());
  app.manage(std::make_shared<telegram::TelegramManager>());
  app.manage(std::make_shared<tvlink::TvManager>());
  // Telegram replaces the sender when it starts; until then notices are dropped.
  app.manage(std::make_shared<tvlink::Notifier>());
  app.manage(std::make_shared<bot::pinebot::PineManager>());
  app.manage(std::make_shared<app::foreign_fill::ForeignFillManager>());
  app.manage(std::make_shared<assistant::AssistantManager>());
  app.manage(std::make_shared<riskview::RiskViewManager>(riskview::RiskViewManager::Options{.clock = &app.clock()}));
}

void register_commands(Dispatcher& t) {
  app::register_commands(t);
  app::update::register_commands(t);
  membership::register_commands(t);
  signal::register_commands(t);
  vault::commands::register_commands(t);
  vault::commands::register_credential_commands(t);
  store::register_commands(t);
  risk::register_commands(t);
  market::register_commands(t);
  bot::commands::register_commands(t);
  bot::commands::register_trade_commands(t);
  app::before_you_trade::register_commands(t);
  app::presets_live::register_commands(t);
  app::cockpit::register_commands(t);
  app::market_trend::register_commands(t);
  app::preflight::register_commands(t);
  app::foreign_fill::register_commands(t);
  assistant::commands::register_commands(t);
  pine::commands::register_commands(t);
  bot::pinebot::commands::register_commands(t);
  exchange::commands::register_commands(t);
  exchange::health::register_commands(t);
  exchange::commands::register_close_commands(t);
  store::strategy::register_commands(t);
  tvlink::commands::register_commands(t);
  telegram::commands::register_commands(t);
  bot::strategy::commands::register_commands(t);
  app::settings_transfer::register_commands(t);
  bot::strategy::backtest_commands::register_commands(t);
  riskview::register_commands(t);
  link::commands::register_commands(t);
  bot::strategy_live::register_commands(t);
  bot::strategy_live::register_report_command(t);
}

std::optional<int> setup(App& app, MainWindow* window) {
  if (auto dir = app.data_dir()) {
    auto lock = app::instance::acquire_lock(*dir, std::chrono::seconds(3));
    if (lock) {
      app.try_manage(std::make_shared<app::instance::InstanceLock>(std::move(*lock)));
    } else if (lock.error() == "alreadyRunning") {
      if (window) window->hide();
      std::fprintf(stderr, "Velmora is already running on %s\n", dir->c_str());
      return 0;
    } else {
      std::fprintf(stderr, "instance lock unavailable: %s\n", lock.error().c_str());
    }
  }
  fit_main_window(window);
  {
    auto dir = app.data_dir();
    app.try_manage(std::make_shared<risk::RiskManager>(risk::RiskManager::load(
        dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt, app.clock().wall_ms())));
  }
  app.runtime().spawn_loop("risk-alerts", [&app](std::stop_token st) { riskview::run_alert_task(app, st); });
  if (auto bots = app.state<bot::BotManager>()) {
    bots->set_engine_tick([](App& a) { bot::engine::tick(a); });
    bots->resume(app);
    bot::engine::journal::set_aside_unreadable(app);
    assistant::commands::set_aside_unreadable(app);
    bot::pinebot::pending::note_unusable(app);
    // Entries a crash left between their order and their book row are settled by the engine's ticks.
    if (!bot::engine::journal::entries(app).empty()) bots->ensure_engine(app);
  }
  bot::strategy::restore_at_start(app);
  bot::strategy_live::restore_on_start(app);
  // Also loads the own-order book, after the restores.
  app::foreign_fill::start(app);
  app.runtime().spawn_loop("market-refresh",
                           [&app](std::stop_token st) { bot::engine::market_refresh_task(app, st); });
  app.runtime().spawn_loop("paper-recalc",
                           [&app](std::stop_token st) { bot::engine::catch_up_io::recalc_task(app, st); });
  vault::commands::apply_stored_idle_minutes(app);
  app.runtime().spawn_loop("vault-watchdog", [&app](std::stop_token st) { vault::watchdog::run(app, st); });
  telegram::tasks::start(app);
  if (auto tv = app.state<tvlink::TvManager>()) tv->spawn_tasks(app);
  if (auto updater = app::update::register_updater(app); !updater) {
    std::fprintf(stderr, "error while running Velmora: set-up failed: %s\n", updater.error().c_str());
    return 101;
  }
  return std::nullopt;
}

void fit_main_window(MainWindow* window) {
  if (!window) return;
  const auto size = window->outer_size();
  const auto area = window->work_area();
  if (size && area && (size->width > area->width || size->height > area->height)) window->maximise();
}

Backend assemble(AppOptions opts) {
  Backend b;
  b.app = std::make_unique<App>(std::move(opts));
  register_managers(*b.app);
  b.dispatcher = std::make_unique<Dispatcher>(*b.app);
  register_commands(*b.dispatcher);
  return b;
}

}  // namespace velmora::lib
