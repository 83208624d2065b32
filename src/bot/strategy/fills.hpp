#pragma once
// The money arithmetic every strategy engine shares: fees, the net-position fill, the funding
// charge and the recording of fills with their client ids. Pure arithmetic on a cycle state.
#include <cstdint>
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

// Moves the recorded fills out, leaving an empty list.
std::vector<Fill> take_fills(CycleCore& core);

}  // namespace velmora::bot::strategy
