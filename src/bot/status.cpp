#include "bot/status.hpp"

#include <algorithm>

#include "app/env.hpp"
#include "exchange/venue.hpp"
#include "lib/app.hpp"
#include "util/clock.hpp"

namespace velmora::bot {

std::vector<MarkView> collect_marks(const std::vector<engine::OpenPosition>& positions, const MarkLookup& mark) {
  std::vector<MarkView> out;
  for (const auto& p : positions) {
    const auto m = mark(p);
    if (!m) continue;
    const double pct = p.net_pnl_pct(m->first);
    out.push_back({p.signal_id, p.bot_kind, m->first, m->second, pct, p.capital * pct / 100.0});
  }
  return out;
}

std::vector<AtStopView> collect_at_stop(const std::vector<engine::OpenPosition>& positions) {
  std::vector<AtStopView> out;
  for (const auto& p : positions) {
    const double stop = p.breakeven_armed ? p.entry : p.sl;
    out.push_back({p.signal_id, p.bot_kind, stop, p.capital * p.net_pnl_pct(stop) / 100.0});
  }
  return out;
}

std::vector<std::string> collect_live_venues(const std::vector<std::string>& venues, bool sandbox) {
  std::vector<std::string> out;
  for (const auto& v : venues)
    if (v == "binance" || (sandbox && exchange::venue::multi::is_supported(v))) out.push_back(v);
  return out;
}

bool live_activity(const lib::App& app) {
  const auto bots = app.state<BotManager>();
  if (!bots) return false;
  const auto book = bots->positions();
  if (std::any_of(book.begin(), book.end(), [](const auto& p) { return p.live; })) return true;
  for (BotKind k : kAllBotKinds)
    if (auto c = bots->running_config(k); c && c->live) return true;
  return false;
}

void remove_positions_matching(std::vector<engine::OpenPosition>& positions, std::string_view signal_id,
                               BotKind kind) {
  std::erase_if(positions, [&](const auto& p) { return p.signal_id == signal_id && p.bot_kind == kind; });
}

BotStatus BotManager::status() {
  BotStatus s;
  s.open_positions = positions();
  {
    std::lock_guard lk(marks_mu_);
    std::erase_if(marks_, [&](const auto& m) {
      return std::none_of(s.open_positions.begin(), s.open_positions.end(), [&](const auto& p) {
        return p.signal_id == m.first.first && p.bot_kind == m.first.second;
      });
    });
    s.marks = collect_marks(s.open_positions, [&](const engine::OpenPosition& p) {
      auto it = marks_.find(key(p.signal_id, p.bot_kind));
      return it == marks_.end() ? std::nullopt : std::optional(it->second);
    });
  }
  s.at_stop = collect_at_stop(s.open_positions);
  s.live_unreadable = live_unreadable();
  {
    namespace bh = exchange::providers::binance_http;
    s.binance_is_production = bh::futures_base_url() == bh::kFuturesProductionBase;
    std::lock_guard lc(configs_mu_);
    std::lock_guard lr(running_mu_);
    std::lock_guard lring(ring_mu_);
    s.futures = configs_[at(BotKind::Futures)];
    s.spot = configs_[at(BotKind::Spot)];
    s.pump = configs_[at(BotKind::Pump)];
    s.tradingview = configs_[at(BotKind::TradingView)];
    s.futures_running = running_[at(BotKind::Futures)];
    s.spot_running = running_[at(BotKind::Spot)];
    s.pump_running = running_[at(BotKind::Pump)];
    s.tradingview_running = running_[at(BotKind::TradingView)];
    s.tradingview_pilot_left = pilot_left(BotKind::TradingView);
    s.pine = configs_[at(BotKind::Pine)];
    s.pine_running = running_[at(BotKind::Pine)];
    s.pine_pilot_left = pilot_left(BotKind::Pine);
    s.recent_skips.assign(recent_skips_.rbegin(), recent_skips_.rend());
    s.kill_switch_tripped = daily_stop_tripped();
    s.btc_regime = btc_regime();
    s.pilot_left = pilot_left(BotKind::Futures);
    s.venue_sandbox = exchange::venue::sandbox_enabled();
    s.live_venues = collect_live_venues(exchange::venue::live_venues(true), s.venue_sandbox);
    s.trading_blocked.reset();
    s.vault_reset_live_at = vault_reset_live_at();
    s.engine_ticks = engine_ticks();
  }
  return s;
}

}  // namespace velmora::bot
