/*
 * Trips the daily stop once the UTC day's result has fallen to a set percentage of the balance,
 * and closes the book if the risk settings ask for it. The tripped day and the cached wallet
 * balance live in BotManager, so repeated calls can retry closes and spare the exchange a request.
 */
#include "bot/engine/daily_stop.hpp"

#include <string>

#include "bot/engine/close.hpp"
#include "bot/engine/live_exits.hpp"
#include "bot/manager.hpp"
#include "bot/status.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/trades.hpp"
#include "util/clock.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine {

namespace {

constexpr std::string_view kDailyStop = "dailyStop";
constexpr std::string_view kDefaultExchange = "binance";

void close_everything(lib::App& app, std::stop_token stop) { book::close_all(app, kDailyStop, kAllBotKinds, stop); }

// The first live position's exchange, else the futures bot's, else Binance.
std::string balance_exchange(const BotManager& bots) {
  for (const auto& p : bots.positions())
    if (p.live) return p.exchange_id;
  if (auto c = bots.config(BotKind::Futures); c && !c->exchange_id.empty()) return c->exchange_id;
  return std::string(kDefaultExchange);
}

}  // namespace

std::optional<double> live_balance(lib::App& app, std::uint64_t now_ms) {
  const auto bots = app.state<BotManager>();
  if (!bots) return std::nullopt;
  if (auto cached = bots->cached_balance()) {
    // A cache time later than `now_ms` counts as age 0; the unsigned subtraction would otherwise
    // wrap to a huge age.
    const std::uint64_t age = now_ms > cached->second ? now_ms - cached->second : 0;
    if (age < kBalanceReuseMs) return cached->first;
  }
  const auto vault = app.state<vault::VaultManager>();
  const auto live = app.state<LiveExits>();
  if (!vault || !live) return std::nullopt;
  const auto credential = vault->credential(balance_exchange(*bots));
  if (!credential) return std::nullopt;
  const auto balance = live->wallet_balance(app, *credential);
  if (!balance) return std::nullopt;
  // Only a successful answer is cached, so a failed request is tried again on the next call.
  bots->set_cached_balance(*balance, now_ms);
  return *balance;
}

void apply_daily_stop(lib::App& app, std::stop_token stop) {
  const auto bots = app.state<BotManager>();
  const auto risk = app.state<risk::RiskManager>();
  if (!bots || !risk) return;
  if (!bots->any_running() && bots->position_count() == 0) return;

  const std::uint64_t now = app.clock().wall_ms();
  if (bots->tripped_day() == utc_day_start(now)) {
    // The closes that failed on the tripping tick are tried again on every later one.
    if (risk->close_on_stop() && bots->position_count() > 0) close_everything(app, stop);
    return;
  }

  const auto store = app.state<store::StoreManager>();
  if (!app.data_dir() || !store) return;
  const bool live = live_activity(app);
  const auto today_pnl = store::trades::today_pnl_quote(*store, app.clock(), live);
  // With the day's result unknown, nothing is tripped.
  if (!today_pnl) return;

  double base = risk->balance();
  if (live) {
    // The wallet already contains today's result, so taking it out gives the balance before it:
    // 950 after a loss of 50 is a base of 1000. Without a wallet balance the risk manager's figure
    // stays.
    if (auto balance = live_balance(app, now)) base = *balance - *today_pnl;
  }
  if (!(base > 0)) return;
  // The limit is negative: a base of 1000 at 5 percent gives -50.
  const double limit = base * risk->effective_daily_loss_pct() / -100.0;
  // Reaching the limit exactly trips the stop. Written negated so that a NaN limit returns here
  // too.
  if (!(limit >= *today_pnl)) return;
  // Tripped before closing, so that later calls on the same day take the retry branch above.
  bots->trip_daily_stop(app);
  if (risk->close_on_stop()) close_everything(app, stop);
}

}  // namespace velmora::bot::engine
