#pragma once
// The bot page's one picture, polled every 3 s, and the views of the book it is made of.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"
#include "bot/records.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot {

struct MarkView {
  std::string signal_id;
  BotKind bot_kind = BotKind::Futures;
  double price = 0.0;
  std::uint64_t at_ms = 0;
  double pnl_pct = 0.0;
  double pnl_usdt = 0.0;
  bool operator==(const MarkView&) const = default;
};

struct AtStopView {
  std::string signal_id;
  BotKind bot_kind = BotKind::Futures;
  double stop = 0.0;
  double pnl_usdt = 0.0;
  bool operator==(const AtStopView&) const = default;
};

// Built by BotManager::status; bot_status fills in trading_blocked.
struct BotStatus {
  bool live_trading_enabled = true;
  bool binance_is_production = true;
  std::optional<BotConfig> futures;
  std::optional<BotConfig> spot;
  std::optional<BotConfig> pump;
  std::optional<BotConfig> tradingview;
  bool futures_running = false;
  bool spot_running = false;
  bool pump_running = false;
  bool tradingview_running = false;
  std::uint32_t tradingview_pilot_left = 0;
  std::optional<BotConfig> pine;
  bool pine_running = false;
  std::uint32_t pine_pilot_left = 0;
  std::vector<engine::OpenPosition> open_positions;
  std::vector<RecentSkip> recent_skips;  // newest first
  bool kill_switch_tripped = false;
  BtcRegime btc_regime = BtcRegime::Unknown;
  std::uint32_t pilot_left = 0;  // the futures kind
  std::vector<std::string> live_venues;
  bool venue_sandbox = false;
  std::vector<MarkView> marks;
  std::vector<AtStopView> at_stop;
  std::vector<std::string> live_unreadable;
  std::optional<std::string> trading_blocked;
  std::uint64_t vault_reset_live_at = 0;
  std::uint64_t engine_ticks = 0;
  bool operator==(const BotStatus&) const = default;
};

// The last mark (price, time) kept for a position, if any.
using MarkLookup = std::function<std::optional<std::pair<double, std::uint64_t>>(const engine::OpenPosition&)>;

std::vector<MarkView> collect_marks(const std::vector<engine::OpenPosition>& positions, const MarkLookup& mark);
std::vector<AtStopView> collect_at_stop(const std::vector<engine::OpenPosition>& positions);
// "binance" always; another venue only with the sandbox switch on and the adapter supporting it.
std::vector<std::string> collect_live_venues(const std::vector<std::string>& venues, bool sandbox);
// A live position in the book, or a running kind armed live.
bool live_activity(const lib::App& app);
// Removes every position of that signal id and kind, keeping the others' order.
void remove_positions_matching(std::vector<engine::OpenPosition>& positions, std::string_view signal_id,
                               BotKind kind);

}  // namespace velmora::bot

namespace velmora::json {

template <>
struct Codec<bot::MarkView> : RecordCodec<bot::MarkView> {
  using T = bot::MarkView;
  static constexpr std::string_view kName = "MarkView";
  static constexpr auto kFields = std::tuple{
      required("signalId", &T::signal_id), required("botKind", &T::bot_kind), required("price", &T::price),
      required("atMs", &T::at_ms),         required("pnlPct", &T::pnl_pct),   required("pnlUsdt", &T::pnl_usdt),
  };
};

template <>
struct Codec<bot::AtStopView> : RecordCodec<bot::AtStopView> {
  using T = bot::AtStopView;
  static constexpr std::string_view kName = "AtStopView";
  static constexpr auto kFields = std::tuple{
      required("signalId", &T::signal_id),
      required("botKind", &T::bot_kind),
      required("stop", &T::stop),
      required("pnlUsdt", &T::pnl_usdt),
  };
};

template <>
struct Codec<bot::BotStatus> : RecordCodec<bot::BotStatus> {
  using T = bot::BotStatus;
  static constexpr std::string_view kName = "BotStatus";
  static constexpr auto kFields = std::tuple{
      required("liveTradingEnabled", &T::live_trading_enabled),
      required("binanceIsProduction", &T::binance_is_production),
      required("futures", &T::futures),
      required("spot", &T::spot),
      required("pump", &T::pump),
      required("tradingview", &T::tradingview),
      required("futuresRunning", &T::futures_running),
      required("spotRunning", &T::spot_running),
      required("pumpRunning", &T::pump_running),
      required("tradingviewRunning", &T::tradingview_running),
      required("tradingviewPilotLeft", &T::tradingview_pilot_left),
      required("pine", &T::pine),
      required("pineRunning", &T::pine_running),
      required("pinePilotLeft", &T::pine_pilot_left),
      required("openPositions", &T::open_positions),
      required("recentSkips", &T::recent_skips),
      required("killSwitchTripped", &T::kill_switch_tripped),
      required("btcRegime", &T::btc_regime),
      required("pilotLeft", &T::pilot_left),
      required("liveVenues", &T::live_venues),
      required("venueSandbox", &T::venue_sandbox),
      required("marks", &T::marks),
      required("atStop", &T::at_stop),
      required("liveUnreadable", &T::live_unreadable),
      required("tradingBlocked", &T::trading_blocked),
      required("vaultResetLiveAt", &T::vault_reset_live_at),
      required("engineTicks", &T::engine_ticks),
  };
};

}  // namespace velmora::json
