/*
 * Carries out the strategy bot commands against the shared StrategyManager and enters them in the
 * dispatcher's table. Refusals are returned as short error texts, some with fields after a bar. A
 * new configuration passes validate_config, check_preset and stored_form on its way to a bot.
 * update, start and stop then work on a snapshot, persist it and only afterwards hand it back to
 * the manager. Risk limits are read from the application when a command runs, so a configuration
 * accepted earlier can still be refused at start.
 */
#include "bot/strategy/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "bot/manager.hpp"
#include "bot/strategy/budget_floor.hpp"
#include "bot/strategy/close_commands.hpp"
#include "bot/strategy/preview_checks.hpp"
#include "bot/strategy/read_commands.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/presets.hpp"
#include "bot/strategy/risk.hpp"
#include "exchange/manager.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "risk/risk.hpp"
#include "store/strategy/write.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy::commands {
namespace {

// Trimming is skipped for a name that is not valid UTF-8; such a name comes back byte for byte.
std::string trimmed(const std::string& name) {
  return text::is_valid_utf8(name) ? std::string(text::trim_ws(name)) : name;
}

// The configuration as a bot stores it: the name trimmed, the current schema.
StrategyConfig stored_form(StrategyConfig config) {
  config.name = trimmed(config.name);
  // Whatever version the caller sent is overwritten, so a bot carries the version this code
  // writes.
  config.schema_version = StrategyConfig::kSchemaVersion;
  return config;
}

// The capital of every open position of the signal bots, paper and live.
double positions_capital(const lib::App& app) {
  const auto bots = app.state<BotManager>();
  // Without a BotManager there is nothing to add up, and start_checks then weighs the balance
  // against strategy budgets alone.
  if (!bots) return 0.0;
  double sum = 0.0;
  for (const auto& p : bots->positions()) sum += p.capital;
  return sum;
}

}  // namespace

// False when the live state is missing or its callback was never set. The callback is tested
// before the call because an empty std::function throws when called. update refuses an edit while
// this is true.
bool live_engaged(const lib::App& app, std::string_view id) {
  const auto live = app.state<LiveStrategies>();
  return live && live->is_engaged && live->is_engaged(id);
}

// An empty result lets the start go on; a string is the error that start returns as it stands. A
// missing state or callback counts as an empty result.
std::optional<std::string> live_start_gate(const lib::App& app, std::string_view id) {
  const auto live = app.state<LiveStrategies>();
  return live && live->check_start ? live->check_start(id) : std::nullopt;
}

// As in live_engaged, no registered answer means false.
bool live_held_by_reset(const lib::App& app, std::string_view id) {
  const auto live = app.state<LiveStrategies>();
  return live && live->held_by_reset && live->held_by_reset(id);
}

// Hands out a reference to a mutex that the application's state owns, so that state must stay in
// place while a caller holds the lock. The fallback is static so that callers without the state
// still share one mutex.
std::mutex& creation_lock(const lib::App& app) {
  if (auto lock = app.state<CreationLock>()) return lock->mutex;
  // Only an application assembled without its states gets here.
  static CreationLock fallback;
  return fallback.mutex;
}

// Flooring keeps the offered amount from being larger than what is really left. With field
// "budget", allowed 249.9 and limit 1000.5 the text is budgetCapReached|budget|249|1000: the tie
// at 1000.5 goes to the even number under the default rounding mode.
std::string budget_cap_text(std::string_view field, double allowed, double limit) {
  return fmt::format("budgetCapReached|{}|{:.0f}|{:.0f}", field, std::nearbyint(std::floor(allowed)),
                     std::nearbyint(limit));
}

// A balance of 5000 with an effective cap of 40 percent gives 2000. The percentage depends on the
// manager's risk settings and on the current level, so two calls can give different results.
double budget_cap_quote(const lib::App& app, const StrategyManager& manager) {
  return risk_balance(app) * effective_cap_pct(manager.risk(), risk_limits(app).level) / 100.0;
}

std::uint8_t leverage_ceiling(const lib::App& app) { return risk_limits(app).max_leverage; }

// Builds the bot from values the caller has already read and registers nothing. The order of the
// checks decides which error is reported: validation first, then the bot count, then the budget.
// Only this bot's own budget is held against the cap here; the budgets of other bots come in with
// start_checks.
Result<StrategyBot> prepare_new_bot(const StrategyConfig& config, std::uint8_t ceiling, std::size_t count, double cap,
                                    std::int64_t now_ms) {
  if (auto valid = validate::validate_config(config, ceiling); !valid) return fail(valid.error().text());
  auto checked = check_preset(config);
  // count covers the bots already there: nine lets a tenth in, ten is refused.
  if (count >= kMaxBots) return fail("maxBots");
  // A negative cap is reported as zero allowed, while the limit field keeps the cap's own value.
  if (checked.budget > cap) return fail(budget_cap_text("budget", std::max(cap, 0.0), cap));
  StrategyBot bot;
  bot.id = ids::new_id("sb_");
  // checked is moved from here, so the budget below is read from the bot's own configuration.
  bot.config = stored_form(std::move(checked));
  bot.created_at = now_ms;
  bot.peak_equity = bot.config.budget;
  return bot;
}

// Uses the leverage ceiling in force now, so a configuration that passed when it was stored fails
// here once the ceiling has dropped below its leverage.
Status revalidate(const lib::App& app, const StrategyConfig& config) {
  if (auto valid = validate::validate_config(config, leverage_ceiling(app)); !valid) return fail(valid.error().text());
  return {};
}

// The settings update holds fixed while a cycle is open. Name, start, restart, drawdown, pause and
// breaker settings are left out and stay editable. Numbers compare exactly, so 1000 against
// 1000.01 is a change.
bool same_trading_terms(const StrategyConfig& a, const StrategyConfig& b) {
  return a.exchange_id == b.exchange_id && a.market == b.market && a.symbol == b.symbol && a.side == b.side &&
         a.budget == b.budget && a.leverage == b.leverage && a.params == b.params;
}

// An empty list means the symbols could not be had, not that the symbol is wrong, so it has its
// own error. The match is exact, including upper and lower case.
Status find_symbol(const std::vector<std::string>& symbols, const StrategyConfig& config) {
  if (symbols.empty()) return fail("symbolListUnavailable");
  if (std::ranges::find(symbols, config.symbol) == symbols.end()) return fail("symbolUnknown|symbol");
  return {};
}

// A missing ExchangeManager gives an empty list and so ends as symbolListUnavailable.
Status symbol_list(const lib::App& app, const StrategyConfig& config) {
  const auto exchanges = app.state<exchange::ExchangeManager>();
  const auto symbols = exchanges ? exchanges->symbols(config.exchange_id, config.market == MarketKind::Futures)
                                 : std::vector<std::string>{};
  return find_symbol(symbols, config);
}

// The bot's own id is left out so that starting it again does not collide with itself. A bot that
// was stopped still blocks the symbol while its cycle is open. The exchange is not part of the
// comparison.
bool symbol_busy(const StrategyManager& manager, const std::vector<StrategyBot>& bots, std::string_view id,
                 std::string_view symbol, MarketKind market, Side side) {
  return std::ranges::any_of(bots, [&](const StrategyBot& b) {
    return b.id != id && b.config.symbol == symbol && b.config.market == market && b.config.side == side &&
           (is_active(b.run_state) || manager.has_open_cycle(b.id));
  });
}

// With a balance of 10000 and a cap of 50 percent the cap is 5000. If others reserve 4000, a
// budget of 1500 fails and the message offers 1000. If others reserve 3000, a budget of 2000 meets
// the cap exactly and passes, but 6000 in signal bot positions then makes 11000 against 10000, so
// the second check fails and again offers 1000.
Status start_checks(const lib::App& app, const StrategyManager& manager, const StrategyBot& bot) {
  const double positions = positions_capital(app);
  const double budget = bot.config.budget;
  const double others = manager.reserved_budget(bot.id);
  const double balance = risk_balance(app);
  const double cap = effective_cap_pct(manager.risk(), risk_limits(app).level) * balance / 100.0;
  if (budget + others > cap) return fail(budget_cap_text("", std::max(cap - others, 0.0), cap));
  if (balance < budget + others + positions)
    return fail(budget_cap_text("", std::max(balance - (positions + others), 0.0), balance));
  return {};
}

// An id that is not in the list is dropped too. Name, exchange and budget may differ freely, and
// so may the symbol unless the preset's universe is BTC only. Losing the id is not an error; the
// rest of the configuration comes back unchanged.
StrategyConfig check_preset(StrategyConfig config) {
  if (!config.preset_id) return config;
  const auto list = presets::all();
  const auto it = std::ranges::find(list, *config.preset_id, &presets::StrategyPreset::id);
  // The operators compare numbers as floats (a NaN never matches) and optional members by presence first.
  const bool same = it != list.end() && config.params == it->config.params && config.market == it->config.market &&
                    config.side == it->config.side && config.leverage == it->config.leverage &&
                    config.max_drawdown_pct == it->config.max_drawdown_pct &&
                    config.pause_on_btc_break == it->config.pause_on_btc_break &&
                    config.pause_in_btc_downtrend == it->config.pause_in_btc_downtrend &&
                    config.portfolio_breaker == it->config.portfolio_breaker && config.start == it->config.start &&
                    config.restart == it->config.restart &&
                    (it->universe.rule != presets::kBtcOnly || config.symbol == "BTCUSDT");
  if (!same) config.preset_id.reset();
  return config;
}

// Counts, checks and registers under one lock. The symbol list is asked for only after the local
// checks have passed, so a refused configuration causes no lookup.
Result<StrategyBotView> create(const lib::App& app, StrategyManager& manager, const StrategyConfig& config) {
  const auto now = static_cast<std::int64_t>(app.clock().wall_ms());
  const auto ceiling = leverage_ceiling(app);
  // Without it two creates at nine bots would both pass the count and leave eleven.
  std::lock_guard creating(creation_lock(app));
  const std::size_t count = manager.list_bots().size();
  const double cap = budget_cap_quote(app, manager);
  auto bot = prepare_new_bot(config, ceiling, count, cap, now);
  if (!bot) return std::unexpected(bot.error());
  if (auto listed = symbol_list(app, bot->config); !listed) return std::unexpected(listed.error());
  auto id = store::strategy::register_bot(app, manager, std::move(*bot), now);
  if (!id) return std::unexpected(id.error());
  return view_or_unknown(manager, *id);
}

// Replaces the whole configuration. An open cycle locks all trading terms, whatever the run state;
// an active bot without one locks only symbol, market and side; otherwise everything may change.
Result<StrategyBotView> update(const lib::App& app, StrategyManager& manager, std::string_view id,
                               const StrategyConfig& config) {
  std::lock_guard op(manager.op_lock());
  auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  if (live_engaged(app, id)) return fail("liveEditLocked");
  if (auto valid = revalidate(app, config); !valid) return std::unexpected(valid.error());
  const auto next = stored_form(check_preset(config));
  const auto& old = bot->config;
  const bool moves = next.symbol != old.symbol || next.market != old.market;
  if (manager.has_open_cycle(id)) {
    if (!same_trading_terms(old, next)) return fail("cycleOpenLocked");
  } else if (is_active(bot->run_state) && (moves || next.side != old.side)) {
    return fail("stopFirst");
  }
  const double cap_pct = effective_cap_pct(manager.risk(), risk_limits(app).level);
  if (auto within =
          validate::check_budget_cap(manager, id, next.budget, risk_balance(app), cap_pct, positions_capital(app));
      !within)
    return std::unexpected(within.error());
  // With symbol and market unchanged the lookup is skipped, so a rename or a new budget goes
  // through even when no symbol list is available.
  if (moves)
    if (auto listed = symbol_list(app, next); !listed) return std::unexpected(listed.error());

  // Once a cycle is done the peak moves with the budget, which keeps earlier gains in it: a peak
  // of 1200 at budget 1000 becomes 1700 at budget 1500. Before that the peak is simply the new
  // budget.
  if (!(next.budget == old.budget))
    bot->peak_equity = bot->cycles_done != 0 ? bot->peak_equity + (next.budget - old.budget) : next.budget;
  // old refers into bot, so this comparison has to come before the assignment below, after which
  // old and next are equal.
  const bool breaker_changed = next.portfolio_breaker != old.portfolio_breaker;
  bot->config = next;
  if (breaker_changed) {
    // A bot joining the portfolio breaker shifts the peak by its profit or loss, one leaving by
    // the negative: a pnl of 50 gives 50 or -50. The figure is taken while the manager still holds
    // the old configuration.
    const double pnl = manager.bot_pnl(id);
    manager.shift_portfolio_peak(next.portfolio_breaker ? pnl : -pnl);
    engine::persist_portfolio_state(app, manager);
  }
  engine::persist_bot(app, *bot);
  manager.upsert_bot(*bot);
  return view_or_unknown(manager, id);
}

// Dead is the only run state refused. A tripped portfolio breaker holds back only the bots that
// take part in it. The stored configuration is validated again because the limits may have changed
// since it was saved.
Result<StrategyBotView> start(lib::App& app, StrategyManager& manager, std::string_view id) {
  std::lock_guard op(manager.op_lock());
  auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  if (bot->run_state == RunState::Dead) return fail("botDead");
  if (bot->config.portfolio_breaker && manager.is_portfolio_tripped()) return fail("portfolioDdTripped");
  if (auto gate = live_start_gate(app, id)) return fail(std::move(*gate));
  if (auto readable = risk::ensure_config_readable(app); !readable) return std::unexpected(readable.error());
  if (auto valid = revalidate(app, bot->config); !valid) return std::unexpected(valid.error());
  const auto& c = bot->config;
  if (symbol_busy(manager, manager.list_bots(), id, c.symbol, c.market, c.side)) return fail("symbolBusy");
  if (auto within = start_checks(app, manager, *bot); !within) return std::unexpected(within.error());

  // From here on no check can fail. The decision time is set to now so that a later time left from
  // an earlier run cannot delay the bot, and the chain count and start trigger are cleared so that
  // this run begins afresh.
  bot->run_state = RunState::Armed;
  bot->runtime.next_decision_ms = app.clock().wall_ms();
  bot->runtime.chain_cycles = 0;
  bot->runtime.start_triggered = false;
  engine::persist_bot(app, *bot);
  manager.upsert_bot(*bot);
  manager.clear_last_note(id);
  // The strategy engine is stepped from the bot engine's loop.
  if (auto bots = app.state<BotManager>()) bots->ensure_engine(app);
  return view_or_unknown(manager, id);
}

// Sets only the run state; nothing here closes an open cycle. A dead bot stays dead, since turning
// it into Stopped would let start accept it, and the command still answers with its view.
Result<StrategyBotView> stop(const lib::App& app, StrategyManager& manager, std::string_view id) {
  std::lock_guard op(manager.op_lock());
  auto bot = manager.bot_snapshot(id);
  if (!bot) return fail("botUnknown");
  if (bot->run_state != RunState::Dead) bot->run_state = RunState::Stopped;
  engine::persist_bot(app, *bot);
  manager.upsert_bot(*bot);
  return view_or_unknown(manager, id);
}

// A refused configuration is reported inside the reply, not as a failed command. The minimum
// budget and the estimate are filled in even when validation fails. The validate:: prefix still
// finds the namespace, because lookup before :: ignores functions such as this one.
ValidationReply validate(const lib::App& app, const StrategyConfig& config) {
  ValidationReply r;
  auto valid = validate::validate_config(config, leverage_ceiling(app));
  r.ok = valid.has_value();
  if (!valid) r.error = valid.error();
  r.min_budget = presets::min_budget_of(config);
  r.sl_estimate = validate::dca_sl_estimate(config, std::nullopt);
  return r;
}

// Takes exchange and symbol as given, without a check. preset_id stays empty even for DCA, whose
// params are copied from a preset.
StrategyConfig default_config(bool grid, std::string exchange_id, std::string symbol) {
  StrategyConfig c;
  c.schema_version = StrategyConfig::kSchemaVersion;
  c.name = grid ? "Grid" : "DCA";
  c.exchange_id = std::move(exchange_id);
  c.market = MarketKind::Futures;
  c.symbol = std::move(symbol);
  c.side = grid ? Side::Neutral : Side::Long;
  c.budget = 1000.0;
  c.leverage = 1;
  c.start = StartImmediately{};
  c.restart = RestartPolicy{};
  c.max_drawdown_pct = 25.0;
  c.pause_on_btc_break = true;
  c.pause_in_btc_downtrend = false;
  c.portfolio_breaker = true;
  if (grid) {
    GridParams g;
    // Eight percent either way: a cycle opened at a price of 100 spans 92 to 108.
    g.range = RelativeRange{8.0, 8.0};
    g.n_grids = 16;
    g.spacing = GridSpacing::Geom;
    g.stop_out_pct = 3.0;
    g.trailing_up = false;
    c.params = g;
  } else {
    // Relies on kClassicId being in the list, as the entry found is read directly. The named
    // variable keeps the list alive while the iterator is in use.
    const auto list = presets::all();
    c.params =
        std::ranges::find(list, std::string_view(presets::kClassicId), &presets::StrategyPreset::id)->config.params;
  }
  return c;
}

// Each entry pairs a lambda with the sources of its arguments, which must stand in the order of
// the lambda's parameters. The quoted names are what callers send, so changing one breaks them.
void register_commands(lib::Dispatcher& t) {
  using lib::App;
  using lib::app_handle;
  using lib::arg;
  using lib::command;
  using lib::managed;
  using lib::Run;
  using Manager = std::shared_ptr<StrategyManager>;
  const auto strategy = [] { return managed<StrategyManager>("strategy"); };

  t.add(command(
      "strategy_create", Run::task,
      [](App& app, const Manager& m, const StrategyConfig& config) { return create(app, *m, config); }, app_handle(),
      strategy(), arg<StrategyConfig>("config")));
  t.add(command(
      "strategy_update", Run::task,
      [](App& app, const Manager& m, const std::string& id, const StrategyConfig& config) {
        return update(app, *m, id, config);
      },
      app_handle(), strategy(), arg<std::string>("id"), arg<StrategyConfig>("config")));
  t.add(command(
      "strategy_start", Run::task, [](App& app, const Manager& m, const std::string& id) { return start(app, *m, id); },
      app_handle(), strategy(), arg<std::string>("id")));
  t.add(command(
      "strategy_stop", Run::task, [](App& app, const Manager& m, const std::string& id) { return stop(app, *m, id); },
      app_handle(), strategy(), arg<std::string>("id")));
  t.add(command(
      "strategy_validate", Run::at_once, [](App& app, const StrategyConfig& config) { return validate(app, config); },
      app_handle(), arg<StrategyConfig>("config")));
  // Any kind other than Grid gets the DCA default.
  t.add(command(
      "strategy_default", Run::at_once,
      [](StrategyKind kind, const std::string& exchange_id, const std::string& symbol) {
        return default_config(kind == StrategyKind::Grid, exchange_id, symbol);
      },
      arg<StrategyKind>("kind"), arg<std::string>("exchangeId"), arg<std::string>("symbol")));
  t.add(command("strategy_presets", Run::at_once, [] { return presets::served(); }));
  // An omitted limit reaches risk_set as an empty optional, distinct from zero. An omitted rearm
  // counts as false, so rearming has to be asked for.
  t.add(command(
      "strategy_risk_set", Run::task,
      [](App& app, const Manager& m, std::optional<double> dd, std::optional<double> cap, std::optional<bool> rearm) {
        return risk_set(app, *m, dd, cap, rearm.value_or(false));
      },
      app_handle(), strategy(), arg<std::optional<double>>("portfolioDdPct"),
      arg<std::optional<double>>("budgetCapPct"), arg<std::optional<bool>>("rearm")));
  t.add(command(
      "strategy_risk_get", Run::at_once, [](App& app, const Manager& m) { return risk_view(app, *m); }, app_handle(),
      strategy()));
  register_close_commands(t);
  register_read_commands(t);
  // lastPrice and botId may be left out; preview then receives empty optionals.
  t.add(command(
      "strategy_preview", Run::task,
      [](App& app, const StrategyConfig& config, std::optional<double> last_price,
         const std::optional<std::string>& bot_id) { return preview(app, config, last_price, bot_id); },
      app_handle(), arg<StrategyConfig>("config"), arg<std::optional<double>>("lastPrice"),
      arg<std::optional<std::string>>("botId")));
  t.add(command(
      "strategy_budget_floor", Run::task,
      [](App& app, const StrategyConfig& config) { return budget_floor(app, config); }, app_handle(),
      arg<StrategyConfig>("config")));
}

}  // namespace velmora::bot::strategy::commands
