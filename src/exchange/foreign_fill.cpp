#include "exchange/foreign_fill.hpp"

namespace velmora::exchange::foreign_fill {

providers::binance_http::BinanceResult<std::string> signed_get(const platform::HttpClient& http,
                                                               std::string_view base, std::string_view path,
                                                               std::string_view query,
                                                               const vault::ExchangeCredential& credential,
                                                               std::stop_token stop) {
  return providers::binance_http::send_signed(http, base, "GET", path, query, credential, std::move(stop));
}

}  // namespace velmora::exchange::foreign_fill
