#pragma once
// The engine's prices (through the exchange status cache) and the market refresh that turns the maker's
// BTC macro into the bot registry's regime.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string_view>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"
#include "market/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

inline constexpr std::chrono::seconds kMarketRefreshPeriod{20};

// The spot price when `spot`, else the futures price; none for an unknown exchange, a failed probe or an
// unlisted symbol.
std::optional<double> current_price(std::string_view exchange_id, std::string_view symbol, bool spot, lib::App& app,
                                    std::stop_token stop = {});

// The price a book position closes at: the current price (spot for the spot kind); without one, a live
// position falls back to its entry when that is a finite number above 0.
std::optional<double> close_price(lib::App& app, const OpenPosition& position, std::stop_token stop = {});

// Break when the service vetoes longs or the phase is "dumping" in any ASCII case; normal otherwise;
// unknown when no macro could be had.
BtcRegime regime_of(const Result<market::BtcMacro>& macro);

BtcRegime refresh_market(lib::App& app, std::stop_token stop = {});

// A refresh at once, then one a period (20 s) after each pass ends, storing the regime in the bot registry;
// until stopped.
void market_refresh_task(lib::App& app, std::stop_token stop,
                         std::chrono::milliseconds period = kMarketRefreshPeriod);

}  // namespace velmora::bot::engine
