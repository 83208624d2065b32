#pragma once
// Whether a signal that passed the eligibility rules may be entered at the current price,
// and at which size.
#include <cstdint>
#include <optional>
#include <variant>

#include "bot/engine/skip.hpp"
#include "bot/engine/take_profit.hpp"
#include "bot/manager.hpp"
#include "risk/risk.hpp"

namespace velmora::bot::engine {

struct SizedEntry {
  SizingMode sizing_mode = SizingMode::Fixed;
  std::optional<double> risk_pct;  // risk mode: the percentage used
  double notional_usdt = 0.0;
  double qty = 0.0;
  double effective_leverage = 0.0;
  bool risk_capped = false;  // the risk notional was cut to capital × leverage
  TakeProfitTarget target;
  ResolvedTarget resolved;
  double entry = 0.0;  // the price handed in
  std::uint8_t leverage = 0;
  bool operator==(const SizedEntry&) const = default;
};

// The price has yet to reach the entry; the signal is left for a later tick.
struct Wait {
  bool operator==(const Wait&) const = default;
};

using SizeOutcome = std::variant<Skip, Wait, SizedEntry>;

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::precheck_rules {

// manual: a trade opened by hand enters at the current price (no entry zone, but not past the
// stop). leverage: the capped leverage of the bot. Every bot but spot also passes the
// liquidation guard: the stop must lie well inside the liquidation distance.
SizeOutcome size_entry(const BotConfig& config, const signal::Signal& s, std::optional<double> price,
                       std::int64_t now, std::uint8_t leverage, bool manual);

// The liquidation guard: true when the stop distance (a fraction of the price) is not a number or
// lies too close to the liquidation distance of the leverage the notional needs on the capital.
bool stop_beyond_liquidation(double stop_distance, double notional, double capital, std::uint8_t leverage);

// 1 for spot; otherwise the bot's leverage within 1 and the level's maximum.
std::uint8_t leverage_cap(const BotConfig& config, const risk::RiskLimits& limits);

// What the bot can put at risk live under these limits: a TradingView or Pine bot with its
// section answers for its budget, every other bot for maxPositions × capital; amounts in cents.
LiveTerms exposure_limits(const BotConfig& config, const risk::RiskLimits& limits);

}  // namespace velmora::bot::engine::precheck_rules
