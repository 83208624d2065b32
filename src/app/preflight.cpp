#include "app/preflight.hpp"

#include <cstdlib>

#include "app/env.hpp"
#include "app/foreign_fill.hpp"
#include "bot/engine/live_levels.hpp"
#include "bot/status.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "exchange/commands.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/spec.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "signal/manager.hpp"
#include "util/text.hpp"
#include "vault/commands.hpp"
#include "vault/manager.hpp"

namespace velmora::app::preflight {
namespace {

namespace bh = exchange::providers::binance_http;
using V = PreflightVerdict;

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kOldKeyDays = 91;
constexpr std::int64_t kClockToleranceMs = 1000;
constexpr double kLowBalanceUsdt = 60.0;

PreflightCheck check(std::string id, V verdict, std::optional<std::string> code = std::nullopt,
                     std::optional<std::string> value = std::nullopt) {
  return PreflightCheck{std::move(id), verdict, std::move(code), std::move(value)};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

struct WatchState {
  bool enabled = false;
  std::vector<std::string> alarms;  // the symbols
};
WatchState foreign_fill_watch(const lib::App& app) {
  WatchState out{foreign_fill::enabled(app), {}};
  for (const auto& alarm : foreign_fill::lock_state(app)) out.alarms.push_back(alarm.symbol);
  return out;
}

}  // namespace

std::vector<PreflightCheck> run_checks(const PreflightFacts& f) {
  std::vector<PreflightCheck> out;
  out.push_back(f.production ? check("endpoint", V::Ok, "production") : check("endpoint", V::Warn, "testnet"));
  out.push_back(f.venue == "binance" ? check("venue", V::Ok, "venueDryRun")
                                     : check("venue", f.sandbox ? V::Warn : V::Fail, "venueNotDryRun"));

  if (!f.key) {
    const char* code = f.vault == VaultFact::Absent     ? "noVault"
                       : f.vault == VaultFact::Unlocked ? "noKey"
                                                        : "vaultLocked";
    out.push_back(check("key", V::Fail, code));
  } else {
    out.push_back(f.key->permission == vault::KeyPermission::TradeOnly ? check("key", V::Ok)
                                                                         : check("key", V::Fail, "keyNotVerified"));
    const std::string age = std::to_string(f.key->age_days) + " d";
    const KeyFacts& k = *f.key;
    if (k.no_ip_restriction || k.old)
      out.push_back(check("keySafety", V::Warn,
                          k.no_ip_restriction && k.old ? "keyNoIpAndOld"
                          : k.no_ip_restriction        ? "keyNoIpRestriction"
                                                       : "keyOld",
                          age));
    else
      out.push_back(check("keySafety", V::Ok, std::nullopt, age));
  }

  if (!f.clock_offset_ms) {
    out.push_back(check("clock", V::Fail, "unreachable"));
  } else {
    const std::int64_t o = *f.clock_offset_ms;
    const std::string value = (o > 0 ? "+" : "") + std::to_string(o) + " ms";
    const bool drift = o > kClockToleranceMs || o < -kClockToleranceMs;
    out.push_back(drift ? check("clock", V::Warn, "clockDrift", value) : check("clock", V::Ok, std::nullopt, value));
  }

  const auto* balances = std::get_if<Balances>(&f.account);
  if (balances) {
    const std::string value =
        text::two_decimals(balances->available) + " / " + text::two_decimals(balances->wallet) + " USDT";
    out.push_back(balances->available >= kLowBalanceUsdt ? check("account", V::Ok, std::nullopt, value)
                                                         : check("account", V::Warn, "lowBalance", value));
  } else if (const auto* code = std::get_if<std::string>(&f.account)) {
    out.push_back(check("account", V::Fail, *code));
  } else {
    out.push_back(check("account", V::Fail, "needsKey"));
  }

  if (const auto* mode = std::get_if<Hedge>(&f.position_mode))
    out.push_back(mode->hedge ? check("positionMode", V::Fail, "hedgeMode") : check("positionMode", V::Ok, "oneWay"));
  else if (const auto* code = std::get_if<std::string>(&f.position_mode))
    out.push_back(check("positionMode", V::Fail, *code));
  else
    out.push_back(check("positionMode", V::Fail, "needsKey"));

  if (balances)
    out.push_back(f.foreign_positions.empty()
                      ? check("positions", V::Ok, std::nullopt, "0")
                      : check("positions", V::Warn, "foreignPositions", joined(f.foreign_positions)));

  if (f.venue == "binance") {
    if (!f.foreign_alarms.empty()) {
      std::vector<std::string> symbols;
      for (const auto& s : f.foreign_alarms)
        if (symbols.empty() || symbols.back() != s) symbols.push_back(s);
      out.push_back(check("foreignTrades", V::Fail, "foreignTrades", joined(symbols)));
    } else {
      out.push_back(f.watch_enabled ? check("foreignTrades", V::Ok, "watching")
                                    : check("foreignTrades", V::Warn, "watchOff"));
    }
  }

  out.push_back(f.kill_switch ? check("killSwitch", V::Fail, "tripped") : check("killSwitch", V::Ok));
  switch (f.btc_regime) {
    case bot::BtcRegime::Normal: out.push_back(check("btcRegime", V::Ok, "normal")); break;
    case bot::BtcRegime::Break: out.push_back(check("btcRegime", V::Warn, "break")); break;
    case bot::BtcRegime::Unknown: out.push_back(check("btcRegime", V::Warn, "unknown")); break;
  }
  out.push_back(f.stream_connected ? check("stream", V::Ok) : check("stream", V::Warn, "streamDown"));
  out.push_back(f.halted_strategies > 0
                    ? check("liveBots", V::Fail, "halted", std::to_string(f.halted_strategies))
                    : check("liveBots", V::Ok, std::nullopt,
                            std::to_string(f.live_bots) + " + " + std::to_string(f.enabled_strategies)));
  return out;
}

PreflightVerdict overall(const std::vector<PreflightCheck>& checks) {
  V worst = V::Ok;
  for (const auto& c : checks) worst = std::max(worst, c.verdict);
  return worst;
}

std::string exchange_error_code(const bh::BinanceError& error, std::string_view label) {
  using Kind = bh::BinanceError::Kind;
  switch (error.kind) {
    case Kind::NetworkUnavailable: return "binanceUnreachable";
    case Kind::RateLimited: return "binanceRateLimited";
    case Kind::Unknown: return "binanceUnconfirmed";
    case Kind::Rejected:
      // A refusal without Binance's own answer carries only the HTTP status.
      if (error.code == 0 && error.msg.starts_with("HTTP ") && error.msg.size() > 5 &&
          error.msg.find_first_not_of("0123456789", 5) == std::string::npos)
        return "binanceRefused|" + error.msg.substr(5);
      break;
    case Kind::InvalidCredentials: break;
  }
  return key_rejected_text(error, label);
}

bool is_production_futures_base() { return bh::futures_base_url() == bh::kFuturesProductionBase; }

std::uint64_t key_age_days(const vault::ExchangeCredential& c, std::uint64_t now_ms) {
  std::uint64_t since = c.added_at;
  if (c.exchange_created_at && *c.exchange_created_at != 0) since = *c.exchange_created_at;
  else if (c.updated_at) since = *c.updated_at;
  if (since == 0 || since > now_ms) return 0;
  return (now_ms - since) / kDayMs;
}

Result<PreflightReport> live_preflight(lib::App& app, const std::optional<std::string>& venue_arg) {
  const std::string venue = venue_arg.value_or("binance");
  if (venue != "binance" && !exchange::venue::adapter::is_supported(venue)) return fail("venueUnsupported");

  PreflightFacts f;
  f.venue = venue;
  const auto bots = app.state<bot::BotManager>();
  std::optional<bot::BotStatus> status;
  if (bots) status = bots->status();
  const auto counts = bot::strategy_live::live_counts(app);
  f.enabled_strategies = counts.enabled;
  f.halted_strategies = counts.halted;

  f.sandbox = exchange::venue::sandbox_enabled();
  f.production = venue == "binance" ? is_production_futures_base() : !f.sandbox;

  const auto vault = app.state<vault::VaultManager>();
  if (const auto path = vault::commands::vault_path(app); path && vault) {
    switch (vault->status(*path).state) {
      case vault::VaultState::Absent: f.vault = VaultFact::Absent; break;
      case vault::VaultState::Locked: f.vault = VaultFact::Locked; break;
      case vault::VaultState::Unlocked: f.vault = VaultFact::Unlocked; break;
    }
  }
  if (bots) f.btc_regime = bots->btc_regime();
  if (const auto signals = app.state<signal::SignalManager>()) f.stream_connected = signals->status().connected;
  if (venue == "binance") {
    WatchState watch = foreign_fill_watch(app);
    f.watch_enabled = watch.enabled;
    f.foreign_alarms = std::move(watch.alarms);
  }
  if (status) {
    f.kill_switch = status->kill_switch_tripped;
    for (const auto& config : {status->futures, status->spot, status->pump})
      if (config && config->live) ++f.live_bots;
  }

  const auto ex = app.state<exchange::ExchangeManager>();
  const std::stop_token stop = app.runtime().stop_token();
  // The Binance clock is what signs every Binance request, whichever venue is checked.
  if (ex) bh::resync_clock(ex->client(), stop);
  if (bh::clock_synced()) f.clock_offset_ms = bh::clock_offset_ms();

  const auto credential = vault ? vault->credential(venue) : std::nullopt;
  if (credential && ex) {
    const std::uint64_t now = app.clock().wall_ms();
    const std::uint64_t age = key_age_days(*credential, now);
    f.key = KeyFacts{.permission = credential->permission,
                     .age_days = age,
                     .no_ip_restriction = credential->ip_restricted == false,
                     .old = age >= kOldKeyDays};
    const auto account = exchange::orders::account_snapshot(*ex, *credential, stop);
    if (account) {
      f.account = Balances{account->available_balance, account->total_wallet_balance};
      const auto book = bots ? bots->positions() : std::vector<bot::engine::OpenPosition>{};
      for (const auto& row : account->positions)
        if (row.position_amt != 0.0 && !bot::engine::live::live_position_on_symbol(book, row.symbol) &&
            !bot::strategy_live::symbol_in_live_use(app, row.symbol))
          f.foreign_positions.push_back(row.symbol);
    } else {
      f.account = exchange_error_code(account.error(), credential->label);
    }
    const auto mode = exchange::orders::position_mode(*ex, *credential, "BTCUSDT", stop);
    if (mode) f.position_mode = Hedge{*mode};
    else f.position_mode = exchange_error_code(mode.error(), credential->label);
  }

  PreflightReport report;
  report.venue = venue;
  report.checks = run_checks(f);
  report.overall = overall(report.checks);
  report.checked_at_ms = app.clock().wall_ms();
  return report;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("live_preflight", Run::task, &live_preflight, app_handle(), arg<std::optional<std::string>>("venue")));
}

}  // namespace velmora::app::preflight
