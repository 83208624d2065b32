#include "bot/strategy_live/confirm.hpp"

#include <cmath>

#include "util/text.hpp"

namespace velmora::bot::strategy_live {

Status confirm_at_risk(const LiveTerms& terms, std::optional<double> at_risk_usdt, AmountForm form) {
  if (!at_risk_usdt) return fail("liveTermsRequired");
  // The margin plus 0.005 lands a hair below 0.005 away in binary; it must still count as changed.
  if (std::isfinite(*at_risk_usdt) && std::abs(*at_risk_usdt - terms.margin_at_risk_usdt) < 0.005 - 1e-9) return {};
  const double m = terms.margin_at_risk_usdt;
  return fail("liveTermsChanged|" + (form == AmountForm::Shortest ? text::shortest_decimal(m) : text::two_decimals(m)));
}

}  // namespace velmora::bot::strategy_live
