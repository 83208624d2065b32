/*
 * Loads the stored live states at start and hands them to the live manager. Unreadable data is
 * dealt with first: the raw text is set aside, and the strategies concerned are stopped and
 * reported. The readable states follow, and the engine is asked for last, because any_live can
 * only answer once they are in the manager.
 */
#include "bot/strategy_live/restore.hpp"

#include <algorithm>
#include <string>

#include "bot/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/protective_ids.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy_live {

namespace {

// One millisecond past the live step's blind limit: a step that would change the real position right after a
// restart halts instead of trading on a reading from before it.
constexpr std::uint64_t kBlindMs = 120'001;

}  // namespace

void restore_on_start(lib::App& app) {
  if (!app.data_dir()) return;
  const auto live = app.state<StrategyLiveManager>();
  if (!live) return;
  auto loaded = load_states(app);
  const auto now = app.clock().wall_ms();
  const auto bots = app.state<BotManager>();
  const auto strategies = app.state<strategy::StrategyManager>();

  if (loaded.unreadable || !loaded.undecodable_ids.empty()) {
    // Keeps the stored text under a separate record; the result is ignored so that a failure here
    // does not hold up the start.
    if (loaded.raw_text)
      if (auto store = app.state<store::StoreManager>())
        (void)store::meta::set_aside(*store, kLiveStateKey, *loaded.raw_text, now);
    if (loaded.unreadable && bots) bots->push_recent(kNoSymbol, "restoreLiveBlocked", std::string("DCA/Grid"));
    for (const auto& id : loaded.undecodable_ids) {
      const auto bot = strategies ? strategies->bot_snapshot(id) : std::nullopt;
      const std::string symbol = bot ? bot->config.symbol : std::string();
      if (bot) stop_strategy(app, id);
      if (strategies) strategies->push_note(id, symbol, "liveStateUnreadable", std::nullopt, now);
      if (bots) bots->push_recent(symbol.empty() ? kNoSymbol : symbol, "restoreLiveBlocked", id);
    }
  }

  for (auto& [id, state] : loaded.states) {
    if (state.stop_algo_id) exchange::protective_ids::seen(*state.stop_algo_id);
    // The earlier time wins: with now at 1,000,000 the limit gives 879,999, but a last sync at
    // 500,000 is used instead. The check against kBlindMs keeps the unsigned subtraction from
    // wrapping.
    if (state.enabled) state.blind_since = std::min(now < kBlindMs ? 0 : now - kBlindMs, state.last_sync_ms);
    live->put(id, std::move(state));
  }
  if (live->any_live() && bots) bots->ensure_engine(app);
}

}  // namespace velmora::bot::strategy_live
