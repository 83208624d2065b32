#pragma once
// The money arithmetic every strategy engine shares: fees, the net-position fill, the funding
// charge and the recording of fills with their client ids. Pure arithmetic on a cycle state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/bar.hpp"
#include "bot/strategy/cycle.hpp"

namespace velmora::bot::strategy {

// Below max(|p|, 1) × this a remainder counts as flat.
inline constexpr double kFlatEpsilon = 1e-12;

// fee = |qty| × price × the cost model's rate for the liquidity.
double fee_of(const CostModel& costs, double qty, double price, Liquidity liquidity);

// "vq" + up to 8 letters or digits of the bot id (after a leading "sb_") + "-" + seq + "-".
std::string client_prefix(std::string_view bot_id, std::uint32_t seq);
// "vq" + up to 8 letters or digits of the bot id (after a leading "sb_") + "-" + seq + "-" + label.
std::string client_id(std::string_view bot_id, std::uint32_t seq, std::string_view label);

// A net position as the grid engine keeps it: quantity, average entry, reducing fills, liquidation.
struct NetPosition {
  double& pos;
  double& a;
  std::uint32_t& closes;
  std::optional<double>& liq;
};

inline NetPosition net_position(GridState& g) { return NetPosition{g.pos, g.a, g.closes, g.liq}; }

// Liquidation price of a net position, counting the cycle's whole budget + cash as margin;
// none when flat or when it would not be above 1e-12.
std::optional<double> net_liq_price(double pos, double avg, double budget, double cash, double mmr);

// Applies one fill (qty signed, price with slippage already applied) to the position and the
// core's money, counts it and records it under `label`. Returns the realized amount.
double apply_fill(NetPosition position, CycleCore& core, double qty, double price, Liquidity liquidity,
                  std::string_view label);

// Charges the bar's funding on the signed position once, when the cost model charges funding.
void charge_funding(CycleCore& core, const StrategyBar& bar, double signed_position);

// The price levels at which an open cycle's fixed path triggers fire: `fall` is the highest level
// that fires when the price falls to it, `rise` the lowest that fires when it rises to it (∓infinity
// when none; not-a-number when a level cannot be told, which no range passes). The drawdown
// floor moves with the bot's peak and is left out: see the engines' drawdown_price.
struct TriggerBand {
  double fall = -std::numeric_limits<double>::infinity();
  double rise = std::numeric_limits<double>::infinity();
  void falls_at(double p) { fall = std::isnan(p) || std::isnan(fall) ? kUnknown : std::max(fall, p); }
  void rises_at(double p) { rise = std::isnan(p) || std::isnan(rise) ? kUnknown : std::min(rise, p); }
  // Whether a path kept within [lo, hi] reaches none of the levels, with a relative margin so that
  // rounding in the walk can never fire a level this test passed.
  bool clear_of(double lo, double hi) const {
    return fall < lo * (1.0 - kQuietMargin) && rise > hi * (1.0 + kQuietMargin);
  }
  static constexpr double kQuietMargin = 1e-9;
  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
};

// Moves the recorded fills out, leaving an empty list.
std::vector<Fill> take_fills(CycleCore& core);

}  // namespace velmora::bot::strategy
