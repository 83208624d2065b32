#pragma once
#include <optional>

#include "bot/manager.hpp"
#include "util/result.hpp"

namespace velmora::bot::strategy_live {

// The amount the user confirmed against the terms' margin at risk: absent is "liveTermsRequired";
// not finite or 0.005 or more away is "liveTermsChanged|<margin with two decimals>".
Status confirm_at_risk(const LiveTerms& terms, std::optional<double> at_risk_usdt);

}  // namespace velmora::bot::strategy_live
