#pragma once
// The bodies of the bot commands: saving a configuration, arming and disarming live trading,
// the live terms, starting, stopping, the status and stop-all; and the checks they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/manager.hpp"
#include "bot/status.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::risk {
class RiskManager;
}
namespace velmora::signal {
class SignalManager;
}

namespace velmora::bot {

// "botCapitalAboveCap|<cap>" when the cap is above 0 and below the capital; the cap rounded down
// to a whole number from 1 up, else to cents, in its shortest form.
Status check_capital_cap(double max_capital_quote, double capital);

}  // namespace velmora::bot

namespace velmora::bot::commands {

// The signal feed's pending veto notices as ring entries (symbol, reason, detail), taken once.
std::vector<RestoreNote> take_veto_notices(signal::SignalManager& signals);

struct StopAllReport {
  std::uint32_t signal_stopped = 0;
  std::uint32_t strategy_stopped = 0;
  bool operator==(const StopAllReport&) const = default;
};

struct LiveState {
  TradeMode mode = TradeMode::Paper;
  bool live = false;
};

// The `live` and `mode` a save ends with; what the front end sends is never taken.
LiveState live_after_save(const std::optional<BotConfig>& old, const BotConfig& next, bool import, bool has_live);
bool config_changed(const BotConfig& next, const BotConfig& old);
bool pine_terms_changed(const BotConfig& old, const BotConfig& next);
// Only when the exchange changes: an open live position, or an armed or live-mode bot, refuses.
Status check_exchange_change(const std::optional<BotConfig>& old, const BotConfig& next,
                             const std::vector<engine::OpenPosition>& positions);

Status configure(lib::App& app, BotManager& bots, BotConfig config, bool import);
Status set_live(lib::App& app, BotManager& bots, BotKind kind, bool enabled, std::string_view confirmation,
                std::optional<double> at_risk_usdt);
Result<LiveTerms> live_terms(const BotManager& bots, const risk::RiskManager& risk, BotKind kind);
BotStatus status(lib::App& app, BotManager& bots, signal::SignalManager& signals);
Result<BotConfig> pine_save_config(lib::App& app, BotManager& bots, BotConfig config);
StopAllReport live_stop_all(lib::App& app);

// The accepted terms against those computed now, compared exactly.
Status terms_unchanged(const std::optional<LiveTerms>& accepted, const LiveTerms& current);
// The signal ids of the kind's open live positions, in book order.
std::vector<std::string> live_position_ids(const std::vector<engine::OpenPosition>& positions, BotKind kind);
// Stores and adds a position opened by hand or by an alert unless, at the append, the kind holds its signal or
// symbol ("marketHeld") or a position limit is reached ("maxPositions|n/m", "botMaxPositions|n/m").
Status add_manual_position(lib::App& app, const engine::OpenPosition& position);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::commands

namespace velmora::json {

template <>
struct Codec<bot::commands::StopAllReport> : RecordCodec<bot::commands::StopAllReport> {
  using T = bot::commands::StopAllReport;
  static constexpr std::string_view kName = "StopAllReport";
  static constexpr auto kFields = std::tuple{
      required("signalStopped", &T::signal_stopped),
      required("strategyStopped", &T::strategy_stopped),
  };
};

}  // namespace velmora::json
