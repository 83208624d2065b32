/*
 * Carries out the commands that create, arm, enable, disable and report live strategies. Creating,
 * arming and switching hold the manager's op lock from their first read to their last write, so
 * these steps can't interleave. A change follows one path: take a LiveState out of the live
 * manager, edit that copy, put it back, then persist. Checks come before the first change, so a
 * refusal from them leaves the stored state as it was. The two key-reset functions place and
 * release a hold that bars trading after the vault's keys were replaced.
 */
#include "bot/strategy_live/commands.hpp"

#include <cmath>
#include <mutex>

#include "bot/manager.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/engine/close.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "risk/risk.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/write.hpp"
#include "util/text.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::strategy_live {

namespace {

using strategy::RunState;
using strategy::StrategyManager;

// An empty name is treated like an absent one, the same default that terms_for uses, so the terms
// shown and the venue checked agree.
std::string venue_or_binance(const std::optional<std::string>& venue) {
  return venue && !venue->empty() ? *venue : std::string("binance");
}

std::shared_ptr<StrategyLiveManager> live_of(const lib::App& app) { return app.state<StrategyLiveManager>(); }

// The symbol a note names: the strategy's, else the state's.
std::string note_symbol(const StrategyManager& manager, std::string_view id, const LiveState& state) {
  if (auto bot = manager.bot_snapshot(id)) return bot->config.symbol;
  return state.symbol.value_or(std::string());
}

}  // namespace

// Makes no exchange request: quantity, entry, profit and stop are the values last stored in the
// state, and last_sync_ms tells how old they are. No live manager gives an empty list, not an
// error.
std::vector<LiveStatusRow> current_status(const lib::App& app) {
  std::vector<LiveStatusRow> rows;
  const auto live = live_of(app);
  if (!live) return rows;
  for (const auto& [id, s] : live->snapshot()) {
    const auto fills = store::live_fills::bot_summary(app, id);
    LiveStatusRow r;
    r.bot_id = id;
    r.enabled = s.enabled;
    r.halted = s.halted;
    r.real_qty = s.last_real_qty;
    r.entry_price = s.last_entry_price;
    r.unrealized_usdt = s.last_unrealized;
    r.stop_price = s.stop_px;
    r.last_sync_ms = s.last_sync_ms;
    // Without a summary the row keeps its default totals and is still listed.
    if (fills) {
      r.realized_gross_usdt = fills->realized_quote;
      r.fees_est_usdt = fills->fees_quote;
      r.fills = fills->fills;
    }
    r.pilot_cycles_left = s.pilot_cycles_left;
    r.cycle_factor = s.cycle_factor > 0.0 ? s.cycle_factor : 1.0;
    r.venue = venue_of(s);
    // An arm left on a state that is not enabled is not reported.
    r.armed = s.enabled && live->is_armed(id);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Registers the bot only after every check has passed, then stores its live state, armed. A
// refusal at any step before that leaves neither a bot nor a live state behind.
Result<strategy::StrategyBotView> create_live(lib::App& app, StrategyManager& manager,
                                              const strategy::StrategyConfig& config, std::string_view confirmation,
                                              const std::optional<std::string>& venue_arg,
                                              std::optional<double> at_risk_usdt) {
  const std::string venue = venue_or_binance(venue_arg);
  // The op lock is taken outside the creation lock; code needing both has to keep that order or
  // two callers can deadlock.
  std::lock_guard op(manager.op_lock());
  const auto now = static_cast<std::int64_t>(app.clock().wall_ms());
  const auto ceiling = strategy::commands::leverage_ceiling(app);
  std::string id;
  {
    // Counted and stored under the creation lock, so a paper create in between cannot pass the count too.
    std::lock_guard creating(strategy::commands::creation_lock(app));
    // Gives the bot its id before it is stored, which check_enable needs below. The count and the
    // budget cap are read inside the lock for the same reason.
    auto bot = strategy::commands::prepare_new_bot(config, ceiling, manager.list_bots().size(),
                                                   strategy::commands::budget_cap_quote(app, manager), now);
    if (!bot) return std::unexpected(bot.error());
    if (auto listed = strategy::commands::symbol_list(app, bot->config); !listed)
      return std::unexpected(listed.error());
    // The exchange requests in here run with both locks held, so other creations wait for them.
    if (auto ok = check_enable(at_risk_usdt, app, bot->id, bot->config, venue, confirmation); !ok)
      return std::unexpected(ok.error());
    // Copied now because the bot is moved away in the next statement.
    const std::string symbol = bot->config.symbol;
    auto saved = store::strategy::register_bot(app, manager, std::move(*bot), now);
    if (!saved) return std::unexpected(saved.error());
    id = *saved;
    if (const auto live = live_of(app)) {
      // Starts from an empty state, so no reading or exposure time of another strategy can be
      // carried in.
      live->put(id, new_state(empty_state(), symbol, venue));
      live->arm(id);
    }
  }
  persist_states(app);
  if (auto bots = app.state<BotManager>()) bots->ensure_engine(app);
  return strategy::commands::view_or_unknown(manager, id);
}

// Runs the local part of check_enable again, with the typed word and the amount, but asks the
// exchange nothing. It suits a strategy that is already enabled and perhaps holding a position,
// which check_enable would refuse as not idle.
Result<std::vector<LiveStatusRow>> arm_live(const lib::App& app, StrategyManager& manager, std::string_view id,
                                            std::string_view confirmation, std::optional<double> at_risk_usdt) {
  std::lock_guard op(manager.op_lock());
  const auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  const auto live = live_of(app);
  const auto state = live ? live->get(id) : std::nullopt;
  if (!state || !state->enabled) return fail("botNotLive");
  if (blocked_by_key_reset(app, id)) return fail(kKeyReplacedHeld);
  const bool sandbox = exchange::venue::sandbox_enabled();
  // The venue comes from the stored state and the caller can't choose another; the position and
  // stop of this strategy rest there.
  const std::string venue = venue_of(*state);
  if (auto v = check_venue_and_confirmation(bot->config, venue, confirmation, sandbox); !v)
    return std::unexpected(v.error());
  if (auto r = risk::ensure_config_readable(app); !r) return std::unexpected(r.error());
  {
    const auto credential = venue_credential(app, venue);
    if (!credential) return fail("liveNeedsTradeKey");
    if (credential->permission != vault::KeyPermission::TradeOnly) return fail("liveNeedsVerifiedKey");
  }
  if (auto c = confirm_terms(terms_from_strategy(bot->config, venue), at_risk_usdt); !c)
    return std::unexpected(c.error());
  // No LiveState changes here, so unlike the other commands this one persists nothing.
  live->arm(id);
  return current_status(app);
}

// Only the count of remaining pilot cycles changes; halt, arm and readings stay. It needs a live
// state but not an enabled one.
Result<std::vector<LiveStatusRow>> end_pilot(const lib::App& app, std::string_view id) {
  const auto live = live_of(app);
  auto state = live ? live->get(id) : std::nullopt;
  if (!state) return fail("botUnknown");
  state->pilot_cycles_left = 0;
  live->put(id, std::move(*state));
  persist_states(app);
  return current_status(app);
}

// Ends the book side of a strategy held after a key reset and switches live mode off. It tests
// neither the hold nor the typed word itself: set_live does both first and holds the op lock
// during the call.
Status key_reset_book_close(const lib::App& app, std::string_view id) {
  const auto live = live_of(app);
  const auto manager = app.state<StrategyManager>();
  auto state = live ? live->get(id) : std::nullopt;
  if (!state || !manager) return fail("botNotLive");
  if (manager->has_open_cycle(id)) {
    auto closed = strategy::engine::close_cycle_now(app, *manager, id, strategy::ExitReason::KeyResetBookClose, false);
    if (!closed) return std::unexpected(closed.error());
    // The close can report success and still leave the cycle open. The live state is untouched up
    // to here, so the command can simply be repeated.
    if (manager->has_open_cycle(id)) return fail("priceUnavailable");
  }
  // Looked up before the state is moved into the manager, because the note at the end still needs
  // it.
  const std::string symbol = note_symbol(*manager, id, *state);
  live->disarm(id);
  LiveState& s = *state;
  s.enabled = false;
  s.pending_check = false;
  s.unprotected = false;
  // This block clears each member that blocked_by_key_reset reads. One left set could keep the
  // strategy blocked, and with no exposure time an exposure counts as older than the reset.
  s.synced_qty = 0.0;
  s.last_real_qty = 0.0;
  s.last_entry_price = 0.0;
  s.last_unrealized = 0.0;
  s.stop_algo_id.reset();
  s.stop_px.reset();
  s.halted.reset();
  s.closed_seq.reset();
  s.blind_since.reset();
  s.exposure_since_ms.reset();
  live->put(id, std::move(s));
  persist_states(app);
  // Comes after the cleared state is stored, so whatever the stop reads there is already switched
  // off.
  stop_strategy(app, id);
  manager->push_note(id, symbol, "liveKeyResetBookClosed", std::nullopt, app.clock().wall_ms());
  return {};
}

// Marks the strategy as held, disarms it and stops the bot, leaving position readings and stop id
// in place for the later book close.
void hold_on_key_replaced(const lib::App& app, StrategyLiveManager& live, StrategyManager& manager,
                          std::string_view id) {
  auto state = live.get(id);
  // A second call for a strategy already held returns here, so the note is pushed once per hold.
  if (!state || state->halted == kKeyReplacedHeld) return;
  state->halted = kKeyReplacedHeld;
  const std::string symbol = note_symbol(manager, id, *state);
  live.disarm(id);
  live.put(id, std::move(*state));
  persist_states(app);
  if (auto bot = manager.bot_snapshot(id)) {
    // A dead bot stays dead; turning it into a stopped one would lose that final state.
    if (bot->run_state != RunState::Dead) bot->run_state = RunState::Stopped;
    // Persisted first, since the next statement moves the bot away.
    strategy::engine::persist_bot(app, *bot);
    manager.upsert_bot(std::move(*bot));
  }
  manager.push_note(id, symbol, kKeyReplacedHeld, std::nullopt, app.clock().wall_ms());
}

// Handles three cases in turn: a strategy blocked by a key reset, switching on and switching off.
// The venue argument matters only for switching on.
Result<std::vector<LiveStatusRow>> set_live(lib::App& app, StrategyManager& manager, std::string_view id,
                                            bool enabled, std::string_view confirmation,
                                            const std::optional<std::string>& venue_arg,
                                            std::optional<double> at_risk_usdt) {
  const std::string venue = venue_or_binance(venue_arg);
  std::lock_guard op(manager.op_lock());
  const auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  const auto live = live_of(app);
  if (!live) return fail("botUnknown");
  // A strategy that was never live gets an empty state, so the tests below need no separate case
  // for it.
  const LiveState prior = live->get(id).value_or(empty_state());

  // Tested before either direction. Switching on is refused outright; switching off becomes a book
  // close and asks for the word CLOSE, because it gives up tracking of the position.
  if (blocked_by_key_reset(app, id)) {
    if (enabled) return fail(kKeyReplacedHeld);
    if (text::trim_ws(confirmation) != "CLOSE") return fail("keyResetCloseConfirm");
    if (auto closed = key_reset_book_close(app, id); !closed) return std::unexpected(closed.error());
    return current_status(app);
  }

  if (enabled) {
    if (auto ok = check_enable(at_risk_usdt, app, id, bot->config, venue, confirmation); !ok)
      return std::unexpected(ok.error());
    // Passing the prior state keeps its last readings and exposure time, which an empty state
    // would lose.
    live->put(id, new_state(prior, bot->config.symbol, venue));
    live->arm(id);
    persist_states(app);
    if (auto bots = app.state<BotManager>()) bots->ensure_engine(app);
    return current_status(app);
  }

  // Either figure is enough to refuse: the quantity the strategy believes it holds or the one last
  // read from the exchange.
  if (nonzero(prior.synced_qty) || nonzero(prior.last_real_qty)) return fail("liveCloseFirst");
  // A cycle opened on paper does not hinder switching off; only one run while enabled does.
  if (prior.enabled && manager.has_open_cycle(id)) return fail("liveCloseFirst");
  // The stop has to go before its id is cleared below, or an order would stay on the exchange that
  // no state refers to.
  if (prior.stop_algo_id) {
    // The stored venue decides where the stop rests, whatever venue the call names.
    auto credential = require_trade_key(venue_credential(app, venue_of(prior)));
    if (!credential) return std::unexpected(credential.error());
    const auto ex = app.state<exchange::ExchangeManager>();
    if (!ex) return fail("liveExchangeCheckFailed");
    const auto cancelled = exchange::orders::cancel_protective(*ex, *credential, bot->config.symbol, *prior.stop_algo_id);
    // A stop the exchange still lists stays with the state; turning live off waits for its cancel.
    if (!cancelled) return fail("liveExchangeCheckFailed");
  }
  // Reached only with no recorded quantity and no stop left. The copy keeps everything not reset
  // here, such as the pilot count and the exposure time.
  live->disarm(id);
  LiveState off = prior;
  off.enabled = false;
  off.stop_algo_id.reset();
  off.stop_px.reset();
  off.halted.reset();
  live->put(id, std::move(off));
  persist_states(app);
  return current_status(app);
}

// Binds each command name to its function. The three that take the op lock run as Run::task, the
// other three as Run::at_once.
void register_commands(lib::Dispatcher& t) {
  using lib::App;
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::managed;
  using lib::Run;
  using Manager = std::shared_ptr<StrategyManager>;
  using OptText = std::optional<std::string>;
  using OptNumber = std::optional<double>;
  // Called once for each command that needs the manager, which the handler then receives as a
  // shared pointer.
  const auto strategy = [] { return managed<StrategyManager>("strategy"); };

  // The entries after each lambda supply its parameters in the same order, so both lists have to
  // change together.
  t.add(command(
      "strategy_live_terms", Run::at_once,
      [](const strategy::StrategyConfig& config, const OptText& venue) { return terms_for(config, venue); },
      arg<strategy::StrategyConfig>("config"), arg<OptText>("venue")));
  t.add(command(
      "strategy_create_live", Run::task,
      [](App& app, const Manager& m, const strategy::StrategyConfig& config, const std::string& confirmation,
         const OptText& venue, OptNumber at_risk) { return create_live(app, *m, config, confirmation, venue, at_risk); },
      app_handle(), strategy(), arg<strategy::StrategyConfig>("config"), arg<std::string>("confirmation"),
      arg<OptText>("venue"), arg<OptNumber>("atRiskUsdt")));
  t.add(command(
      "strategy_arm_live", Run::task,
      [](App& app, const Manager& m, const std::string& id, const std::string& confirmation, OptNumber at_risk) {
        return arm_live(app, *m, id, confirmation, at_risk);
      },
      app_handle(), strategy(), arg<std::string>("id"), arg<std::string>("confirmation"),
      arg<OptNumber>("atRiskUsdt")));
  t.add(command(
      "strategy_end_pilot", Run::at_once, [](App& app, const std::string& id) { return end_pilot(app, id); },
      app_handle(), arg<std::string>("id")));
  t.add(command(
      "strategy_live_status", Run::at_once, [](App& app) { return current_status(app); }, app_handle()));
  t.add(command(
      "strategy_set_live", Run::task,
      [](App& app, const Manager& m, const std::string& id, bool enabled, const std::string& confirmation,
         const OptText& venue, OptNumber at_risk) {
        return set_live(app, *m, id, enabled, confirmation, venue, at_risk);
      },
      app_handle(), strategy(), arg<std::string>("id"), arg<bool>("enabled"), arg<std::string>("confirmation"),
      arg<OptText>("venue"), arg<OptNumber>("atRiskUsdt")));
}

}  // namespace velmora::bot::strategy_live
