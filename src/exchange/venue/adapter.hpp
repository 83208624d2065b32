#pragma once
// The seam to the multi-venue adapter: the operations the venue-neutral reads route to for the seven adapter
// venues. The application installs the adapter once at start; until then every operation answers
// `Rejected` 0 "venue setup failed".
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/fills.hpp"
#include "exchange/key_flags.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::exchange::venue {

// A symbol's closed orders as the venue's client gives them (unified orders), with the market's contract size.
struct ClosedOrders {
  json::Value orders = json::Value::array();
  double contract_size = 1.0;
};

// A position's stop and take-profit placed together: the stop's protective id, and the take-profit's when the
// venue took it.
struct StopAndTake {
  std::int64_t stop_id = 0;
  std::optional<std::int64_t> take_id;
};

class VenueAdapter {
 public:
  virtual ~VenueAdapter() = default;

  virtual providers::binance_http::BinanceResult<AccountSnapshot> account_snapshot(
      ExchangeManager& manager, const vault::ExchangeCredential& credential, std::stop_token stop) = 0;
  virtual providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager,
                                                                           const vault::ExchangeCredential& credential,
                                                                           std::string_view symbol,
                                                                           std::stop_token stop) = 0;
  // Places the order and reads it until it shows a fill, then fits the own protective orders to the new size where
  // they carry one (`fit`: see ProtectiveFit). Adapters without an order path refuse.
  virtual providers::binance_http::BinanceResult<MarketFill> market_order(
      ExchangeManager&, const vault::ExchangeCredential&, std::string_view, double, bool, bool, std::string,
      std::stop_token, ProtectiveFit* /*fit*/ = nullptr) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // The order by client id; an order the venue does not know is `Rejected` -2013.
  virtual providers::binance_http::BinanceResult<OrderProgress> order_status(ExchangeManager&,
                                                                             const vault::ExchangeCredential&,
                                                                             std::string_view, std::string_view,
                                                                             std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // The protective orders, the account's position mode, margin and leverage, and the resting orders of a
  // symbol on the venue; each as the venue's own part of the venue-neutral operation of the same name.
  virtual providers::binance_http::BinanceResult<std::int64_t> place_protective(ExchangeManager&,
                                                                                const vault::ExchangeCredential&,
                                                                                std::string_view, double, bool, bool,
                                                                                std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // A stop of `quantity` (coins) in the form the venue takes beside a close-the-position order of the position (OKX:
  // a sized reduce-only conditional); elsewhere, and for a take-profit, as place_protective.
  virtual providers::binance_http::BinanceResult<std::int64_t> place_sized_protective(
      ExchangeManager& manager, const vault::ExchangeCredential& credential, std::string_view symbol, double trigger,
      bool is_long, bool take_profit, double /*quantity*/, std::stop_token stop) {
    return place_protective(manager, credential, symbol, trigger, is_long, take_profit, std::move(stop));
  }
  // Where the venue holds one close-the-position order per position (OKX), the stop and the take-profit in one
  // order (a take-profit of 0 or one the venue refuses for its level leaves the stop placed alone); elsewhere
  // refused before any request.
  virtual providers::binance_http::BinanceResult<StopAndTake> place_stop_and_take(ExchangeManager&,
                                                                                  const vault::ExchangeCredential&,
                                                                                  std::string_view, double, double,
                                                                                  bool, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<std::string> protective_status(ExchangeManager&,
                                                                                const vault::ExchangeCredential&,
                                                                                std::string_view, std::int64_t,
                                                                                std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<void> cancel_protective(ExchangeManager&,
                                                                         const vault::ExchangeCredential&,
                                                                         std::string_view, std::int64_t,
                                                                         std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<bool> position_mode(ExchangeManager&,
                                                                     const vault::ExchangeCredential&,
                                                                     std::string_view, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<void> set_isolated_margin(ExchangeManager&,
                                                                           const vault::ExchangeCredential&,
                                                                           std::string_view, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<void> set_leverage(ExchangeManager&,
                                                                    const vault::ExchangeCredential&,
                                                                    std::string_view, std::uint8_t, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<std::uint64_t> open_orders(ExchangeManager&,
                                                                            const vault::ExchangeCredential&,
                                                                            std::string_view, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  virtual providers::binance_http::BinanceResult<void> cancel_all(ExchangeManager&, const vault::ExchangeCredential&,
                                                                  std::string_view, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // Brings the symbol's own protective orders to the position's size where they carry one (`named`: as
  // ProtectiveFit's); answers those placed again under a new id.
  virtual providers::binance_http::BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(
      ExchangeManager&, const vault::ExchangeCredential&, std::string_view, std::stop_token,
      std::span<const std::int64_t> /*named*/ = {}) {
    return {};
  }
  // The own protective orders of the symbol and the cancel of one of them: see orders::own_protectives.
  virtual providers::binance_http::BinanceResult<ProtectiveListing> own_protectives(ExchangeManager&,
                                                                                    const vault::ExchangeCredential&,
                                                                                    std::string_view,
                                                                                    const ListingAsk&,
                                                                                    std::stop_token) {
    return ProtectiveListing{.managed = false};
  }
  virtual providers::binance_http::BinanceResult<void> cancel_listed(ExchangeManager&,
                                                                     const vault::ExchangeCredential&,
                                                                     std::string_view, const OwnProtective&,
                                                                     std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // Moves the stop of protective id `id` to `price` and reads it back: the id that now names the stop.
  virtual providers::binance_http::BinanceResult<std::int64_t> move_stop(ExchangeManager&,
                                                                         const vault::ExchangeCredential&,
                                                                         std::string_view, std::int64_t, double,
                                                                         std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // The account's own fills of a symbol from `since_ms` on, oldest first, in Binance's user-trade form.
  virtual providers::binance_http::BinanceResult<std::vector<RawTrade>> my_trades(ExchangeManager&,
                                                                                 const vault::ExchangeCredential&,
                                                                                 std::string_view, std::uint64_t,
                                                                                 std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
  // The symbol's closed orders, at most 50, with no start time.
  virtual providers::binance_http::BinanceResult<ClosedOrders> closed_orders(ExchangeManager&,
                                                                            const vault::ExchangeCredential&,
                                                                            std::string_view, std::stop_token) {
    return providers::binance_http::failure(providers::binance_http::BinanceError::rejected(0, "venue setup failed"));
  }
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
