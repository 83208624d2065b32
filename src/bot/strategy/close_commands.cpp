#include "bot/strategy/close_commands.hpp"

#include <mutex>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace velmora::bot::strategy::commands {

Result<StrategyBotView> close(const lib::App& app, StrategyManager& manager, std::string_view id,
                              std::string_view mode) {
  if (mode != "market") return fail("closeModeUnsupported");
  std::lock_guard op(manager.op_lock());
  if (live_held_by_reset(app, id)) {
    // The position can no longer be managed with the replaced key: only the book is closed (it stops the bot).
    const auto live = app.state<LiveStrategies>();
    if (!live || !live->key_reset_book_close) return fail("botNotLive");
    if (auto closed = live->key_reset_book_close(id); !closed) return std::unexpected(closed.error());
  } else {
    if (auto closed = engine::close_cycle_now(app, manager, id, ExitReason::Manual, false); !closed)
      return std::unexpected(closed.error());
    if (auto bot = manager.bot_snapshot(id); bot && bot->run_state != RunState::Dead) {
      bot->run_state = RunState::Stopped;
      engine::persist_bot(app, *bot);
      manager.upsert_bot(*bot);
    }
  }
  return view_or_unknown(manager, id);
}

engine::CloseCounts close_all(const lib::App& app, const std::optional<std::string>& reason) {
  return engine::stop_all(app, reason.value_or("manual"));
}

Status archive(const lib::App& app, StrategyManager& manager, std::string_view id) {
  std::lock_guard op(manager.op_lock());
  if (!manager.bot_snapshot(id)) return fail("botUnknown");
  if (live_engaged(app, id)) return fail("liveEditLocked");
  if (manager.has_open_cycle(id))
    if (auto closed = engine::close_cycle_now(app, manager, id, ExitReason::Manual, false); !closed)
      return std::unexpected(closed.error());
  auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  if (manager.has_open_cycle(id)) return fail("cycleOpenLocked");
  if (bot->run_state != RunState::Dead) bot->run_state = RunState::Stopped;
  bot->archived_at = static_cast<std::int64_t>(app.clock().wall_ms());
  engine::persist_bot(app, *bot);
  manager.remove_bot(id);
  // The portfolio's profit loses the bot's realized profit, so the peak moves with it.
  if (bot->config.portfolio_breaker) {
    manager.shift_portfolio_peak(-bot->realized_quote);
    engine::persist_portfolio_state(app, manager);
  }
  return {};
}

void register_close_commands(lib::Dispatcher& t) {
  using lib::App;
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::Run;
  using Manager = std::shared_ptr<StrategyManager>;
  const auto strategy = [] { return lib::managed<StrategyManager>("strategy"); };

  t.add(command(
      "strategy_close", Run::task,
      [](App& app, const Manager& m, const std::string& id, const std::string& mode) {
        return close(app, *m, id, mode);
      },
      app_handle(), strategy(), arg<std::string>("id"), arg<std::string>("mode")));
  t.add(command(
      "strategy_close_all", Run::task,
      [](App& app, const std::optional<std::string>& reason) { return close_all(app, reason); }, app_handle(),
      arg<std::optional<std::string>>("reason")));
  t.add(command(
      "strategy_archive", Run::task,
      [](App& app, const Manager& m, const std::string& id) { return archive(app, *m, id); },
      app_handle(), strategy(), arg<std::string>("id")));
}

}  // namespace velmora::bot::strategy::commands
