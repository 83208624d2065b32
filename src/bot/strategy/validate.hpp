#pragma once
// Whether a strategy configuration may run, first fault first, and the figures shown beside it.
// All pure except check_budget_cap, which asks the manager (never call it holding its lock).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/ladder.hpp"
#include "bot/strategy/view.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::bot::strategy {
class StrategyManager;
}

namespace velmora::bot::strategy::validate {

struct ConfigError {
  std::string code;
  std::optional<std::string> field;
  // "code|field", or the code alone, where a command answers text.
  std::string text() const;
  bool operator==(const ConfigError&) const = default;
};

using Check = std::expected<void, ConfigError>;

// `ceiling` is the current risk level's maximum leverage; 0 and 1 both mean 1.
Check validate_config(const StrategyConfig& cfg, std::uint8_t ceiling);
Check validate_dca(const StrategyConfig& cfg, const DcaParams& p);
Check validate_grid(const StrategyConfig& cfg, const GridParams& p);

// "slInsideLadder" or "slBeyondLiquidation" when the stop-loss does not fit the ladder.
std::optional<std::string> check_stop_loss(const std::vector<dca::DcaRung>& rungs, double sl_pct, double side_sign);

struct GridLiquidation {
  std::optional<double> below;
  std::optional<double> above;
};
GridLiquidation grid_liquidation(double budget, Side side, const std::vector<double>& levels, double reference,
                                 double qty_per_level, double mmr);
bool grid_liq_outside_band(const StrategyConfig& cfg, const GridParams& p, double reference);

// Notional of the smallest order at full size (configurations that passed validate_config).
double min_order_notional(const StrategyConfig& cfg);
// The budget floor, rounded up to cents; none when it would not be positive.
std::optional<double> min_budget(const StrategyConfig& cfg, double symbol_min_notional);
std::optional<SlEstimate> dca_sl_estimate(const StrategyConfig& cfg, std::optional<double> reference);

// A replaced configuration's budget against the cap and the balance: "budgetCapReached|budget|allowed|limit".
Status check_budget_cap(const StrategyManager& manager, std::string_view bot_id, double budget, double balance,
                        double cap_pct, double committed_elsewhere);

}  // namespace velmora::bot::strategy::validate

namespace velmora::json {

template <>
struct Codec<bot::strategy::validate::ConfigError> : WriteOnlyRecord<bot::strategy::validate::ConfigError> {
  using T = bot::strategy::validate::ConfigError;
  static constexpr auto kFields = std::tuple{required("code", &T::code), required("field", &T::field)};
};

}  // namespace velmora::json
