/*
 * Routes account and rule reads by the credential's exchange id and hands back the chosen client's
 * result as it came. Nothing is cached or retried here, and an id no branch accepts ends in the
 * shared local error.
 */
#include "exchange/orders.hpp"

#include "exchange/manager.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"

namespace velmora::exchange::orders {

namespace bh = providers::binance_http;

bh::BinanceError no_order_path() { return bh::BinanceError::rejected(0, "no order path for this exchange"); }

// Binance is tested first because it has its own client; the adapter is asked only for ids it says
// it supports.
bh::BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager& manager,
                                                    const vault::ExchangeCredential& credential,
                                                    std::stop_token stop) {
  if (credential.exchange_id == "binance")
    return providers::binance_auth::futures_account(manager.client(), credential, std::move(stop));
  if (venue::adapter::is_supported(credential.exchange_id))
    return venue::venue_adapter()->account_snapshot(manager, credential, std::move(stop));
  return bh::failure(no_order_path());
}

bh::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                            std::string_view symbol, std::stop_token stop) {
  // The Binance branch passes no credential on, while the adapter branch needs it to know which
  // venue to ask.
  if (credential.exchange_id == "binance") return live_orders::symbol_rules(manager, symbol, std::move(stop));
  if (venue::adapter::is_supported(credential.exchange_id))
    return venue::venue_adapter()->symbol_rules(manager, credential, symbol, std::move(stop));
  return bh::failure(no_order_path());
}

}  // namespace velmora::exchange::orders
