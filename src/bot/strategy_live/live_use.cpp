/*
 * Answers whether a symbol or a strategy is in live use, and makes two small changes around a live
 * state. The functions fetch the managers from the app on each call and accept that one may be
 * absent: the questions then answer false or zero counts, and the changes do nothing. A change
 * works on a copy that is edited and put back whole.
 */
#include "bot/strategy_live/live_use.hpp"

#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/manager.hpp"
#include "lib/app.hpp"

namespace velmora::bot::strategy_live {

bool symbol_in_live_use(const lib::App& app, std::string_view symbol) {
  const auto live = app.state<StrategyLiveManager>();
  const auto strategies = app.state<strategy::StrategyManager>();
  if (!live || !strategies) return false;
  for (const auto& [id, s] : live->snapshot()) {
    // The last reading alone does not claim the symbol: only what the live side brought there does.
    if (!s.enabled && !nonzero(s.synced_qty)) continue;
    // The live state carries no symbol here, so it comes from the strategy's config; a state
    // without a strategy claims none.
    const auto bot = strategies->bot_snapshot(id);
    if (bot && bot->config.symbol == symbol) return true;
  }
  return false;
}

LiveCounts live_counts(const lib::App& app) {
  const auto live = app.state<StrategyLiveManager>();
  return live ? live->live_counts() : LiveCounts{};
}

bool is_engaged(const lib::App& app, std::string_view id) {
  const auto live = app.state<StrategyLiveManager>();
  const auto s = live ? live->get(id) : std::nullopt;
  return s && engaged(*s);
}

void mark_blind_since(const lib::App& app, std::string_view id) {
  const auto live = app.state<StrategyLiveManager>();
  if (!live) return;
  auto s = live->get(id);
  if (!s) return;
  if (!s->blind_since) s->blind_since = app.clock().wall_ms();
  live->put(id, std::move(*s));
}

void stop_strategy(const lib::App& app, std::string_view id) {
  const auto strategies = app.state<strategy::StrategyManager>();
  if (!strategies) return;
  auto bot = strategies->bot_snapshot(id);
  if (!bot) return;
  if (bot->run_state != strategy::RunState::Dead) bot->run_state = strategy::RunState::Stopped;
  // The row is written first because the next line moves the copy away.
  strategy::engine::persist_bot(app, *bot);
  strategies->upsert_bot(std::move(*bot));
}

}  // namespace velmora::bot::strategy_live
