#include "bot/pinebot/bars.hpp"

#include <algorithm>
#include <string>

#include "app/env.hpp"
#include "bot/pinebot/records.hpp"
#include "exchange/providers/rest.hpp"
#include "json/codec.hpp"
#include "json/outside.hpp"
#include "platform/endpoint_override.hpp"
#include "util/url.hpp"

namespace velmora::bot::pinebot::bars {
namespace {

// A time is a JSON integer that is not negative: not a text, not a fraction.
std::optional<std::uint64_t> time_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> number_of(const json::Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return exchange::providers::rest::parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

platform::HttpRequest request_klines(const platform::HttpClient&, std::string_view symbol, PineTimeframe tf,
                                     std::optional<std::uint64_t> end_time, std::uint32_t limit) {
  const std::string limit_text = std::to_string(std::clamp<std::uint32_t>(limit, 1, kMaxPage));
  const std::string end_text = end_time ? std::to_string(*end_time) : std::string();
  std::vector<std::pair<std::string_view, std::string_view>> query{
      {"symbol", symbol}, {"interval", text(tf)}, {"limit", limit_text}};
  if (end_time) query.emplace_back("endTime", end_text);
  platform::HttpRequest r;
  r.url = platform::endpoint_override(exchange::providers::binance_http::futures_base_url() + "/fapi/v1/klines?" +
                                      url::form_query(query));
  return r;
}

Result<std::vector<pine::PineBar>> parse_klines(const json::Value& reply, std::uint64_t closed_before) {
  if (!reply.is_array()) {
    if (reply.is_object())
      if (const auto it = reply.find("msg"); it != reply.end() && it->is_string()) return fail(it->get<std::string>());
    return fail("unexpected kline response");
  }
  static constexpr const char* kValueErrors[] = {"kline open", "kline high", "kline low", "kline close",
                                                 "kline volume"};
  std::vector<pine::PineBar> out;
  out.reserve(reply.size());
  for (const json::Value& row : reply) {
    if (!row.is_array()) return fail("kline row is not an array");
    if (row.size() < 7) return fail("kline row too short");
    const auto close_time = time_of(row[6]);
    if (!close_time) return fail("kline close time");
    if (*close_time >= closed_before) continue;  // still forming
    const auto open_time = time_of(row[0]);
    if (!open_time) return fail("kline open time");
    double values[5];
    for (std::size_t i = 0; i < 5; ++i) {
      const auto v = number_of(row[i + 1]);
      if (!v) return fail(kValueErrors[i]);
      values[i] = *v;
    }
    out.push_back({.t = *open_time, .o = values[0], .h = values[1], .l = values[2], .c = values[3], .v = values[4]});
  }
  return out;
}

Result<std::vector<pine::PineBar>> fetch_bars(const platform::HttpClient& client, std::string_view symbol,
                                              PineTimeframe tf, std::optional<std::uint64_t> end_time,
                                              std::uint32_t limit, std::uint64_t closed_before) {
  const auto reply = client.send(request_klines(client, symbol, tf, end_time, limit));
  if (!reply) return fail("pineBarsUnavailable");
  const auto value = json::parse_lenient(reply->body);
  if (value.is_discarded()) return fail("pineBarsUnavailable");
  auto bars = parse_klines(value, closed_before);
  if (!bars) return fail("pineBarsFailed|" + bars.error());
  return bars;
}

std::vector<pine::PineBar> prepend_older(std::vector<pine::PineBar> older, std::vector<pine::PineBar> current) {
  if (!current.empty()) {
    const std::uint64_t first = current.front().t;
    std::erase_if(older, [&](const pine::PineBar& b) { return b.t >= first; });
  }
  older.insert(older.end(), std::make_move_iterator(current.begin()), std::make_move_iterator(current.end()));
  return older;
}

Result<std::vector<pine::PineBar>> closed_bars(const platform::HttpClient& client, std::string_view symbol,
                                               PineTimeframe tf, std::uint32_t warmup, std::uint64_t now) {
  const std::uint64_t want = warmup;
  auto list = fetch_bars(client, symbol, tf, std::nullopt,
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(want + 1, kMaxPage)), now);
  if (!list) return list;
  while (!list->empty() && list->size() < want) {
    const std::uint64_t first = list->front().t;
    const auto page = fetch_bars(client, symbol, tf, first == 0 ? 0 : first - 1,
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(want - list->size(), kMaxPage)),
                                 now);
    if (!page) return page;
    if (page->empty()) break;
    const std::size_t before = list->size();
    *list = prepend_older(std::move(*page), std::move(*list));
    if (list->size() == before) break;
  }
  if (list->size() > want) list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(want));
  return list;
}

}  // namespace velmora::bot::pinebot::bars
