#include "market/client.hpp"

#include "json/text.hpp"
#include "util/url.hpp"

namespace velmora::market {

std::string_view to_string(DepthMarket m) { return m == DepthMarket::spot ? "spot" : "futures"; }

}  // namespace velmora::market

namespace velmora::market::client {
namespace {

// A reply read whole into T, or the request's code: "<p>Unreachable" when no reply came, "<p>Refused|<status>"
// outside 2xx, "<p>Malformed" when the body could not be read or does not read as T.
template <class T>
Result<T> read_reply(const platform::HttpResult& reply, std::string_view p) {
  const std::string prefix(p);
  const int status = reply ? reply->status : reply.error().status;
  if (status == 0) return fail(prefix + "Unreachable");
  if (status < 200 || status > 299) return fail(prefix + "Refused|" + std::to_string(status));
  if (!reply) return fail(prefix + "Malformed");
  auto v = json::read_text<T>(reply->body);
  if (!v) return fail(prefix + "Malformed");
  return v;
}

}  // namespace

Result<BtcMacro> fetch_btc_macro(const platform::HttpClient& http, std::string_view base, std::stop_token stop) {
  return read_reply<BtcMacro>(http.get(std::string(base) + std::string(kBtcMacroPath), {}, stop), "btcMacro");
}

std::optional<FundingRatesResponse> fetch_funding_rates(const platform::HttpClient& http, std::string_view base,
                                                        std::string_view token, std::stop_token stop) {
  const std::string address = std::string(base) + std::string(kFundingRatesPath);
  auto rates = read_reply<FundingRatesResponse>(http.get(address, platform::bearer_headers(token), stop), "funding");
  if (!rates) return std::nullopt;
  return std::move(*rates);
}

std::optional<std::string> depth_url(std::string_view base, std::string_view symbol,
                                     std::optional<DepthMarket> market) {
  if (symbol.empty()) return std::nullopt;
  std::string u = std::string(base) + std::string(kDepthPath) + url::encode_segment(symbol);
  if (market) u += "?market=" + std::string(to_string(*market));
  return u;
}

Result<DepthAnalysis> fetch_depth(const platform::HttpClient& http, std::string_view base, std::string_view token,
                                  std::string_view symbol, std::optional<DepthMarket> market,
                                  std::stop_token stop) {
  const auto u = depth_url(base, symbol, market);
  if (!u) return fail("liquidityUnreachable");
  return read_reply<DepthAnalysis>(http.get(*u, platform::bearer_headers(token), stop), "liquidity");
}

}  // namespace velmora::market::client
