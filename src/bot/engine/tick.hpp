#pragma once
// One pass of the whole bot engine over all bots, run by the registry's engine loop one at a time.
// Every outcome is a change of state made by the steps it calls, always in this order: market
// refresh, the entry journal's recovery, reconciliation of live accounts, position book, daily stop, strategy
// engine, live strategies, Pine bots, then new signals for the running signal bots.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

inline constexpr std::uint64_t kReconcileEveryMs = 60'000;

// The steps the tick awaits. Those whose subsystems are not built yet default to doing nothing.
struct TickSteps {
  std::function<BtcRegime(lib::App&)> refresh_market;
  // The entry journal's recovery, on every tick while it holds entries.
  std::function<void(lib::App&)> settle_entries;
  // One exchange, with the live positions of the book copy; never fails the tick.
  std::function<void(lib::App&, const std::string&, const std::vector<OpenPosition>&)> reconcile_account;
  std::function<void(lib::App&)> run_book;
  std::function<void(lib::App&)> apply_daily_stop;
  std::function<void(lib::App&)> strategy_tick;
  std::function<void(lib::App&)> strategy_live_step;
  std::function<void(lib::App&)> pine_step;
  std::function<void(lib::App&, BtcRegime)> enter_signals;
};

TickSteps default_tick_steps();

void tick(lib::App& app);
void tick(lib::App& app, const TickSteps& steps);

// The engine's memory between ticks: when live accounts were last reconciled (0 before the first), and whether
// that pass lacked the key of an exchange it had to read (a locked vault).
struct TickState {
  std::atomic<std::uint64_t> last_reconcile_ms{0};
  std::atomic<bool> reconciled_without_key{false};
};
// The application's one TickState, registered on first use.
TickState& tick_state(lib::App& app);

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::reconcile {

// At most once per 60 s, and only while a kind is configured to trade live or a book position is
// live: each exchange once, live positions' exchanges first (book order), then the futures, TradingView
// and Pine bots' live exchanges.
void reconcile_live(lib::App& app, const TickSteps& steps);

}  // namespace velmora::bot::engine::reconcile
