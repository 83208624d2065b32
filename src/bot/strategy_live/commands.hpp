#pragma once
// The live strategy commands: the terms shown before going live, create-live, re-arming, ending the pilot,
// the live status list, live mode on and off, and for a strategy held after a key reset its book close.
//
// create-live, arm-live and set-live hold the strategy manager's op_lock for their whole run, exchange
// requests included; the status, terms and end-pilot answer at once without it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/state.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::bot::strategy_live {

struct LiveStatusRow {
  std::string bot_id;
  bool enabled = false;
  std::optional<std::string> halted;
  double real_qty = 0.0;
  double entry_price = 0.0;
  double unrealized_usdt = 0.0;
  std::optional<double> stop_price;
  std::uint64_t last_sync_ms = 0;
  // From the stored fills; null when they cannot be read, so the figures show as unavailable rather than 0.
  std::optional<double> realized_gross_usdt;
  std::optional<double> fees_est_usdt;
  std::optional<std::uint32_t> fills;
  std::uint32_t pilot_cycles_left = 0;
  double cycle_factor = 1.0;
  std::string venue;
  bool armed = false;
  bool operator==(const LiveStatusRow&) const = default;
};

// One row per live state, in no defined order.
std::vector<LiveStatusRow> current_status(const lib::App& app);

Result<strategy::StrategyBotView> create_live(lib::App& app, strategy::StrategyManager& manager,
                                              const strategy::StrategyConfig& config, std::string_view confirmation,
                                              const std::optional<std::string>& venue,
                                              std::optional<double> at_risk_usdt);
Result<std::vector<LiveStatusRow>> arm_live(const lib::App& app, strategy::StrategyManager& manager,
                                            std::string_view id, std::string_view confirmation,
                                            std::optional<double> at_risk_usdt);
// "botUnknown" for an id without a live state, also when the strategy exists.
Result<std::vector<LiveStatusRow>> end_pilot(const lib::App& app, std::string_view id);
Result<std::vector<LiveStatusRow>> set_live(lib::App& app, strategy::StrategyManager& manager, std::string_view id,
                                            bool enabled, std::string_view confirmation,
                                            const std::optional<std::string>& venue,
                                            std::optional<double> at_risk_usdt);

// Under the caller's op_lock. Closes the paper cycle at a fresh price, forgets the position and the stop,
// stops the strategy; nothing is sent to the exchange.
Status key_reset_book_close(const lib::App& app, std::string_view id);
// Under the caller's op_lock. Halts the state as held by a key reset, disarms and stops the strategy, notes
// it once.
void hold_on_key_replaced(const lib::App& app, StrategyLiveManager& live, strategy::StrategyManager& manager,
                          std::string_view id);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy_live

namespace velmora::json {

template <>
struct Codec<bot::strategy_live::LiveStatusRow> : RecordCodec<bot::strategy_live::LiveStatusRow> {
  using T = bot::strategy_live::LiveStatusRow;
  static constexpr std::string_view kName = "LiveStatusRow";
  static constexpr auto kFields = std::tuple{
      required("botId", &T::bot_id),
      required("enabled", &T::enabled),
      required("halted", &T::halted),
      required("realQty", &T::real_qty),
      required("entryPrice", &T::entry_price),
      required("unrealizedUsdt", &T::unrealized_usdt),
      required("stopPrice", &T::stop_price),
      required("lastSyncMs", &T::last_sync_ms),
      required("realizedGrossUsdt", &T::realized_gross_usdt),
      required("feesEstUsdt", &T::fees_est_usdt),
      required("fills", &T::fills),
      required("pilotCyclesLeft", &T::pilot_cycles_left),
      required("cycleFactor", &T::cycle_factor),
      required("venue", &T::venue),
      required("armed", &T::armed),
  };
};

}  // namespace velmora::json
