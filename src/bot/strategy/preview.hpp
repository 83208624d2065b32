#pragma once
// The records of a strategy preview before a configuration is saved (the DCA ladder and the grid levels) and of
// a grid suggestion, with the two rules of the DCA half: the worst loss of a full ladder and the suggested
// stop-loss. Written only; the preview and suggestion commands fill them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/ladder.hpp"
#include "bot/strategy/view.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy {

struct DcaLadderPreview {
  std::vector<dca::DcaRung> rungs;
  std::optional<double> last_so_price;
  double max_coverage_pct = 0.0;
  std::optional<double> liq_price;
  std::optional<double> liq_distance_pct;
  double total_notional = 0.0;
  std::optional<double> worst_loss_quote;
  std::string worst_loss_basis = "none";
  std::optional<double> suggested_sl_pct;
  double min_tp_pct = 0.0;
  double tp_net_pct = 0.0;
  std::optional<StopEstimate> sl_estimate;
  bool operator==(const DcaLadderPreview&) const = default;
};

struct GridLevelPreview {
  std::uint16_t index = 0;
  double price = 0.0;
  std::string side;  // "buy", "sell", or "none" at the level nearest the price
  double qty = 0.0;
  double notional = 0.0;
  bool operator==(const GridLevelPreview&) const = default;
};

struct GridPreview {
  double lower = 0.0;
  double upper = 0.0;
  std::vector<GridLevelPreview> levels;
  double qty_per_level = 0.0;
  double profit_per_grid_min_pct = 0.0;
  double profit_per_grid_max_pct = 0.0;
  double min_net_per_grid_pct = 0.0;
  std::uint32_t buy_orders = 0;
  std::uint32_t sell_orders = 0;
  double initial_base_qty = 0.0;
  double initial_quote = 0.0;
  std::optional<double> stop_lower;
  std::optional<double> stop_upper;
  std::optional<double> liq_price_bottom;
  std::optional<double> liq_price_top;
  bool operator==(const GridPreview&) const = default;
};

struct GridSuggestion {
  double price = 0.0;
  double lower_pct = 0.0;
  double upper_pct = 0.0;
  std::uint16_t n_grids = 0;
  double step_pct = 0.0;
  double net_per_grid_pct = 0.0;
  double atr_hour_pct = 0.0;
  double atr_day_pct = 0.0;
  double window_low = 0.0;
  double window_high = 0.0;
  bool operator==(const GridSuggestion&) const = default;
};

struct WorstLoss {
  std::optional<double> quote;
  std::string_view basis = "none";  // "sl", "ddStop", "liq" or "none"
  bool operator==(const WorstLoss&) const = default;
};

// The smallest loss among the bounds that apply, the earlier of "sl", "ddStop", "liq" on a tie.
WorstLoss worst_loss(const StrategyConfig& config, const std::vector<dca::DcaRung>& rungs,
                     const std::optional<StopEstimate>& estimate, double total_notional,
                     std::optional<double> liq_price);

// The largest whole percent from the start down to 1 that fits the ladder as a stop, else the smallest above it
// up to 99; the start is maxCoveragePct + 5 rounded half away from zero (5 without safety orders), within 1 to 90.
std::optional<double> suggested_sl_pct(double max_coverage_pct, bool has_safety_orders,
                                       const std::vector<dca::DcaRung>& rungs, double side_sign);

// Costs of one round trip in percent: the smallest take-profit that pays them is twice the one-way figure.
inline constexpr double kFuturesOneWayCostPct = 0.09;
inline constexpr double kSpotOneWayCostPct = 0.22;
inline double min_tp_pct(MarketKind m) {
  return 2.0 * (m == MarketKind::Futures ? kFuturesOneWayCostPct : kSpotOneWayCostPct);
}
inline double tp_net_pct(MarketKind m, double tp_pct) {
  return tp_pct - (m == MarketKind::Futures ? kFuturesOneWayCostPct : kSpotOneWayCostPct);
}

}  // namespace velmora::bot::strategy

namespace velmora::json {

template <>
struct Codec<bot::strategy::DcaLadderPreview> : WriteOnlyRecord<bot::strategy::DcaLadderPreview> {
  using T = bot::strategy::DcaLadderPreview;
  static constexpr auto kFields = std::tuple{
      required("rungs", &T::rungs),
      required<FiniteOrNull>("lastSoPrice", &T::last_so_price),
      required<FiniteOrNull>("maxCoveragePct", &T::max_coverage_pct),
      required<FiniteOrNull>("liqPrice", &T::liq_price),
      required<FiniteOrNull>("liqDistancePct", &T::liq_distance_pct),
      required<FiniteOrNull>("totalNotional", &T::total_notional),
      required<FiniteOrNull>("worstLossQuote", &T::worst_loss_quote),
      required("worstLossBasis", &T::worst_loss_basis),
      required<FiniteOrNull>("suggestedSlPct", &T::suggested_sl_pct),
      required<FiniteOrNull>("minTpPct", &T::min_tp_pct),
      required<FiniteOrNull>("tpNetPct", &T::tp_net_pct),
      required("slEstimate", &T::sl_estimate),
  };
};

template <>
struct Codec<bot::strategy::GridLevelPreview> : WriteOnlyRecord<bot::strategy::GridLevelPreview> {
  using T = bot::strategy::GridLevelPreview;
  static constexpr auto kFields = std::tuple{
      required("index", &T::index),
      required<FiniteOrNull>("price", &T::price),
      required("side", &T::side),
      required<FiniteOrNull>("qty", &T::qty),
      required<FiniteOrNull>("notional", &T::notional),
  };
};

template <>
struct Codec<bot::strategy::GridPreview> : WriteOnlyRecord<bot::strategy::GridPreview> {
  using T = bot::strategy::GridPreview;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("lower", &T::lower),
      required<FiniteOrNull>("upper", &T::upper),
      required("levels", &T::levels),
      required<FiniteOrNull>("qtyPerLevel", &T::qty_per_level),
      required<FiniteOrNull>("profitPerGridMinPct", &T::profit_per_grid_min_pct),
      required<FiniteOrNull>("profitPerGridMaxPct", &T::profit_per_grid_max_pct),
      required<FiniteOrNull>("minNetPerGridPct", &T::min_net_per_grid_pct),
      required("buyOrders", &T::buy_orders),
      required("sellOrders", &T::sell_orders),
      required<FiniteOrNull>("initialBaseQty", &T::initial_base_qty),
      required<FiniteOrNull>("initialQuote", &T::initial_quote),
      required<FiniteOrNull>("stopLower", &T::stop_lower),
      required<FiniteOrNull>("stopUpper", &T::stop_upper),
      required<FiniteOrNull>("liqPriceBottom", &T::liq_price_bottom),
      required<FiniteOrNull>("liqPriceTop", &T::liq_price_top),
  };
};

template <>
struct Codec<bot::strategy::GridSuggestion> : WriteOnlyRecord<bot::strategy::GridSuggestion> {
  using T = bot::strategy::GridSuggestion;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("price", &T::price),
      required<FiniteOrNull>("lowerPct", &T::lower_pct),
      required<FiniteOrNull>("upperPct", &T::upper_pct),
      required("nGrids", &T::n_grids),
      required<FiniteOrNull>("stepPct", &T::step_pct),
      required<FiniteOrNull>("netPerGridPct", &T::net_per_grid_pct),
      required<FiniteOrNull>("atrHourPct", &T::atr_hour_pct),
      required<FiniteOrNull>("atrDayPct", &T::atr_day_pct),
      required<FiniteOrNull>("windowLow", &T::window_low),
      required<FiniteOrNull>("windowHigh", &T::window_high),
  };
};

}  // namespace velmora::json
