#pragma once
// The market data read from the maker's service, with small caches so that the engine tick and the market
// refresh do not ask again for data only seconds old. Each cache has its own lock, held only for one look-up
// or one store, never across a request; two callers that miss together both ask, and the later store wins.
// Failures and unusable replies are never stored.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market/client.hpp"

namespace velmora::market {

inline constexpr std::uint64_t kMacroMaxAgeMs = 20'000;
inline constexpr std::uint64_t kFundingMaxAgeMs = 30'000;
inline constexpr std::uint64_t kDepthMaxAgeMs = 10'000;
inline constexpr std::uint64_t kSpotDepthFallbackSeconds = 1800;

// The 8 s limit of every market request.
platform::HttpClientOptions market_client_options();

class MarketManager {
 public:
  explicit MarketManager(const platform::Clock& clock = platform::SystemClock::instance(),
                         platform::HttpClientOptions http = market_client_options());

  const platform::HttpClient& client() const { return http_; }

  // The BTC macro, from the cache while younger than 20 s; a failure returns its code and keeps the cache.
  Result<BtcMacro> refresh_macro(std::string_view base, std::stop_token stop = {});

  // The funding rows of all symbols, from the cache while younger than 30 s. None without a token (also when
  // the cache is fresh), or when the request fails or the service says the data is not available. A stale
  // reply is used for this call only.
  std::optional<std::vector<FundingRate>> funding_rates(std::string_view base, std::optional<std::string_view> token,
                                                        std::stop_token stop = {});

  // The depth of a symbol on a market, from the cache while younger than 10 s, else through
  // depth_with_fallback; every reply fetched is stored under the market asked. None without a token.
  std::optional<DepthAnalysis> depth(std::string_view base, std::optional<std::string_view> token,
                                     DepthMarket market, std::string_view symbol, std::stop_token stop = {});

  // The service was found to ignore the depth market parameter fewer than 1800 whole seconds ago.
  bool spot_depth_fallback_recent() const;
  void note_market_param_ignored();

 private:
  using DepthKey = std::pair<DepthMarket, std::string>;

  const platform::Clock& clock_;
  const platform::HttpClient http_;

  mutable std::mutex macro_mu_;
  std::optional<CachedEntry<BtcMacro>> macro_cache_;
  mutable std::mutex funding_mu_;
  std::optional<CachedEntry<std::vector<FundingRate>>> funding_cache_;
  mutable std::mutex depth_mu_;
  std::map<DepthKey, CachedEntry<DepthAnalysis>> depth_cache_;
  mutable std::mutex fallback_mu_;
  std::optional<std::uint64_t> spot_depth_fallback_at_;
};

// An empty source, or one naming the market between full stops (".spot.", ".futures.").
bool depth_source_matches(DepthMarket market, std::string_view source);

// The depth of the market asked; while the fallback stamp is recent, asked without the market parameter.
// A 400 to the market parameter is asked again without it; a 400 or a source naming another market writes
// one line on standard error and sets the stamp, and the reply is taken as the market's all the same.
Result<DepthAnalysis> depth_with_fallback(MarketManager& manager, std::string_view base, std::string_view token,
                                          DepthMarket market, std::string_view symbol, std::stop_token stop = {});

}  // namespace velmora::market
