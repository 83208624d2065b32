#pragma once
// The grid engine of a cycle: the levels and opening position built at opening, the fills,
// trailing shifts and stops along one straight price segment, and the orders the grid rests.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/fills.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/records.hpp"

namespace velmora::bot::strategy::grid {

// Builds the grid around `price` and applies the opening fill (not counted in `fills`).
// Errors: "gridBadRange", "gridStartOutsideBand"; `core` is unchanged on error.
std::expected<GridState, std::string> build_grid(CycleCore& core, const GridParams& params, double price);

// Moves the price straight from `from` to `to`, filling levels, shifting and stopping in the
// order the price reaches them. `gap` marks the segment from the previous close to this open.
void walk_segment(CycleCore& core, GridState& grid, double from, double to, bool gap);

// Closes the position with a taker fill at `price` less slippage (none when flat) and ends the cycle.
void close_at(CycleCore& core, GridState& grid, double price, ExitReason reason);

// One planned order per level in first … last (inclusive, ascending) that holds an order.
std::vector<PlannedOrder> resting_orders(const GridState& grid, std::string_view prefix, std::size_t first,
                                         std::size_t last);

// Where the open grid's path triggers lie: buy levels, the lower stop and a long's liquidation
// below; sell levels, the upper stop, a short's liquidation and the next trailing shift above.
TriggerBand trigger_band(const GridState& grid);
// The price at which the cycle result reaches the drawdown floor; none without a floor or position.
std::optional<double> drawdown_price(const CycleCore& core, const GridState& grid);
// Whether that price, when there is one, lies outside (below, above); without a division, so a
// bound that the price only just clears may answer false.
inline bool drawdown_clear_of(const CycleCore& core, const GridState& g, double below, double above) {
  if (!core.drawdown_floor || g.pos == 0.0) return true;
  const double y = *core.drawdown_floor - core.cash;  // (price − a) × pos
  return g.pos > 0 ? y < (below - g.a) * g.pos : y < (above - g.a) * g.pos;
}

// Cycle result at `price`: cash + unrealized.
inline double result_at(const CycleCore& core, const GridState& g, double price) {
  return core.cash + (core.open ? (price - g.a) * g.pos : 0.0);
}

}  // namespace velmora::bot::strategy::grid
