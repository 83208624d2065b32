#pragma once
// Closing one position of an exchange account at market and making sure nothing of it is left.
#include <stop_token>
#include <string_view>

#include "exchange/market_orders.hpp"
#include "exchange/providers/binance_auth.hpp"

namespace velmora::exchange::close {

namespace bh = providers::binance_http;

// Share of the quantity the fills must reach when the account cannot be read after the close.
inline constexpr double kFlatTolerance = 0.999999999;

// At most two market closes (the second for a remainder on the same side), the fills summed.
bh::BinanceResult<MarketFill> close_and_verify(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                               std::string_view symbol, double quantity, bool long_side,
                                               std::stop_token stop = {});

// Refuses a hedge-mode account, closes and verifies, then cancels the symbol's resting orders: whether that
// cancel succeeded.
bh::BinanceResult<bool> close_position(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                       const PositionRow& position, std::stop_token stop = {});

}  // namespace velmora::exchange::close

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::exchange::commands {

// "exchange_close_position" and "exchange_close_all".
void register_close_commands(lib::Dispatcher& t);

}  // namespace velmora::exchange::commands
