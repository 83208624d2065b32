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

#include "exchange/table.hpp"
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

 private:
  struct Stored {
    ExchangeHealth status;
    std::uint64_t at = 0;  // monotonic ms
  };

  ExchangeHealth probe_entry(const ExchangeEntry& entry, std::string_view symbol, std::stop_token stop) const;

  const platform::Clock& clock_;
  const platform::HttpClient http_;
  mutable std::mutex mu_;
  std::map<std::string, Stored, std::less<>> status_cache_;
};

}  // namespace velmora::exchange

namespace velmora::json {

// Write only: {"healthy", "latencyMs", "spotPrice", "futuresPrice"}, absent and not-finite values as null.
template <>
struct Codec<exchange::ExchangeHealth> {
  static Value write(const exchange::ExchangeHealth& h);
};

}  // namespace velmora::json
