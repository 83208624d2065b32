#pragma once
// Whether Bitcoin closes above or below its 50-day average of daily closes, since when, and how often the side
// changed within a year; computed from the public daily candles of BTCUSDT on the Binance spot host and kept in
// one in-memory cache that the front end and the strategy engine share.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchange/providers/klines.hpp"
#include "json/codec.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::platform {
class HttpClient;
}

namespace velmora::app::market_trend {

inline constexpr std::string_view kUnavailable = "trendUnavailable";
inline constexpr std::uint64_t kFreshMs = 900'000;
inline constexpr std::uint64_t kBackoffMs = 300'000;
inline constexpr std::uint64_t kCachedSideMs = 86'400'000;
inline constexpr std::uint64_t kDayMs = 86'400'000;
inline constexpr std::uint64_t kYearMs = 31'536'000'000;
inline constexpr std::size_t kWindow = 50;
inline constexpr std::size_t kLimit = 420;
// 420 rows are about 60 KB; anything far larger is not a klines reply.
inline constexpr std::size_t kMaxBodyBytes = 1u << 20;

struct TrendState {
  std::string state;  // "up" or "down"
  std::uint64_t since_ms = 0;
  std::uint32_t days = 0;
  double close = 0.0;
  double sma50 = 0.0;
  double gap_pct = 0.0;
  std::uint32_t switches365d = 0;
  std::uint64_t checked_at_ms = 0;
  bool operator==(const TrendState&) const = default;
};

enum class Side { up, down, unknown };

using Kline = exchange::providers::klines::Kline;

// Closed daily candles, oldest first; none for fewer than 50.
std::optional<TrendState> compute(std::span<const Kline> candles, std::uint64_t now_ms);

// The klines request on the spot host (the test seam may send it elsewhere).
std::string klines_url();

// The "trend cache": the last good state, and the failure flag with the time of the last failed fetch.
class Cache {
 public:
  // The answer due without a request: the fresh state, or "trendUnavailable" while a recent failure holds
  // requests off; none when the caller must fetch.
  std::optional<Result<TrendState>> answer(std::uint64_t now_ms) const;
  void store(TrendState state);
  void fail(std::uint64_t now_ms);
  Side side(std::uint64_t now_ms) const;

 private:
  mutable std::mutex mu_;
  std::optional<TrendState> state_;
  bool failed_ = false;
  std::uint64_t failed_at_ms_ = 0;
};

// The trend's one client, 15 s per request, built on first use.
const platform::HttpClient& client();

// The fresh cached state, else "trendUnavailable" during the back-off, else one request and computation.
Result<TrendState> fetch(lib::App& app);

// Up or down from a cached state at most one day old, else unknown; never fetches.
Side cached_state(lib::App& app, std::uint64_t now_ms);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::market_trend

template <>
struct velmora::json::Codec<velmora::app::market_trend::TrendState>
    : WriteOnlyRecord<velmora::app::market_trend::TrendState> {
  using T = app::market_trend::TrendState;
  static constexpr auto kFields = std::tuple{
      required("state", &T::state),     required("sinceMs", &T::since_ms),         required("days", &T::days),
      required("close", &T::close),     required("sma50", &T::sma50),              required("gapPct", &T::gap_pct),
      required("switches365d", &T::switches365d), required("checkedAtMs", &T::checked_at_ms)};
};
