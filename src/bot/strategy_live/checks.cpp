/*
 * Decides whether a strategy may trade live and with which terms, answering with refusal codes
 * that callers pass on. check_enable is the full gate for turning live mode on; arming reuses its
 * parts without the exchange requests, and check_start is the gate for later starts. Once the gate
 * has passed, new_state gives the record that the caller stores. The checks read managers
 * registered on the App, and the first refusal ends the run, so their order decides which code the
 * user sees.
 */
#include "bot/strategy_live/checks.hpp"

#include <cmath>

#include "bot/engine/vault_reset.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/validate.hpp"
#include "bot/strategy_live/confirm.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/venue.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "util/text.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::strategy_live {

namespace {

// Works on the scaled value: 0.125 becomes 12.5, then 13, then 0.13.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

// The notional is rounded from the unrounded budget, not from the rounded margin: a budget of
// 10.004 at leverage 5 gives a margin of 10.00 and a notional of 50.02. A leverage of 0 counts as
// 1, which keeps the notional from becoming 0.
LiveTerms terms_from_strategy(const strategy::StrategyConfig& config, std::string_view venue) {
  const std::uint8_t lev = config.leverage == 0 ? 1 : config.leverage;
  LiveTerms t;
  t.venue = std::string(venue);
  t.margin_at_risk_usdt = cents(config.budget);
  t.max_notional_usdt = cents(static_cast<double>(lev) * config.budget);
  t.max_position_margin_usdt = t.margin_at_risk_usdt;
  t.leverage = lev;
  t.positions = 1;
  // Has to agree with the pilot_cycles_left that new_state sets, since these are the terms the
  // user confirms.
  t.pilot_count = 3;
  t.pilot_notional_usdt = 100.0;
  return t;
}

LiveTerms terms_for(const strategy::StrategyConfig& config, const std::optional<std::string>& venue) {
  return terms_from_strategy(config, venue && !venue->empty() ? *venue : std::string("binance"));
}

Status confirm_terms(const LiveTerms& terms, std::optional<double> at_risk_usdt) {
  return confirm_at_risk(terms, at_risk_usdt, AmountForm::Shortest);
}

Status check_venue_and_confirmation(const strategy::StrategyConfig& config, std::string_view venue,
                                    std::string_view confirmation, bool sandbox) {
  const bool known = venue == "binance" || exchange::venue::multi::is_supported(venue);
  // The strategy itself must be set up for binance futures even when its orders are to go to
  // another supported venue; the two names are tested separately.
  if (config.exchange_id != "binance" || config.market != strategy::MarketKind::Futures || !known)
    return fail("liveFuturesBinanceOnly");
  if (auto v = exchange::venue::check_live_venue(venue, sandbox); !v) return v;
  // Surrounding blanks are accepted but case counts: " LIVE " passes, "live" does not.
  if (text::trim_ws(confirmation) != "LIVE") return fail("liveConfirmRequired|LIVE");
  return {};
}

bool has_stop(const strategy::StrategyConfig& config) {
  // An absent, zero, negative or NaN percentage is no stop.
  const auto above0 = [](const std::optional<double>& v) { return v && *v > 0.0; };
  // The drawdown stop serves either kind of strategy, so it is tested before the parameters are
  // told apart.
  if (above0(config.max_drawdown_pct)) return true;
  if (const auto* dca = std::get_if<strategy::DcaParams>(&config.params)) return above0(dca->sl_pct);
  if (const auto* grid = std::get_if<strategy::GridParams>(&config.params)) return above0(grid->stop_out_pct);
  return false;
}

// Turns an absent credential into the refusal code. It does not look at the permission.
Result<vault::ExchangeCredential> require_trade_key(std::optional<vault::ExchangeCredential> credential) {
  if (!credential) return fail("liveNeedsTradeKey");
  return std::move(*credential);
}

// With no vault registered the answer is the same as for a vault without this credential, so
// callers have one case to handle.
std::optional<vault::ExchangeCredential> venue_credential(const lib::App& app, std::string_view venue) {
  const auto vault = app.state<vault::VaultManager>();
  return vault ? vault->credential(venue) : std::nullopt;
}

// Expects a configuration that has passed validate_config, because min_order_notional relies on
// it. The id need not be registered yet: create_live asks before it stores the bot.
Status check_enable(std::optional<double> at_risk_usdt, const lib::App& app, std::string_view id,
                    const strategy::StrategyConfig& config, std::string_view venue, std::string_view confirmation) {
  const bool sandbox = exchange::venue::sandbox_enabled();
  if (auto v = check_venue_and_confirmation(config, venue, confirmation, sandbox); !v) return v;
  if (auto r = risk::ensure_config_readable(app); !r) return r;
  {
    // This copy of the credential lives only to the end of the block; it is fetched again just
    // before the requests.
    const auto credential = venue_credential(app, venue);
    if (!credential) return fail("liveNeedsTradeKey");
    if (credential->permission != vault::KeyPermission::TradeOnly) return fail("liveNeedsVerifiedKey");
  }
  if (auto c = confirm_terms(terms_from_strategy(config, venue), at_risk_usdt); !c) return c;
  const auto strategies = app.state<strategy::StrategyManager>();
  // An open cycle was begun on paper, so its position has no counterpart on the exchange.
  if (strategies && strategies->has_open_cycle(id)) return fail("liveNeedsIdleBot");
  if (!has_stop(config)) return fail("liveNeedsStop");

  if (const auto live = app.state<StrategyLiveManager>(); live && strategies)
    for (const auto& other : live->enabled_ids()) {
      // Without this skip a strategy that is already enabled would find its own symbol busy.
      if (other == id) continue;
      const auto bot = strategies->bot_snapshot(other);
      if (bot && bot->config.symbol == config.symbol) return fail("liveSymbolBusy");
    }
  // Live positions of the other bot manager count too, as they would share the symbol with this
  // strategy on the account.
  if (const auto bots = app.state<BotManager>())
    for (const auto& p : bots->positions())
      if (p.live && p.symbol == config.symbol) return fail("liveSymbolBusy");

  // The vault may have been locked while the local checks ran.
  auto credential = require_trade_key(venue_credential(app, venue));
  if (!credential) return std::unexpected(credential.error());
  const auto ex = app.state<exchange::ExchangeManager>();
  if (!ex) return fail("liveExchangeCheckFailed");
  const auto rules = exchange::orders::symbol_rules(*ex, *credential, config.symbol);
  if (!rules) return fail("liveExchangeCheckFailed");
  if (!rules->trading) return fail("liveSymbolNotTrading");
  // Equality passes: a minimum of 100 accepts a smallest order of 100 and refuses one of 60. The
  // minimum is appended so that the message can show it.
  if (rules->min_notional > strategy::validate::min_order_notional(config))
    return fail("liveOrderBelowMinNotional|" + text::shortest_decimal(rules->min_notional));
  const auto account = exchange::orders::account_snapshot(*ex, *credential);
  if (!account) return fail("liveExchangeCheckFailed");
  for (const auto& p : account->positions)
    if (p.symbol == config.symbol) {
      if (p.position_amt != 0.0) return fail("liveSymbolBusy");
      break;
    }
  return {};
}

// No live state, or one that is not enabled, means no objection: the strategy may then start on
// paper. The remaining tests run from a halt, which needs a decision by the user, down to a
// missing arm.
std::optional<std::string> check_start(const lib::App& app, std::string_view id) {
  const auto live = app.state<StrategyLiveManager>();
  const auto state = live ? live->get(id) : std::nullopt;
  if (!state) return std::nullopt;
  const std::string venue = venue_of(*state);
  // Read ahead of the enabled test, so the lookup counts as vault activity for a state that is
  // switched off too.
  const bool has_credential = venue_credential(app, venue).has_value();
  if (!state->enabled) return std::nullopt;
  if (state->halted) return "liveHaltedStart";
  if (!exchange::venue::is_live_venue(venue)) return "liveVenueNotDryRun";
  if (!has_credential) return "liveVaultLocked";
  if (!live->is_armed(id)) return "liveArmRequired";
  return std::nullopt;
}

bool blocked_by_key_reset(const LiveState& s, std::uint64_t reset_at) {
  // A state already held stays blocked even with no exposure left and whatever the reset time.
  if (s.halted == kKeyReplacedHeld) return true;
  const bool exposed = nonzero(s.synced_qty) || nonzero(s.last_real_qty) || s.stop_algo_id || s.pending_check ||
                       s.unprotected;
  if (!exposed) return false;
  // A reset time of 0 means none is recorded. An unknown opening time counts as before the reset.
  // With a reset at 5000, exposure since 4000 or 5000 blocks and since 6000 does not.
  return reset_at != 0 && (!s.exposure_since_ms || *s.exposure_since_ms <= reset_at);
}

// A strategy without a live state is never blocked.
bool blocked_by_key_reset(const lib::App& app, std::string_view id) {
  const auto reset_at = engine::read_vault_reset_live_at(app);
  const auto live = app.state<StrategyLiveManager>();
  const auto state = live ? live->get(id) : std::nullopt;
  return state && blocked_by_key_reset(*state, reset_at);
}

// Takes the previous state by value and overwrites only what must start afresh. Members not named
// here survive, among them last_real_qty and exposure_since_ms, which blocked_by_key_reset reads.
LiveState new_state(LiveState s, std::string_view symbol, std::string_view venue) {
  s.enabled = true;
  s.synced_qty = 0.0;
  s.stop_algo_id.reset();
  s.stop_px.reset();
  s.halted.reset();
  s.pending_check = false;
  s.unprotected = false;
  s.closed_seq.reset();
  s.blind_since.reset();
  s.fail_count = 0;
  s.symbol = std::string(symbol);
  // Every enabling starts the pilot again, even after end_pilot had ended it.
  s.pilot_cycles_left = 3;
  // 0 stands for no factor yet; current_status shows it as 1.
  s.cycle_factor = 0.0;
  s.venue = std::string(venue);
  return s;
}

}  // namespace velmora::bot::strategy_live
