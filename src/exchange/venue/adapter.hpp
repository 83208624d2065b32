#pragma once
// The seam to the multi-venue adapter: the operations the venue-neutral reads route to for the seven adapter
// venues. The application installs the adapter once at start; until then every operation answers
// `Rejected` 0 "venue setup failed".
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/key_flags.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_auth.hpp"

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::exchange::venue {

class VenueAdapter {
 public:
  virtual ~VenueAdapter() = default;

  virtual providers::binance_http::BinanceResult<AccountSnapshot> account_snapshot(
      ExchangeManager& manager, const vault::ExchangeCredential& credential, std::stop_token stop) = 0;
  virtual providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager,
                                                                           const vault::ExchangeCredential& credential,
                                                                           std::string_view symbol,
                                                                           std::stop_token stop) = 0;
  // The id in the venue's client-id style.
  virtual std::string client_order_id(std::string_view venue, std::string_view id) const = 0;
  // What the venue says the credential's key may do: one request to its key or permission endpoint, read by the
  // venue's rule. A reply the rule cannot read: `Rejected` 0 "key permissions unreadable".
  virtual providers::binance_http::BinanceResult<KeyFlags> key_flags(ExchangeManager& manager,
                                                                    const vault::ExchangeCredential& credential,
                                                                    std::stop_token stop);
};

// The installed adapter, or the stand-in that refuses every operation (and leaves client ids unchanged).
std::shared_ptr<VenueAdapter> venue_adapter();
// Null puts the stand-in back.
void install_venue_adapter(std::shared_ptr<VenueAdapter> adapter);

}  // namespace velmora::exchange::venue
