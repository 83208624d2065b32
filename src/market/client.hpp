#pragma once
// The market requests to the maker's service: BTC macro, funding rates and order-book depth. Stateless;
// each is given the HTTP client and base address, and turns the reply into a record or a short code.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "market/records.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace velmora::market {

enum class DepthMarket : std::uint8_t { futures, spot };
std::string_view to_string(DepthMarket m);

// A cached value and the monotonic time (ms) it was stored at.
template <class T>
struct CachedEntry {
  T value;
  std::uint64_t fetched_at = 0;
};

}  // namespace velmora::market

namespace velmora::market::client {

inline constexpr std::string_view kBtcMacroPath = "/api/v1/market/btc-macro";
inline constexpr std::string_view kFundingRatesPath = "/api/v1/market/funding-rates";
inline constexpr std::string_view kDepthPath = "/api/v1/market/depth/";

// Age in ms of an entry stored at `fetched_at`; 0 when that lies after now.
inline std::uint64_t age_ms(std::uint64_t fetched_at, const platform::Clock& clock) {
  const std::uint64_t now = clock.mono_ms();
  return now > fetched_at ? now - fetched_at : 0;
}

// A copy of the cached value while it is younger than max_age_ms (an entry exactly that old is stale).
template <class T>
std::optional<T> fresh_entry(const std::optional<CachedEntry<T>>& entry, std::uint64_t max_age_ms,
                             const platform::Clock& clock) {
  if (!entry || age_ms(entry->fetched_at, clock) >= max_age_ms) return std::nullopt;
  return entry->value;
}

// "btcMacroUnreachable", "btcMacroRefused|<status>" or "btcMacroMalformed" on failure. No token is sent.
Result<BtcMacro> fetch_btc_macro(const platform::HttpClient& http, std::string_view base, std::stop_token stop = {});

// None when the request fails, is refused or does not read; the reason is not needed by any caller.
std::optional<FundingRatesResponse> fetch_funding_rates(const platform::HttpClient& http, std::string_view base,
                                                        std::string_view token, std::stop_token stop = {});

// The symbol percent-encoded as one path segment: it comes from the service's signals and the request
// carries the login token, so it must not be able to change the path or the query. None for an empty
// symbol, which is refused without a request.
std::optional<std::string> depth_url(std::string_view base, std::string_view symbol,
                                     std::optional<DepthMarket> market);

// "liquidityUnreachable", "liquidityRefused|<status>" or "liquidityMalformed" on failure.
Result<DepthAnalysis> fetch_depth(const platform::HttpClient& http, std::string_view base, std::string_view token,
                                  std::string_view symbol, std::optional<DepthMarket> market,
                                  std::stop_token stop = {});

}  // namespace velmora::market::client
