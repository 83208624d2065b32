#include "portfolio/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bot/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"
#include "util/clock.hpp"

namespace velmora::portfolio {
namespace {

struct Item {
  double notional = 0.0;
  bool live = false;
};

std::vector<std::string> bots_running(const bot::BotManager* bots, const bot::strategy::StrategyManager* strategies) {
  std::vector<std::string> out;
  if (bots) {
    const std::pair<bot::BotKind, const char*> signal_kinds[] = {{bot::BotKind::Futures, "futures"},
                                                                 {bot::BotKind::Spot, "spot"},
                                                                 {bot::BotKind::Pump, "pump"},
                                                                 {bot::BotKind::TradingView, "tradingview"},
                                                                 {bot::BotKind::Pine, "pine"}};
    for (const auto& [kind, name] : signal_kinds)
      if (bots->running(kind)) out.emplace_back(name);
  }
  if (strategies) {
    // active_kinds answers DCA before grid, each at most once.
    for (auto kind : strategies->active_kinds())
      out.emplace_back(kind == bot::strategy::StrategyKind::Dca ? "dca" : "grid");
  }
  return out;
}

std::vector<desk_link::SkipCount> count_skips(const std::vector<bot::RecentSkip>& ring) {
  std::map<std::string, std::uint32_t, std::less<>> counts;  // reasons in byte order
  for (const auto& s : ring) ++counts[s.reason];
  std::vector<desk_link::SkipCount> out;
  out.reserve(counts.size());
  for (auto& [reason, count] : counts) out.push_back({reason, count});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

// Today's net result of the mode's trades and strategies; none when the store or a source cannot be read.
std::optional<double> today_result(const lib::App& app, bool live, std::uint64_t day_start,
                                   const bot::strategy::StrategyManager* strategies,
                                   const LiveStrategies* live_states) {
  const auto store = app.state<store::StoreManager>();
  if (!store || !app.data_dir()) return std::nullopt;
  // The statistics' today figure alone, read through the close-time index instead of the whole table.
  const auto trades_today = store::trades::today_pnl_quote(*store, app.clock(), live);
  if (!trades_today) return std::nullopt;
  double result = *trades_today;
  if (live) {
    if (live_states) {
      const auto realized = live_states->realized_since(day_start);
      if (!realized) return std::nullopt;
      result += *realized;
    }
  } else if (strategies) {
    result += strategies->day_pnl(day_start);
  }
  // A result that is not finite would print as null on the desk; it is treated as no result.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

double percent_of(double amount, double base) { return base > 0 ? amount / base * 100.0 : 0.0; }

}  // namespace

double effective_bets(std::uint32_t n) {
  if (n == 0) return 0.0;
  const double bets = n / (1.0 + 0.18 * (n - 1.0));
  return std::round(bets * 10.0) / 10.0;
}

Reading read(const lib::App& app) {
  const auto bots = app.state<bot::BotManager>();
  const auto strategies = app.state<bot::strategy::StrategyManager>();
  const auto live_source = app.state<LiveStrategies>();
  const auto risk = app.state<risk::RiskManager>();

  // The registry's figures through its plain reads: its full status record would also prune the
  // marks and read the venue settings, and this record must change nothing.
  const auto positions = bots ? bots->positions() : std::vector<bot::engine::OpenPosition>{};

  desk_link::DeskStatus out;
  out.bots_running = bots_running(bots.get(), strategies.get());

  const std::vector<LiveStrategyState> live_states =
      live_source ? live_source->states() : std::vector<LiveStrategyState>{};
  const bool live =
      (bots && bots->has_live_exposure()) ||
      std::any_of(live_states.begin(), live_states.end(),
                  [](const LiveStrategyState& s) { return s.enabled || s.last_real_qty != 0.0; });

  std::vector<Item> items;
  items.reserve(positions.size() + live_states.size());
  for (const auto& p : positions)
    items.push_back({p.notional_usdt > 0 ? p.notional_usdt : p.leverage * p.capital, p.live});
  if (strategies)
    for (double n : strategies->open_notionals()) items.push_back({n, false});
  for (const auto& s : live_states) {
    if (s.last_real_qty == 0.0) continue;  // NaN is not 0 and still counts
    const double notional = std::abs(s.last_real_qty) * s.last_entry_price;
    // A state that is not a number is still an open item, but a NaN in the sum would make the
    // exposure unreadable.
    items.push_back({std::isfinite(notional) ? notional : 0.0, true});
  }

  const std::uint64_t day_start = utc_day_start(app.clock().wall_ms());

  double exposure = 0.0;
  for (const auto& item : items) {
    if (item.live != live) continue;
    ++out.open_positions;
    exposure += item.notional;
  }

  const auto today = today_result(app, live, day_start, strategies.get(), live_source.get());

  const double base = risk ? risk->balance() : 0.0;
  double equity = base;
  double start_equity = base;
  if (live && bots) {
    if (const auto cached = bots->cached_balance()) {
      equity = cached->first;
      start_equity = equity - today.value_or(0.0);
    }
  }
  out.today_net_pct = today ? percent_of(*today, start_equity) : 0.0;
  out.exposure_pct = percent_of(exposure, equity);

  if (bots) out.skips_today = count_skips(bots->recent_skips());
  out.effective_bets = effective_bets(out.open_positions);
  out.kill_switch_tripped = bots && bots->daily_stop_tripped();
  return {std::move(out), today.has_value()};
}

desk_link::DeskStatus snapshot(const lib::App& app) { return read(app).status; }

}  // namespace velmora::portfolio
