#pragma once
// The paper trade recalculation: a closed paper trade laid against the outcome the service
// published for its signal, giving a recalculated result or the reason the trade keeps its own.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bot/engine/position.hpp"
#include "signal/records.hpp"
#include "store/trades.hpp"

namespace velmora::bot::engine {

// A service signal id: the 36-character UUID text, hex digits of either case.
bool is_service_id(std::string_view id);

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::recalc {

// Nothing: leave the trade unchecked. A string: the status to mark. A TradeRecalc: the new result.
using RecalcDecision = std::variant<std::monostate, std::string, store::TradeRecalc>;

RecalcDecision recalc_trade(const store::TradeRecord& trade, const signal::OstrelOutcome& outcome);

// The position the trade row was closed from, as far as the row tells; none when it does not read.
std::optional<OpenPosition> position_from_trade(const store::TradeRecord& trade);

}  // namespace velmora::bot::engine::recalc
