#pragma once
// The venue-neutral reads: "binance" goes to the Binance client, the seven adapter venues to the adapter,
// any other identifier fails with "no order path for this exchange" before anything is sent. The sandbox
// switch plays no part here; the live features test the venue first.
#include <stop_token>
#include <string_view>

#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_auth.hpp"

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::exchange::orders {

providers::binance_http::BinanceError no_order_path();

providers::binance_http::BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager& manager,
                                                                         const vault::ExchangeCredential& credential,
                                                                         std::stop_token stop = {});

providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager,
                                                                 const vault::ExchangeCredential& credential,
                                                                 std::string_view symbol, std::stop_token stop = {});

}  // namespace velmora::exchange::orders
