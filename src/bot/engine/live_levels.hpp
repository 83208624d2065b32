#pragma once
// The prices of a live position's protective orders, and the tests that tell whether a symbol is in use.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "bot/engine/position.hpp"
#include "bot/level.hpp"
#include "bot/records.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "util/result.hpp"

namespace velmora::bot::engine::live {

// (take-profit, stop), or "tradeTargetWrongSide", "tradeStopWrongSide", "tradeStopInsideFees|<fee>%",
// "tradeTargetInsideFees|<fee>%", "liveStopBeyondLiquidation".
Result<std::pair<double, double>> levels_from_percent(Direction direction, double entry, const Level& take_profit,
                                                      const Level& stop, std::uint8_t leverage, double fee_rate);

bool live_position_on_symbol(std::span<const OpenPosition> positions, std::string_view symbol);
bool find_symbol_position(std::span<const exchange::PositionRow> positions, std::string_view symbol);

}  // namespace velmora::bot::engine::live
