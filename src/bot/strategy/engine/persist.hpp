#pragma once
// The strategy engine's own writes outside the step write: a bot's row, the portfolio breaker's meta values and
// single meta values. None fails its caller: a bot row that cannot be written leaves the note
// "storeWriteFailed", meta writes are best effort and the next write stores the whole value again.
#include <string>
#include <string_view>

#include "bot/strategy/manager.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::engine {

inline constexpr const char* kPortfolioPeakKey = "strategy_portfolio_peak";
inline constexpr const char* kPortfolioTrippedDayKey = "strategy_portfolio_tripped_day";

// Writes the bot's strategy_bots row; on failure notes "storeWriteFailed" with the error as detail (dropped when
// the bot's last note had that key). Runs between manager calls, never under "strategy mutex".
void persist_bot(const lib::App& app, const StrategyBot& bot);

// The peak as plain decimal text ("0" for zero), then the tripped day as unsigned decimal text.
void persist_portfolio_state(const lib::App& app, const StrategyManager& manager);

// One meta value; a missing data folder or a store failure is ignored.
void store_meta(const lib::App& app, std::string_view key, std::string_view value);

// The stored text of the portfolio peak: the shortest plain decimal, never an exponent.
std::string peak_text(double peak);

}  // namespace velmora::bot::strategy::engine
