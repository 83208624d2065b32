#pragma once
#include <optional>

#include "bot/manager.hpp"
#include "util/result.hpp"

namespace velmora::bot::strategy_live {

// How the margin is written in "liveTermsChanged|<margin>": the signal bots show two decimals, the
// strategies the shortest plain decimal.
enum class AmountForm : std::uint8_t { TwoDecimals, Shortest };

// The amount the user confirmed against the terms' margin at risk: absent is "liveTermsRequired";
// not finite or 0.005 or more away is "liveTermsChanged|<margin>".
Status confirm_at_risk(const LiveTerms& terms, std::optional<double> at_risk_usdt,
                       AmountForm form = AmountForm::TwoDecimals);

}  // namespace velmora::bot::strategy_live
