#pragma once
// The candle history page as the service sends it, and the steps that turn its candles into
// the bar series the backtest, the grid suggestion and the risk view compute on.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/bar.hpp"
#include "json/codec.hpp"
#include "platform/http.hpp"

namespace velmora::market::history {

struct RawCandle {
  std::string ts;  // open time as date-time text
  double o = 0.0;
  double h = 0.0;
  double l = 0.0;
  double c = 0.0;
  bool operator==(const RawCandle&) const = default;
};

struct Coverage {
  std::optional<std::uint64_t> candle_count;
  std::optional<std::uint64_t> expected_candles;
  std::optional<double> coverage_pct;
  bool operator==(const Coverage&) const = default;
};

struct RawPage {
  std::optional<std::string> source;
  std::vector<RawCandle> candles;  // in any order
  std::optional<Coverage> coverage;
  bool operator==(const RawPage&) const = default;
};

struct HistoryCandle {
  std::uint64_t open_time = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  bool operator==(const HistoryCandle&) const = default;
};

struct Cleaned {
  std::vector<bot::strategy::StrategyBar> bars;
  std::uint32_t dropped = 0;  // invalid or unfinished; repeated open times are not counted
};

// The page's candles in order, without those whose time does not read; each of those adds 1
// to `unreadable`.
std::vector<HistoryCandle> to_candles(std::vector<RawCandle>&& raw, std::uint32_t& unreadable);

// Bars with strictly increasing open times, each finished (open time + interval ≤ now) with
// positive, consistent prices; of several candles with one open time the first usable one in
// arrival order is kept. interval_ms must be above 0.
Cleaned clean_candles(std::vector<HistoryCandle>&& candles, std::uint64_t interval_ms, std::uint64_t now_ms);

inline constexpr std::string_view kHistoryPath = "/api/v1/market/candles/history";
// Error messages of the service are kept to this many characters.
inline constexpr std::size_t kMessageChars = 160;

// A successful history request.
struct CandlePage {
  std::vector<HistoryCandle> candles;  // in reply order
  std::uint32_t dropped = 0;           // candles whose time did not read
  std::optional<Coverage> coverage;
  std::optional<std::string> source;  // never blank
  bool operator==(const CandlePage&) const = default;
};

enum class HistoryErrorKind : std::uint8_t {
  unauthorized,   // 401, 403
  not_available,  // 404
  rate_limited,   // 429
  bad_request,    // 400, with the service's message when it gave one
  upstream,       // any other status outside 2xx, with its message when given
  network,        // not sent, or the body could not be read
  bad_response,   // 2xx whose body is not a candle page
};

struct HistoryError {
  HistoryErrorKind kind = HistoryErrorKind::network;
  std::optional<std::string> message;  // bad_request and upstream only; at most 160 characters, never blank
  int status = 0;                      // upstream only
  bool operator==(const HistoryError&) const = default;
};

using HistoryResult = std::expected<CandlePage, HistoryError>;

// GET the history with the query symbol, market, interval, start, end (form-encoded, in this order) and
// the login token. No retry and no token refresh: a 401 comes back as unauthorized.
HistoryResult fetch_candles(const platform::HttpClient& http, std::string_view base, std::string_view token,
                            std::string_view symbol, std::string_view market, std::string_view interval,
                            std::string_view start, std::string_view end, std::stop_token stop = {});

// A 2xx body: the page with its unreadable candles counted, or bad_response.
HistoryResult parse_page(std::string_view body);

// A body outside 2xx: the kind of its status, with the message of "error" (a text, or an object's
// "message") or else "message", cut to 160 characters.
HistoryError parse_error(int status, std::string_view body);

// "historyUnauthorized", "historyBadRequest|<message>", "historyUpstream|<status> <message>", …
std::string error_code(const HistoryError& error);

// At most n characters of the text, control characters (U+0000–U+001F, U+007F–U+009F) left
// out and not counted.
std::string clean_message(std::string_view text, std::size_t n);

}  // namespace velmora::market::history

namespace velmora::json {

template <>
struct Codec<market::history::RawCandle> : RecordCodec<market::history::RawCandle> {
  using T = market::history::RawCandle;
  static constexpr std::string_view kName = "RawCandle";
  static constexpr auto kFields = std::tuple{
      required("ts", &T::ts), required("o", &T::o), required("h", &T::h), required("l", &T::l), required("c", &T::c),
  };
};

template <>
struct Codec<market::history::Coverage> : RecordCodec<market::history::Coverage> {
  using T = market::history::Coverage;
  static constexpr std::string_view kName = "Coverage";
  static constexpr auto kFields = std::tuple{
      defaulted("candle_count", &T::candle_count),
      defaulted("expected_candles", &T::expected_candles),
      defaulted("coverage_pct", &T::coverage_pct),
  };
};

template <>
struct Codec<market::history::RawPage> : RecordCodec<market::history::RawPage> {
  using T = market::history::RawPage;
  static constexpr std::string_view kName = "RawPage";
  static constexpr auto kFields = std::tuple{
      defaulted("source", &T::source),
      defaulted<NullAsEmpty<std::vector<market::history::RawCandle>>>("candles", &T::candles),
      defaulted("coverage", &T::coverage),
  };
};

}  // namespace velmora::json
