#include "bot/strategy/preview.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "bot/strategy/dca.hpp"
#include "util/number.hpp"

namespace velmora::bot::strategy {
namespace {

// The stop of every rung (its average entry moved by the stop-loss against the side) is reached before that
// rung's liquidation, by more than half a percent of the liquidation price.
bool stop_before_liquidation(const std::vector<dca::DcaRung>& rungs, double sl_pct, double side_sign) {
  return std::all_of(rungs.begin(), rungs.end(), [&](const dca::DcaRung& r) {
    if (!r.liq_price) return true;
    const double stop = r.avg_entry * (1.0 - side_sign * sl_pct / 100.0);
    const double margin = 0.005 * *r.liq_price;
    return side_sign > 0 ? stop - *r.liq_price > margin : *r.liq_price - stop > margin;
  });
}

}  // namespace

WorstLoss worst_loss(const StrategyConfig& config, const std::vector<dca::DcaRung>& rungs,
                     const std::optional<StopEstimate>& estimate, double total_notional,
                     std::optional<double> liq_price) {
  WorstLoss out;
  const auto consider = [&](std::string_view basis, double loss) {
    // The total order of floats: a NaN amount never displaces a number below it, and ties keep the earlier.
    if (!out.quote || std::strong_order(loss, *out.quote) < 0) out = WorstLoss{.quote = loss, .basis = basis};
  };
  const auto* dca = std::get_if<DcaParams>(&config.params);
  const double side_sign = config.side == Side::Short ? -1.0 : 1.0;
  if (dca && dca->sl_pct && estimate && stop_before_liquidation(rungs, *dca->sl_pct, side_sign))
    consider("sl", estimate->loss_quote);
  if (config.max_drawdown_pct && std::isfinite(*config.max_drawdown_pct) && *config.max_drawdown_pct > 0.0) {
    const double costs = config.market == MarketKind::Futures ? 0.0007 : 0.0012;
    consider("ddStop", *config.max_drawdown_pct / 100.0 * config.budget + total_notional * costs);
  }
  if (liq_price) consider("liq", total_notional / (config.leverage == 0 ? 1.0 : config.leverage));
  return out;
}

std::optional<double> suggested_sl_pct(double max_coverage_pct, bool has_safety_orders,
                                       const std::vector<dca::DcaRung>& rungs, double side_sign) {
  const double start = has_safety_orders ? std::round(max_coverage_pct + 5.0) : 5.0;
  const int m = util::checked_integer<int>(std::clamp(std::isfinite(start) ? start : 90.0, 1.0, 90.0)).value_or(90);
  for (int k = m; k >= 1; --k)
    if (dca::stop_loss_fits(k, rungs, side_sign)) return k;
  for (int k = m + 1; k <= 99; ++k)
    if (dca::stop_loss_fits(k, rungs, side_sign)) return k;
  return std::nullopt;
}

}  // namespace velmora::bot::strategy
