#pragma once
// Exchange access: the shared HTTP client of the exchange requests and the status cache of the price
// probes. The cache lock ("exchange mutex") is held only for one look-up or one store, never across a
// request; two callers that miss one key together both probe, and the later store wins.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/own_orders.hpp"
#include "exchange/table.hpp"
#include "exchange/venue/pool.hpp"
#include "exchange/venue/spec.hpp"
#include "json/codec.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace velmora::exchange {

// A status is served from the cache while at most this many whole seconds old.
inline constexpr std::uint64_t kStatusFreshSeconds = 5;

struct ExchangeHealth {
  std::optional<double> spot_price;
  std::optional<double> futures_price;
  std::optional<std::uint32_t> latency_ms;  // of the first request; none only for an unknown exchange
  bool healthy = false;                      // the primary price (spot when there is a spot endpoint) was had
  bool operator==(const ExchangeHealth&) const = default;
};

// One item of the exchange list.
struct ExchangeListing {
  std::string id;
  std::string name;
  std::optional<venue::adapter::VenueInfo> venue;  // none: no venue data (left out of the JSON form)
  bool supports_futures = false;
  bool supports_spot = false;
  bool operator==(const ExchangeListing&) const = default;
};

ExchangeListing listing_of(const ExchangeEntry& entry);
// The eighteen exchanges in table order, "binance" the one verified venue. No network access.
std::vector<ExchangeListing> list_exchanges();

// A symbol list is served from the cache while at most this many whole seconds old.
inline constexpr std::uint64_t kSymbolsFreshSeconds = 3599;

// The 8 s limit of every exchange request.
platform::HttpClientOptions exchange_client_options();

class ExchangeManager {
 public:
  explicit ExchangeManager(const platform::Clock& clock = platform::SystemClock::instance(),
                           platform::HttpClientOptions http = exchange_client_options());

  const platform::HttpClient& client() const { return http_; }

  // The cached status of "<exchange id>:<symbol>" while fresh.
  std::optional<ExchangeHealth> cached_status(const std::string& key) const;

  // The spot and futures price of the symbol on the exchange, probed one after the other and cached for
  // 5 s under "<id>:<symbol>" (failures too, and ids that are not in the table). Never fails.
  ExchangeHealth fetch_status(std::string_view exchange_id, std::string_view symbol, std::stop_token stop = {});

  // The listing of the entry and the status of the symbol on it (the same cache as fetch_status).
  std::pair<ExchangeListing, ExchangeHealth> probe(const ExchangeEntry& entry, std::string_view symbol,
                                                   std::stop_token stop = {});

  // Binance's tradable USDT symbols, sorted and unique: the futures perpetuals or the spot pairs, cached for
  // an hour. Never fails: any failure, and any other exchange, gives an empty list (never cached).
  std::vector<std::string> symbols(std::string_view exchange_id, bool futures, std::stop_token stop = {});

  std::size_t status_cache_size() const;

  OwnOrders& own_orders() { return own_orders_; }
  ProtectiveRequests& protective_requests() { return protective_requests_; }
  venue::adapter::VenuePool& venue_pool() { return venue_pool_; }

 private:
  struct Stored {
    ExchangeHealth status;
    std::uint64_t at = 0;  // monotonic ms
  };

  ExchangeHealth probe_entry(const ExchangeEntry& entry, std::string_view symbol, std::stop_token stop) const;

  const platform::Clock& clock_;
  const platform::HttpClient http_;
  struct SymbolList {
    std::vector<std::string> symbols;
    std::uint64_t at = 0;  // monotonic ms
  };

  mutable std::mutex mu_;
  std::map<std::string, Stored, std::less<>> status_cache_;
  mutable std::mutex symbols_mu_;  // "symbols mutex"
  std::map<std::string, SymbolList, std::less<>> symbol_cache_;
  OwnOrders own_orders_;
  ProtectiveRequests protective_requests_;
  venue::adapter::VenuePool venue_pool_{venue::adapter::rest_client_factory(http_), &protective_requests_};
};

}  // namespace velmora::exchange

namespace velmora::json {

// Write only; absent and not-finite values as null.
template <>
struct Codec<exchange::ExchangeHealth> : WriteOnlyRecord<exchange::ExchangeHealth> {
  using T = exchange::ExchangeHealth;
  static constexpr auto kFields = std::tuple{required("healthy", &T::healthy), required("latencyMs", &T::latency_ms),
                                             required("spotPrice", &T::spot_price),
                                             required("futuresPrice", &T::futures_price)};
};

// Write only; "venue" left out when there is no venue data.
template <>
struct Codec<exchange::ExchangeListing> : WriteOnlyRecord<exchange::ExchangeListing> {
  using T = exchange::ExchangeListing;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id), required("name", &T::name), required("supportsFutures", &T::supports_futures),
      required("supportsSpot", &T::supports_spot), defaulted("venue", &T::venue).omit_if(is_none)};
};

}  // namespace velmora::json
