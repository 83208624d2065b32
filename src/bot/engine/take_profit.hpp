#pragma once
// Which take-profit a bot's position aims at, and where that lands for one fill.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bot/engine/skip.hpp"
#include "bot/records.hpp"
#include "signal/records.hpp"

namespace velmora::bot::engine {

struct ResolvedTarget {
  std::string label;                         // "tp1".."tp3" or "custom:<pct>"
  std::optional<std::string> fallback_from;  // "tp2" or "tp3" when a lower level stood in
  double level = 0.0;
  bool operator==(const ResolvedTarget&) const = default;
};

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::take_profit {

// The override whose key equals the symbol in ASCII letter case (keys in byte order), else
// the configuration's takeProfit.
TakeProfitTarget target_for_symbol(const BotConfig& config, std::string_view symbol);

// Refusals: "incoherentGeometry", "tpCustomInvalid|<pct>", "tpNotBeyondFill|<label or +pct%>".
std::expected<ResolvedTarget, Skip> resolve_target(const signal::Signal& s, const TakeProfitTarget& target,
                                                   double fill);

}  // namespace velmora::bot::engine::take_profit
