#include "market/history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/text.hpp"
#include "signal/time.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora::market::history {
namespace {

void count(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

bool usable_prices(const HistoryCandle& c) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  return positive(c.open) && positive(c.high) && positive(c.low) && positive(c.close) && c.high >= c.low &&
         c.open >= c.low && c.high >= c.open && c.close >= c.low && c.high >= c.close;
}

// The first n Unicode characters of valid UTF-8 text.
std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t kept = 0; i < utf8.size() && kept < n; ++kept) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return utf8.substr(0, std::min(i, utf8.size()));
}

const json::Node* member(const json::Node& obj, std::string_view key) {
  const json::Node* found = nullptr;
  for (const auto& m : obj.members)
    if (m.key == key) found = &m.value;
  return found;
}

std::optional<std::string> error_message(std::string_view body) {
  const auto doc = json::parse_node(body);
  if (!doc || doc->kind != json::Kind::Object) return std::nullopt;
  const json::Node* found = member(*doc, "error");
  if (!found) found = member(*doc, "message");
  if (found && found->kind == json::Kind::Object) found = member(*found, "message");
  if (!found || found->kind != json::Kind::String) return std::nullopt;
  const std::string text = text::to_valid_utf8(found->str);
  const std::string_view cut = first_chars(text, kMessageChars);
  if (text::trim_ws(cut).empty()) return std::nullopt;
  return std::string(cut);
}

}  // namespace

HistoryResult fetch_candles(const platform::HttpClient& http, std::string_view base, std::string_view token,
                            std::string_view symbol, std::string_view market, std::string_view interval,
                            std::string_view start, std::string_view end, std::stop_token stop) {
  const std::string u = std::string(base) + std::string(kHistoryPath) + "?" +
                        url::form_query({{"symbol", symbol},
                                         {"market", market},
                                         {"interval", interval},
                                         {"start", start},
                                         {"end", end}});
  auto reply = http.get(u, platform::bearer_headers(token), stop);
  if (!reply) return std::unexpected(HistoryError{HistoryErrorKind::network, std::nullopt, 0});
  const std::string body = text::to_valid_utf8(reply->body);
  if (!reply->ok()) return std::unexpected(parse_error(reply->status, body));
  return parse_page(body);
}

HistoryResult parse_page(std::string_view body) {
  auto raw = json::read_text<RawPage>(body);
  if (!raw) return std::unexpected(HistoryError{HistoryErrorKind::bad_response, std::nullopt, 0});
  CandlePage page;
  page.candles = to_candles(std::move(raw->candles), page.dropped);
  page.coverage = std::move(raw->coverage);
  if (raw->source && text::is_valid_utf8(*raw->source) && !text::trim_ws(*raw->source).empty())
    page.source = std::move(raw->source);
  return page;
}

HistoryError parse_error(int status, std::string_view body) {
  switch (status) {
    case 400: return {HistoryErrorKind::bad_request, error_message(body), 0};
    case 401:
    case 403: return {HistoryErrorKind::unauthorized, std::nullopt, 0};
    case 404: return {HistoryErrorKind::not_available, std::nullopt, 0};
    case 429: return {HistoryErrorKind::rate_limited, std::nullopt, 0};
    default: return {HistoryErrorKind::upstream, error_message(body), status};
  }
}

std::string error_code(const HistoryError& e) {
  switch (e.kind) {
    case HistoryErrorKind::unauthorized: return "historyUnauthorized";
    case HistoryErrorKind::not_available: return "historyNotAvailable";
    case HistoryErrorKind::rate_limited: return "historyRateLimited";
    case HistoryErrorKind::bad_request:
      return e.message ? "historyBadRequest|" + *e.message : std::string("historyBadRequest");
    case HistoryErrorKind::upstream:
      return "historyUpstream|" + std::to_string(e.status) + (e.message ? " " + *e.message : std::string());
    case HistoryErrorKind::network: return "historyNetwork";
    case HistoryErrorKind::bad_response: return "historyBadResponse";
  }
  return "historyNetwork";
}

std::vector<HistoryCandle> to_candles(std::vector<RawCandle>&& raw, std::uint32_t& unreadable) {
  std::vector<HistoryCandle> out;
  out.reserve(raw.size());
  for (const RawCandle& r : raw) {
    const auto t = signal::time::parse_ts_ms(r.ts);
    if (!t) {
      count(unreadable);
      continue;
    }
    out.push_back({*t, r.o, r.h, r.l, r.c});
  }
  raw.clear();
  return out;
}

Cleaned clean_candles(std::vector<HistoryCandle>&& candles, std::uint64_t interval_ms, std::uint64_t now_ms) {
  auto by_time = [](const HistoryCandle& a, const HistoryCandle& b) { return a.open_time < b.open_time; };
  // Pages usually arrive in order; the stable sort is only paid when they do not.
  if (!std::is_sorted(candles.begin(), candles.end(), by_time))
    std::stable_sort(candles.begin(), candles.end(), by_time);

  Cleaned out;
  out.bars.reserve(candles.size());
  for (const HistoryCandle& c : candles) {
    if (!out.bars.empty() && out.bars.back().open_time == c.open_time) continue;
    const bool finished = c.open_time <= now_ms && now_ms - c.open_time >= interval_ms;
    if (!usable_prices(c) || !finished) {
      count(out.dropped);
      continue;
    }
    out.bars.push_back({.funding_rate = std::nullopt,
                        .open_time = c.open_time,
                        .close_time = c.open_time + interval_ms - 1,
                        .open = c.open,
                        .high = c.high,
                        .low = c.low,
                        .close = c.close,
                        .funding_unknown = false});
  }
  candles.clear();
  return out;
}

std::string clean_message(std::string_view text, std::size_t n) {
  const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::to_valid_utf8(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < valid.size() && kept < n;) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const bool c0 = b < 0x20 || b == 0x7F;
    const bool c1 = b == 0xC2 && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
    if (!c0 && !c1) {
      out.append(valid, i, len);
      ++kept;
    }
    i += len;
  }
  return out;
}

}  // namespace velmora::market::history
