/*
 * Decides what a bot configuration may become and when it may trade live. configure rewrites the
 * incoming settings into their stored form, validates them and works out mode and live from the
 * previous configuration and the open positions, ignoring the live flag it was sent. set_live is
 * the path here that arms a bot, behind a chain of checks, while a save can only keep or drop that
 * state. The bot manager holds the shared state: configurations, positions, pilot counts and
 * accepted terms. register_commands ties these functions to the command names and their arguments.
 */
#include "bot/commands.hpp"


#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "bot/defaults.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/passphrase.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/confirm.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/validate.hpp"
#include "exchange/table.hpp"
#include "exchange/venue.hpp"
#include "lib/dispatch.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "vault/manager.hpp"

namespace velmora::bot {

// A cap of 0 means no cap, and capital equal to the cap passes. The cap in the message is rounded
// down so that it never shows more than is allowed: 250.7 becomes 250, and 0.257 becomes 0.25.
Status check_capital_cap(double cap, double capital) {
  if (!(cap > 0.0 && cap < capital)) return {};
  const double shown = cap >= 1.0 ? std::floor(cap) : std::floor(cap * 100.0) / 100.0;
  return fail("botCapitalAboveCap|" + text::shortest_decimal(shown));
}

}  // namespace velmora::bot

namespace velmora::bot::commands {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_ws(s)); }

// Rounds down so that the positions together stay within the budget: 100 over 3 positions gives
// 33.33 each, 99.99 in all.
double cents_down(double amount) { return std::floor(amount * 100.0) / 100.0; }

bool has_live_position(const std::vector<engine::OpenPosition>& book, BotKind kind) {
  return std::any_of(book.begin(), book.end(), [&](const auto& p) { return p.bot_kind == kind && p.live; });
}

// Without a risk manager the limits of the Cautious level apply, so callers have limits to work
// with in either case.
risk::RiskLimits current_limits(const lib::App& app) {
  const auto rm = app.state<risk::RiskManager>();
  return rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
}

// Brings TradingView settings into stored form. Capital, sizing and the symbol list are set here
// whatever the sender put in them, which is why configure calls this before validate_config and
// the capital cap.
Status settle_tradingview(lib::App& app, BotConfig& c, const std::optional<BotConfig>& old) {
  if (!c.tv) return fail("tvSettingsMissing");
  // Points into old, so old must outlive the passphrase step below.
  const TvSettings* saved = old && old->tv ? &*old->tv : nullptr;
  if (auto s = settle_passphrase(app.runtime(), *c.tv, saved); !s) return s;
  c.tv->name = trimmed(c.tv->name);
  if (auto v = validate_tv(*c.tv); !v) return v;
  // Must come before the division by max_positions below.
  if (c.max_positions == 0) return fail("botMaxPositionsMin");
  c.capital = cents_down(c.tv->budget_usdt / c.max_positions);
  c.sizing = SizingMode::Fixed;
  // Only a repeat of the symbol just before goes.
  auto symbols = normalize_symbols(c.symbols);
  // unique compares neighbours only: A, A, B, A becomes A, B, A.
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  c.symbols = std::move(symbols);
  return {};
}

// Brings Pine settings into stored form, changing c in place. The clean-up comes before
// validate_pine, so the rules see what will be saved, and before pine_terms_changed, so a blank
// trigger or input does not count as a change.
Status settle_pine(BotConfig& c, const std::optional<BotConfig>& old) {
  if (!c.pine) return fail("pineSettingsMissing");
  PineSettings& p = *c.pine;
  p.name = trimmed(p.name);
  // Computed from the script itself, replacing any hash sent along: pine_terms_changed compares
  // the hashes, not the scripts, to notice an edited script.
  p.script_hash = util::sha256_hex(p.script);
  std::vector<std::string> symbols;
  // Removes every repeat, not just neighbours, and keeps the first of each in order: A, B, A
  // becomes A, B.
  for (auto& s : normalize_symbols(p.symbols))
    if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(std::move(s));
  p.symbols = std::move(symbols);
  std::erase_if(p.triggers, [](const auto& t) { return t.second == PineAction::Ignore || text::trim_ws(t.first).empty(); });
  for (auto* input : {&p.stop_input, &p.target_input}) {
    if (!*input) continue;
    **input = trimmed(**input);
    // A blank input name is stored as absent, so blank and missing compare as the same.
    if ((*input)->empty()) input->reset();
  }
  if (auto v = validate_pine(p); !v) return v;
  if (c.max_positions == 0) return fail("botMaxPositionsMin");
  c.capital = cents_down(p.budget_usdt / c.max_positions);
  c.sizing = SizingMode::Fixed;
  c.symbols = p.symbols;
  // The stored mode counts as well as the one sent, because live_after_save carries the old mode
  // over: a bot still in live mode cannot lose its stop through a save.
  const bool old_live = old && old->kind == BotKind::Pine && old->mode == TradeMode::Live;
  if ((old_live || c.mode == TradeMode::Live) && !p.stop_pct) return fail("pineLiveStopRequired");
  return {};
}

// Two absent values match, an absent and a present one do not. A NaN differs even from itself and
// so counts as a change.
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// The notices leave the signal manager here, so the caller has to keep the result or they are
// lost.
std::vector<RestoreNote> take_veto_notices(signal::SignalManager& signals) {
  std::vector<RestoreNote> out;
  for (auto& n : signals.take_notices()) {
    std::optional<std::string> detail;
    if (!n.detail.empty()) detail = std::move(n.detail);
    out.push_back({std::move(n.symbol), std::string(signal::reason_code(n.kind)), std::move(detail)});
  }
  return out;
}

// An import or a first save always ends disarmed, with the mode following the open live positions.
// Any other save keeps the old mode and stays armed only while the money terms are the same.
// Raising the leverage of an armed bot from 3 to 5 therefore gives Live mode with live off: it
// must be armed again, but is still treated as a live bot.
LiveState live_after_save(const std::optional<BotConfig>& old, const BotConfig& next, bool import, bool has_live) {
  if (import || !old) return {has_live ? TradeMode::Live : TradeMode::Paper, false};
  const bool tv_same = old->tv.has_value() == next.tv.has_value() &&
                       (!old->tv || (old->tv->budget_usdt == next.tv->budget_usdt &&
                                     old->tv->max_size_usdt == next.tv->max_size_usdt));
  const bool keep = old->live && old->capital == next.capital && old->leverage == next.leverage &&
                    old->max_positions == next.max_positions && old->exchange_id == next.exchange_id && tv_same &&
                    !pine_terms_changed(*old, next);
  return {old->mode, keep};
}

// Compares the written JSON, so a field counts as soon as the codec writes it. configure calls
// this after setting mode and live, which makes a lost arming a change too.
bool config_changed(const BotConfig& next, const BotConfig& old) {
  return json::Codec<BotConfig>::write(next) != json::Codec<BotConfig>::write(old);
}

// Lists what a live Pine bot was armed for. The name is left out, so renaming a bot keeps it
// armed; a new setting that affects orders or exposure belongs in this comparison.
bool pine_terms_changed(const BotConfig& o, const BotConfig& n) {
  if (o.kind != BotKind::Pine && n.kind != BotKind::Pine) return false;
  if (!o.pine && !n.pine) return false;
  if (!o.pine || !n.pine) return true;
  const PineSettings& a = *o.pine;
  const PineSettings& b = *n.pine;
  const bool equal = a.script_hash == b.script_hash && a.triggers == b.triggers && a.inputs == b.inputs &&
                     a.timeframe == b.timeframe && a.symbols == b.symbols && same(a.stop_pct, b.stop_pct) &&
                     same(a.take_profit_pct, b.take_profit_pct) && same(a.stop_input, b.stop_input) &&
                     same(a.target_input, b.target_input) && a.budget_usdt == b.budget_usdt &&
                     a.max_size_usdt == b.max_size_usdt;
  return !equal;
}

// Live positions are tested first, so the message names the exchange that holds one. Without any,
// the bot still has to be disarmed through set_live, which puts it back to paper mode, before the
// exchange can change.
Status check_exchange_change(const std::optional<BotConfig>& old, const BotConfig& next,
                             const std::vector<engine::OpenPosition>& positions) {
  if (!old || old->exchange_id == next.exchange_id) return {};
  for (const auto& p : positions)
    if (p.bot_kind == next.kind && p.live) return fail("botHasLivePositions|" + p.exchange_id);
  if (old->live || old->mode == TradeMode::Live) return fail("liveExchangeLocked|" + old->exchange_id);
  return {};
}

// Every refusal comes before save_config, so a rejected configuration leaves the stored one as it
// was. The order matters: the settle steps fill in capital and symbols, the checks judge those
// results, and mode and live are settled last.
Status configure(lib::App& app, BotManager& bots, BotConfig c, bool import) {
  const std::optional<BotConfig> old = bots.config(c.kind);
  if (c.kind == BotKind::TradingView) {
    if (auto s = settle_tradingview(app, c, old); !s) return s;
  } else {
    // Settings of another kind are dropped, so each stored configuration carries only those of its
    // own kind.
    c.tv.reset();
  }
  if (c.kind == BotKind::Pine) {
    if (auto s = settle_pine(c, old); !s) return s;
  } else {
    c.pine.reset();
  }
  if (auto v = validate_config(c); !v) return v;
  // 20 positions pass, 21 are refused.
  if (c.max_positions > 20) return fail("botMaxPositionsRange|1–20");
  const auto rm = app.state<risk::RiskManager>();
  // For TradingView and Pine this judges the capital per position derived from the budget, not the
  // figure sent.
  if (auto s = check_capital_cap(rm ? rm->status().max_capital_quote : 0.0, c.capital); !s) return s;
  const auto* exchange = exchange::find_exchange(c.exchange_id);
  if (!exchange) return fail("exchangeUnknown|" + c.exchange_id);
  if (c.kind != BotKind::Spot && !exchange->futures) return fail("exchangeNoFutures|" + c.exchange_id);
  // One copy of the book serves both the exchange check and the live state, so the two cannot
  // disagree.
  const auto book = bots.positions();
  if (auto s = check_exchange_change(old, c, book); !s) return s;

  const auto after = live_after_save(old, c, import, has_live_position(book, c.kind));
  // From here on c holds the decided values; the disarmed and changed tests below depend on that.
  c.mode = after.mode;
  c.live = after.live;
  const bool disarmed = old && old->live && !c.live;
  if (import) bots.set_pilot_left(c.kind, 0);
  // This and kind must be read before c is moved into save_config.
  const bool changed = old && config_changed(c, *old);
  const BotKind kind = c.kind;
  bots.save_config(app, std::move(c));
  // The save has already stored live as false; this also stops the running bot and notes the
  // reason among the recent entries. An import over an armed bot comes through here as well.
  if (disarmed) {
    bots.stop_and_disarm(app, kind);
    bots.push_recent(kNoSymbol, "liveDisarmedStopped", std::string(kind_name(kind)));
  }
  if (changed) bots.forget_config_outcomes(kind);
  return {};
}

// Disarming asks for nothing but a saved configuration, so it works even when a key, the venue or
// the confirmation would be refused. Arming changes nothing until all checks have passed, then
// sets pilot, terms and configuration in that order.
Status set_live(lib::App& app, BotManager& bots, BotKind kind, bool enabled, std::string_view confirmation,
                std::optional<double> at_risk_usdt) {
  auto cfg = bots.config(kind);
  if (!cfg) return fail("botSaveFirst");
  const auto book = bots.positions();
  if (!enabled) {
    // While a live position is open the mode stays Live although the bot is disarmed, which also
    // keeps the exchange locked in check_exchange_change.
    const bool has_live = has_live_position(book, kind);
    bots.stop_and_disarm(app, kind);
    bots.set_pilot_left(kind, 0);
    cfg->live = false;
    cfg->mode = has_live ? TradeMode::Live : TradeMode::Paper;
    bots.save_config(app, std::move(*cfg));
    return {};
  }
  const bool venue_known = cfg->exchange_id == "binance" || exchange::venue::multi::is_supported(cfg->exchange_id);
  if (kind == BotKind::Spot || kind == BotKind::Pump || !venue_known) return fail("liveFuturesBinanceOnly");
  if (auto v = exchange::venue::check_live_venue(cfg->exchange_id, exchange::venue::sandbox_enabled()); !v) return v;
  // Blanks around the word are accepted, other letter case is not: " LIVE " passes, "live" does
  // not.
  if (text::trim_ws(confirmation) != "LIVE") return fail("liveConfirmRequired|LIVE");
  if (auto r = risk::ensure_config_readable(app); !r) return r;
  if (kind == BotKind::Pine && !(cfg->pine && cfg->pine->stop_pct)) return fail("pineLiveStopRequired");
  // Paper and live positions of one kind may not mix, so paper ones must be gone before arming.
  if (std::any_of(book.begin(), book.end(), [&](const auto& p) { return p.bot_kind == kind && !p.live; }))
    return fail("liveHasPaperPositions");
  const auto vault = app.state<vault::VaultManager>();
  const auto credential = vault ? vault->credential(cfg->exchange_id) : std::nullopt;
  if (!credential) return fail("liveNeedsTradeKey");
  if (credential->permission != vault::KeyPermission::TradeOnly) return fail("liveNeedsVerifiedKey");
  // Computed from the saved configuration and the limits in force now; the amount the user
  // confirmed is checked against these terms, and the same terms are stored below.
  LiveTerms terms = engine::precheck_rules::exposure_limits(*cfg, current_limits(app));
  if (auto c = strategy_live::confirm_at_risk(terms, at_risk_usdt); !c) return c;

  // Re-arming a kind that kept live positions keeps what is left of its pilot.
  const auto stored = bots.read_pilot_left(app, kind);
  // Reads cfg->mode, so it must run before the mode is set to Live below. With one pilot trade
  // left, a bot still in live mode keeps 1, while one back in paper mode starts again at 3; a
  // finished pilot, 0, also stays finished in live mode.
  bots.set_pilot_left(kind, stored && *stored < 3 && cfg->mode == TradeMode::Live ? *stored : 3);
  bots.persist_pilot_left(app, kind);
  bots.set_live_terms(kind, std::move(terms));
  cfg->live = true;
  cfg->mode = TradeMode::Live;
  bots.save_config(app, std::move(*cfg));
  return {};
}

// Uses the same calculation as set_live, so the figure shown to the user can match the one checked
// when arming, as long as configuration and limits stay the same.
Result<LiveTerms> live_terms(const BotManager& bots, const risk::RiskManager& risk, BotKind kind) {
  const auto cfg = bots.config(kind);
  if (!cfg) return fail("botSaveFirst");
  return engine::precheck_rules::exposure_limits(*cfg, risk.limits());
}

// The veto notices are pushed before the status is built, so they are already in the ring when it
// is read. An unreadable risk configuration is reported inside the status, not as a failure.
BotStatus status(lib::App& app, BotManager& bots, signal::SignalManager& signals) {
  for (auto& n : take_veto_notices(signals)) bots.push_recent(n.symbol, n.reason, std::move(n.detail));
  BotStatus s = bots.status();
  if (auto r = risk::ensure_config_readable(app); !r) s.trading_blocked = r.error();
  return s;
}

// Returns the configuration read back after the save, since configure may have changed capital,
// symbols, hash, mode and live.
Result<BotConfig> pine_save_config(lib::App& app, BotManager& bots, BotConfig config) {
  if (config.kind != BotKind::Pine) return fail("pineBotKind");
  if (auto s = configure(app, bots, std::move(config), false); !s) return std::unexpected(s.error());
  auto saved = bots.config(BotKind::Pine);
  if (!saved) return fail("botNotConfigured");
  return *saved;
}

// Takes the signal bots first, then the strategy bots. A missing manager ends the run early with
// the counts reached so far.
StopAllReport live_stop_all(lib::App& app) {
  StopAllReport report;
  const auto bots = app.state<BotManager>();
  if (!bots) return report;
  for (BotKind kind : kAllBotKinds) {
    const auto cfg = bots->config(kind);
    // A disarmed bot still in live mode is included, as it may have live positions open.
    if (!cfg || !(cfg->live || cfg->mode == TradeMode::Live)) continue;
    if (bots->stop_and_disarm(app, kind)) ++report.signal_stopped;
    bots->set_pilot_left(kind, 0);
  }
  const auto strategies = app.state<strategy::StrategyManager>();
  const auto live = app.state<strategy_live::StrategyLiveManager>();
  if (!strategies || !live) return report;
  // Held over the whole loop, so no other holder of this lock can change a bot between its
  // snapshot and the upsert.
  std::lock_guard op(strategies->op_lock());
  for (const auto& id : live->enabled_ids()) {
    // Disarms before looking at the bot, so an id whose bot is gone or already inactive is
    // disarmed too, though not counted.
    live->disarm(id);
    auto bot = strategies->bot_snapshot(id);
    if (!bot || !strategy::is_active(bot->run_state)) continue;
    bot->run_state = strategy::RunState::Stopped;
    strategy::engine::persist_bot(app, *bot);
    strategies->upsert_bot(std::move(*bot));
    ++report.strategy_stopped;
  }
  return report;
}

Status terms_unchanged(const std::optional<LiveTerms>& accepted, const LiveTerms& current) {
  if (!accepted) return fail("liveArmRequired");
  // Compared member by member so that a NaN never equals.
  const LiveTerms& a = *accepted;
  const bool equal = a.margin_at_risk_usdt == current.margin_at_risk_usdt &&
                     a.max_notional_usdt == current.max_notional_usdt &&
                     a.max_position_margin_usdt == current.max_position_margin_usdt && a.leverage == current.leverage &&
                     a.positions == current.positions && a.pilot_count == current.pilot_count &&
                     a.pilot_notional_usdt == current.pilot_notional_usdt && a.venue == current.venue;
  if (equal) return {};
  // Carries the margin at risk computed now, not the accepted one, so the user sees the new
  // figure.
  return fail("liveTermsChanged|" + text::two_decimals(current.margin_at_risk_usdt));
}

std::vector<std::string> live_position_ids(const std::vector<engine::OpenPosition>& positions, BotKind kind) {
  std::vector<std::string> out;
  for (const auto& p : positions)
    if (p.bot_kind == kind && p.live) out.push_back(p.signal_id);
  return out;
}

// The checks run inside add_position_if against the book it passes in, because a book read
// beforehand could be out of date by the time the position is added.
Status add_manual_position(lib::App& app, const engine::OpenPosition& position) {
  const auto bots = app.state<BotManager>();
  if (!bots) return fail("marketHeld");
  const auto config = bots->config(position.bot_kind);
  const auto rm = app.state<risk::RiskManager>();
  const risk::RiskLimits limits = rm ? rm->limits() : risk::limits_of(risk::RiskLevel::Cautious);
  // Without a saved configuration this check is empty, and the symbol test below is the only one
  // made here.
  const auto within = config ? engine::book::within_limits(limits, *config) : BotManager::BookCheck{};
  auto refused = engine::book::add_position_if(app, position, [&](const std::vector<engine::OpenPosition>& book) {
    // One position per symbol and kind, paper or live. Case is ignored, so "btcusdt" collides with
    // "BTCUSDT"; another kind may hold the same symbol.
    for (const auto& q : book)
      if (q.bot_kind == position.bot_kind && text::ascii_iequal(q.symbol, position.symbol))
        return std::optional<engine::Skip>(engine::Skip{"marketHeld", {}});
    return within ? within(book) : std::nullopt;
  });
  if (refused) return fail(refused->text());
  return {};
}

// The descriptors after each lambda supply its parameters in the same order, so a new parameter
// needs its descriptor at the same place.
void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  using Bots = std::shared_ptr<BotManager>;
  using Risk = std::shared_ptr<risk::RiskManager>;
  // The Status argument is evaluated before the body runs, so the status returned already reflects
  // the change; an error is passed on instead.
  auto then_status = [](BotManager& b, Status s) -> Result<BotStatus> {
    if (!s) return std::unexpected(s.error());
    return b.status();
  };
  t.add(command("bot_configure", Run::at_once,
                [then_status](App& app, const Bots& b, BotConfig c) {
                  return then_status(*b, configure(app, *b, std::move(c), false));
                },
                app_handle(), managed<BotManager>("bots"), arg<BotConfig>("config")));
  t.add(command("bot_default_config", Run::at_once,
                [](const Risk& r, BotKind kind, std::string exchange_id) {
                  return default_bot_config(*r, kind, std::move(exchange_id));
                },
                managed<risk::RiskManager>("risk"), arg<BotKind>("kind"), arg<std::string>("exchangeId")));
  t.add(command("bot_set_live", Run::at_once,
                [then_status](App& app, const Bots& b, BotKind kind, bool enabled, const std::string& confirmation,
                              std::optional<double> at_risk) {
                  return then_status(*b, set_live(app, *b, kind, enabled, confirmation, at_risk));
                },
                app_handle(), managed<BotManager>("bots"), arg<BotKind>("kind"), arg<bool>("enabled"),
                arg<std::string>("confirmation"), arg<std::optional<double>>("atRiskUsdt")));
  t.add(command("bot_live_terms", Run::at_once,
                [](const Bots& b, const Risk& r, BotKind kind) { return live_terms(*b, *r, kind); },
                managed<BotManager>("bots"), managed<risk::RiskManager>("risk"), arg<BotKind>("kind")));
  // Storing the 0 matters: set_live reads the stored count and leaves a finished pilot finished
  // while the bot is in live mode.
  t.add(command("bot_end_pilot", Run::at_once,
                [](App& app, const Bots& b, BotKind kind) {
                  b->set_pilot_left(kind, 0);
                  b->persist_pilot_left(app, kind);
                  return b->status();
                },
                app_handle(), managed<BotManager>("bots"), arg<BotKind>("kind")));
  t.add(command("bot_start", Run::at_once,
                [then_status](App& app, const Bots& b, BotKind kind) { return then_status(*b, b->start(app, kind)); },
                app_handle(), managed<BotManager>("bots"), arg<BotKind>("kind")));
  t.add(command("bot_stop", Run::at_once,
                [](App& app, const Bots& b, BotKind kind) {
                  b->mark_stopped(app, kind);
                  return b->status();
                },
                app_handle(), managed<BotManager>("bots"), arg<BotKind>("kind")));
  // Goes through the status function above, which collects the veto notices; the other commands
  // return the manager's status directly and leave the notices waiting.
  t.add(command("bot_status", Run::at_once,
                [](App& app, const Bots& b, const std::shared_ptr<signal::SignalManager>& s) {
                  return status(app, *b, *s);
                },
                app_handle(), managed<BotManager>("bots"), managed<signal::SignalManager>("signal")));
  t.add(command("pine_save_config", Run::at_once,
                [](App& app, const Bots& b, BotConfig c) { return pine_save_config(app, *b, std::move(c)); },
                app_handle(), managed<BotManager>("bots"), arg<BotConfig>("config")));
  // Registered as a task, unlike the commands above; its body may have to wait for the strategies'
  // lock.
  t.add(command("live_stop_all", Run::task, [](App& app) { return live_stop_all(app); }, app_handle()));
}

}  // namespace velmora::bot::commands
