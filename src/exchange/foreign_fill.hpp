#pragma once
// The signed read of the foreign-fill watch, which resolves its base once per pass.
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/providers/binance_http.hpp"

namespace velmora::exchange::foreign_fill {

providers::binance_http::BinanceResult<std::string> signed_get(const platform::HttpClient& http,
                                                               std::string_view base, std::string_view path,
                                                               std::string_view query,
                                                               const vault::ExchangeCredential& credential,
                                                               std::stop_token stop = {});

}  // namespace velmora::exchange::foreign_fill
