#pragma once
// The public Binance requests for market history, prepared unsent, and the readers of their replies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/providers/binance_http.hpp"
#include "json/codec_fwd.hpp"
#include "platform/http.hpp"

namespace velmora::exchange::providers::klines {

struct Kline {
  std::uint64_t open_time = 0;
  std::uint64_t close_time = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  bool operator==(const Kline&) const = default;
};

inline constexpr std::uint16_t kMaxLimit = 500;

// One-minute candles: futures on the configured futures base, spot on the spot host. A symbol that fails the
// symbol check gives its error and no request.
binance_http::BinanceResult<platform::HttpRequest> klines_request(const platform::HttpClient& http, bool futures,
                                                                  std::string_view symbol,
                                                                  std::optional<std::uint64_t> start_time,
                                                                  std::uint16_t limit);

// The candles closed by the cut-off, in reply order; the first fault is the whole answer.
Result<std::vector<Kline>> parse_klines(const json::Value& reply, std::uint64_t cutoff);

binance_http::BinanceResult<platform::HttpRequest> funding_request(const platform::HttpClient& http,
                                                                   std::string_view symbol, std::uint64_t start_time,
                                                                   std::uint64_t end_time);

// (fundingTime, fundingRate), or none for a row that cannot be read.
std::optional<std::pair<std::uint64_t, double>> parse_funding_row(const json::Value& row);

}  // namespace velmora::exchange::providers::klines
