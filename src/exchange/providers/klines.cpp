#include "exchange/providers/klines.hpp"

#include "exchange/providers/rest.hpp"
#include "json/codec.hpp"
#include "platform/endpoint_override.hpp"

namespace velmora::exchange::providers::klines {
namespace {

// A time is a JSON integer that is not negative: not a text, not a fraction, not an exponent.
std::optional<std::uint64_t> time_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A price or rate: a JSON number, or a text holding a decimal number.
std::optional<double> number_of(const json::Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return rest::parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

platform::HttpRequest get(std::string url) {
  platform::HttpRequest r;
  r.url = platform::endpoint_override(url);
  return r;
}

}  // namespace

binance_http::BinanceResult<platform::HttpRequest> klines_request(const platform::HttpClient&, bool futures,
                                                                  std::string_view symbol,
                                                                  std::optional<std::uint64_t> start_time,
                                                                  std::uint16_t limit) {
  if (auto ok = binance_http::check_symbol(symbol); !ok) return binance_http::failure(std::move(ok.error()));
  std::string url = futures ? binance_http::futures_base_url() + "/fapi/v1/klines"
                            : std::string(binance_http::kSpotBase) + "/api/v3/klines";
  url += "?symbol=" + std::string(symbol) + "&interval=1m&limit=" + std::to_string(std::min(limit, kMaxLimit));
  if (start_time) url += "&startTime=" + std::to_string(*start_time);
  return get(std::move(url));
}

Result<std::vector<Kline>> parse_klines(const json::Value& reply, std::uint64_t cutoff) {
  if (!reply.is_array()) {
    if (reply.is_object())
      if (const auto it = reply.find("msg"); it != reply.end() && it->is_string()) return fail(it->get<std::string>());
    return fail("unexpected kline response");
  }
  std::vector<Kline> out;
  out.reserve(reply.size());
  for (const json::Value& row : reply) {
    if (!row.is_array()) return fail("kline row is not an array");
    if (row.size() < 7) return fail("kline row too short");
    Kline k;
    const auto open_time = time_of(row[0]);
    if (!open_time) return fail("kline open time");
    k.open_time = *open_time;
    static constexpr const char* kPriceErrors[] = {"kline open", "kline high", "kline low", "kline close"};
    double* prices[] = {&k.open, &k.high, &k.low, &k.close};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto p = number_of(row[i + 1]);
      if (!p) return fail(kPriceErrors[i]);
      *prices[i] = *p;
    }
    const auto close_time = time_of(row[6]);
    if (!close_time) return fail("kline close time");
    k.close_time = *close_time;
    if (k.close_time <= cutoff) out.push_back(k);
  }
  return out;
}

binance_http::BinanceResult<platform::HttpRequest> funding_request(const platform::HttpClient&,
                                                                   std::string_view symbol, std::uint64_t start_time,
                                                                   std::uint64_t end_time) {
  if (auto ok = binance_http::check_symbol(symbol); !ok) return binance_http::failure(std::move(ok.error()));
  return get(binance_http::futures_base_url() + "/fapi/v1/fundingRate?symbol=" + std::string(symbol) +
             "&startTime=" + std::to_string(start_time) + "&endTime=" + std::to_string(end_time) + "&limit=100");
}

std::optional<std::pair<std::uint64_t, double>> parse_funding_row(const json::Value& row) {
  if (!row.is_object()) return std::nullopt;
  const auto t = row.find("fundingTime");
  if (t == row.end()) return std::nullopt;
  const auto time = time_of(*t);
  if (!time) return std::nullopt;
  const auto r = row.find("fundingRate");
  if (r == row.end()) return std::nullopt;
  const auto rate = number_of(*r);
  if (!rate) return std::nullopt;
  return std::pair{*time, *rate};
}

}  // namespace velmora::exchange::providers::klines
