#include "bot/engine/live_levels.hpp"

#include <cmath>

#include "bot/trade_commands.hpp"

namespace velmora::bot::engine::live {

Result<std::pair<double, double>> levels_from_percent(Direction direction, double entry, const Level& take_profit,
                                                      const Level& stop, std::uint8_t leverage, double fee_rate) {
  const double sign = direction == Direction::Long ? 1.0 : -1.0;
  const double tp = take_profit.kind == LevelKind::Price ? take_profit.value
                                                         : entry * (1.0 + sign * take_profit.value / 100.0);
  const double sl = stop.kind == LevelKind::Price ? stop.value : entry * (1.0 - sign * stop.value / 100.0);
  if (auto ok = commands::check_levels_vs_fees(direction, entry, tp, sl, fee_rate); !ok)
    return std::unexpected(ok.error());
  // The stop must trigger well before an isolated position of this leverage is liquidated.
  const double lev = leverage <= 1 ? 1.0 : static_cast<double>(leverage);
  const double distance = std::abs(entry - sl) / entry;
  if (std::isnan(distance) || distance >= (1.0 / lev - 0.025) * 0.9)
    return std::unexpected(Error("liveStopBeyondLiquidation"));
  return std::pair{tp, sl};
}

bool live_position_on_symbol(std::span<const OpenPosition> positions, std::string_view symbol) {
  for (const OpenPosition& p : positions)
    if (p.live && p.symbol == symbol) return true;
  return false;
}

bool find_symbol_position(std::span<const exchange::PositionRow> positions, std::string_view symbol) {
  for (const exchange::PositionRow& p : positions)
    if (p.symbol == symbol) return true;
  return false;
}

}  // namespace velmora::bot::engine::live
