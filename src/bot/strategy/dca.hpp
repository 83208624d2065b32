#pragma once
// The DCA engine of a cycle: the ladder built at opening, the fills along one straight price
// segment, the close at market and the orders an open cycle rests.
#include <expected>
#include <string>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/fills.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/ladder.hpp"
#include "bot/strategy/records.hpp"

namespace velmora::bot::strategy::dca {

// Builds the ladder around `anchor` and fills the base order into `core`. Errors, in the order
// tested: "neutralDca", "ladderExceedsBudget", "ladderBelowZero"; `core` is unchanged on error.
std::expected<DcaState, std::string> build_ladder(CycleCore& core, const DcaParams& params, double anchor);

// Moves the price straight from `from` to `to`, applying every fill and stop it triggers in price
// order. `gap` marks the segment from the previous close to this bar's open.
void walk_segment(CycleCore& core, DcaState& state, double from, double to, bool gap);

// Closes the whole position with a taker fill near `price` and ends the cycle.
void close_position(CycleCore& core, DcaState& state, double price, ExitReason reason);

// Whether a stop-loss of `k` per cent lies beyond every next safety order and before liquidation.
bool stop_loss_fits(double k, const std::vector<DcaRung>& rows, double side_sign);

// The orders an open DCA cycle rests: unfilled safety orders, the take-profit, the stop-loss.
std::vector<PlannedOrder> planned_orders(const CycleCore& core, const DcaState& state);

// Where the open cycle's path triggers lie: safety order, liquidation, stop-loss and trailing stop
// on the adverse side, take-profit or the trailing peak on the other.
TriggerBand trigger_band(const DcaState& state);
// The price at which the cycle result reaches the drawdown floor; none without a floor or position.
std::optional<double> drawdown_price(const CycleCore& core, const DcaState& state);
// Whether that price, when there is one, lies outside (below, above); without a division, so a
// bound that the price only just clears may answer false.
inline bool drawdown_clear_of(const CycleCore& core, const DcaState& st, double below, double above) {
  if (!core.drawdown_floor || !(st.q > 0)) return true;
  const double x = (*core.drawdown_floor - core.cash) * st.s + st.n;  // the price × q
  return st.s > 0 ? x < below * st.q : x > above * st.q;
}

// Signed position, margin in use and notional of the cycle.
inline double signed_position(const DcaState& st) { return st.s * st.q; }
// Cycle result at `price`: cash + unrealized.
inline double result_at(const CycleCore& core, const DcaState& st, double price) {
  return core.cash + (core.open ? st.s * (price * st.q - st.n) : 0.0);
}

}  // namespace velmora::bot::strategy::dca
