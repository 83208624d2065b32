#pragma once
// The crash replay: today's open book run hour by hour through five past BTC crashes, each coin along its own
// history of the window when it has one, else along BTC's path scaled by its beta.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "riskview/manager.hpp"
#include "riskview/records.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::membership {
class MembershipManager;
}

namespace velmora::riskview {

// [start, end), as RFC 3339 instants.
struct ReplayWindowSpec {
  std::string_view id;
  std::string_view start;
  std::string_view end;
};

inline constexpr std::array<ReplayWindowSpec, 5> kReplayWindows{{
    {"oct2025", "2025-10-10T00:00:00Z", "2025-10-12T00:00:00Z"},
    {"ftx2022", "2022-11-08T00:00:00Z", "2022-11-11T00:00:00Z"},
    {"luna2022", "2022-05-09T00:00:00Z", "2022-05-13T00:00:00Z"},
    {"may2021", "2021-05-19T00:00:00Z", "2021-05-20T00:00:00Z"},
    {"mar2020", "2020-03-12T00:00:00Z", "2020-03-13T00:00:00Z"},
}};

struct ReplayWindow {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string status = "ok";  // or "unavailable"
  std::optional<std::string> error;
  std::optional<double> btc_move_pct;
  std::optional<double> btc_low_pct;
  std::optional<BookResult> paper;
  std::optional<BookResult> real;
  bool operator==(const ReplayWindow&) const = default;
};

struct ReplayResult {
  std::uint64_t computed_at = 0;
  bool sample = false;
  std::vector<ReplayWindow> windows;
};

namespace replay {

inline constexpr double kCoverageShare = 0.95;
inline constexpr std::uint64_t kStartSlackMs = 7'200'000;
inline constexpr double kPriceFloor = 0.01;

// "YYYY-MM-DDTHH:MM:SSZ" as ms since 1970.
std::uint64_t instant_ms(std::string_view rfc3339);

// The window's bars from the manager's cache, or fetched and kept ("historySignIn" is never kept).
ReplayBars fetch_window(const ReplayWindowSpec& window, MarketKind market, std::string_view symbol,
                        std::uint64_t now, membership::MembershipManager& membership, RiskViewManager& manager);
Bars bars_in_window(const Bars& bars, std::uint64_t start, std::uint64_t end);
inline Bars clip_to_window(const Bars& bars, std::uint64_t start, std::uint64_t end) {
  return bars_in_window(bars, start, end);
}
bool covers_window(const Bars& bars, std::uint64_t start, std::uint64_t end);

Bars history_bars(const Bars& own, double mark, std::uint64_t hour_start);
Bars beta_bars(const Bars& btc, double beta, double mark, std::uint64_t hour_start);

// (market, symbol) → the coin's own candles over the window, none when it has no usable history.
using CoinHistories = std::map<BetaKey, std::optional<Bars>>;

struct PricePath {
  Bars bars;
  std::string basis;  // "history" or "beta"
};
std::optional<PricePath> price_path(const std::optional<Bars>& own, const Bars& btc, const BookItem& item,
                                    std::uint64_t hour_start);

BookResult replay_window(std::span<const BookItem> items, const Bars& btc, const CoinHistories& coins,
                         std::uint64_t hour_start);

// The command's body: waits for the compute gate and holds it to the end.
ReplayResult replay_all(lib::App& app);

}  // namespace replay

}  // namespace velmora::riskview

namespace velmora::json {

template <>
struct Codec<riskview::ReplayWindow> : WriteOnlyRecord<riskview::ReplayWindow> {
  using T = riskview::ReplayWindow;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("startMs", &T::start_ms),
      required("endMs", &T::end_ms),
      required("status", &T::status),
      required("error", &T::error),
      required<FiniteOrNull>("btcMovePct", &T::btc_move_pct),
      required<FiniteOrNull>("btcLowPct", &T::btc_low_pct),
      required("paper", &T::paper),
      required("real", &T::real),
  };
};

template <>
struct Codec<riskview::ReplayResult> : WriteOnlyRecord<riskview::ReplayResult> {
  using T = riskview::ReplayResult;
  static constexpr auto kFields = std::tuple{
      required("computedAt", &T::computed_at),
      required("sample", &T::sample),
      required("windows", &T::windows),
  };
};

}  // namespace velmora::json
