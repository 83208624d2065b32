#pragma once
// The backtest command and the grid suggestion: candle history from the maker's service in chunks with
// progress events, cleaned and cut to the window, replayed, stored (backtests) or summarised (suggestions),
// and the stored-run reader.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/backtest/records.hpp"
#include "bot/strategy/bar.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/preview.hpp"
#include "json/codec.hpp"
#include "market/history.hpp"
#include "platform/http.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::membership {
class MembershipManager;
}
namespace velmora::store {
class StoreManager;
}

namespace velmora::bot::strategy::backtest_commands {

inline constexpr std::uint64_t kMaxWindowMs = 94'867'200'000;  // 1098 days
inline constexpr std::uint64_t kChunkIntervals = 8999;
inline constexpr std::string_view kProgressEvent = "backtest:progress";
inline constexpr std::size_t kRunTokenChars = 64;

// "15m", "1h", "4h", "1d" exactly; none for any other text.
std::optional<std::uint64_t> interval_ms(std::string_view interval);
// The ASCII letters, digits, "-" and "_" of the text in order, at most 64.
std::string sanitize_run_token(std::string_view text);

struct Window {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const Window&) const = default;
};
// Start aligned down; end capped at now, then aligned down. "windowInvalid", "windowTooLong".
Result<Window> align_window(std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t interval_ms,
                            std::uint64_t now_ms);

struct BacktestProgress {
  std::string run_token;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const BacktestProgress&) const = default;
};

struct HistoryRequest {
  std::string symbol;  // trimmed, upper case
  MarketKind market = MarketKind::Futures;
  std::string interval;
  std::uint64_t interval_ms = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string run_token;
};

struct History {
  std::vector<market::history::HistoryCandle> candles;
  // source, expectedCandles, coveragePct, droppedCandles (reading) and requests filled.
  BacktestData data;
};

using ProgressSink = std::function<void(const BacktestProgress&)>;

// The chunked load; "historySignIn" before any request or event when signed out.
Result<History> load_history(membership::MembershipManager& membership, const platform::HttpClient& http,
                             const HistoryRequest& request, const ProgressSink& progress);
// As the commands call it: the application's membership, a 30 s client, events through the application.
Result<History> load_history(const lib::App& app, const HistoryRequest& request);

// Cleaning, the cut to the window and the figures of the data; "historyEmpty" when no bar is left.
struct WindowBars {
  std::vector<StrategyBar> bars;
  BacktestData data;
};
Result<WindowBars> window_bars(History&& history, std::uint64_t interval_ms, Window window, std::uint64_t now_ms);

struct BacktestArgs {
  StrategyConfig config;
  std::string symbol;
  MarketKind market = MarketKind::Futures;
  std::string interval;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<std::string> run_token;
};
Result<BacktestRun> backtest_run(const lib::App& app, const BacktestArgs& args);
// Reads a stored run strictly and writes it again; "runNotFound", "backtestRunUnreadable".
Result<BacktestRun> backtest_get(store::StoreManager& store, std::string_view id);

// ---- grid suggestion ------------------------------------------------------------------------------------

inline constexpr std::string_view kSuggestToken = "grid-suggest";
inline constexpr std::uint64_t kHourMs = 3'600'000;
inline constexpr std::uint64_t kSuggestWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kHighLowBars = 336;                   // 14 days

// Wilder's average true range over 14 bars; none under 15 bars or when not finite.
std::optional<double> atr14(std::span<const StrategyBar> bars);
// The band and level count from the price, the window's low and high and both average true ranges.
std::optional<GridSuggestion> suggest_from(double price, double low, double high, double atr_day, double atr_hour,
                                           const CostModel& costs);
std::optional<GridSuggestion> suggest_grids(std::span<const StrategyBar> bars, const CostModel& costs);
// Validation ("code|field"), then the replay; its summary or the error text.
Result<BacktestSummary> test_suggestion(std::uint8_t ceiling, std::span<const StrategyBar> bars,
                                        const StrategyConfig& config);

struct DataSuggestion {
  GridSuggestion suggestion;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint32_t bars = 0;
  std::string source;
  std::optional<double> coverage_pct;
  std::optional<BacktestSummary> current;
  std::optional<BacktestSummary> suggested;
  std::optional<std::string> suggested_error;
  bool operator==(const DataSuggestion&) const = default;
};
Result<DataSuggestion> grid_suggest(const lib::App& app, const StrategyConfig& config);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy::backtest_commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::backtest_commands::BacktestProgress>
    : WriteOnlyRecord<bot::strategy::backtest_commands::BacktestProgress> {
  using T = bot::strategy::backtest_commands::BacktestProgress;
  static constexpr auto kFields = std::tuple{
      required("runToken", &T::run_token),
      required("done", &T::done),
      required("total", &T::total),
  };
};

template <>
struct Codec<bot::strategy::backtest_commands::DataSuggestion>
    : WriteOnlyRecord<bot::strategy::backtest_commands::DataSuggestion> {
  using T = bot::strategy::backtest_commands::DataSuggestion;
  static constexpr auto kFields = std::tuple{
      required("suggestion", &T::suggestion),
      required("startMs", &T::start_ms),
      required("endMs", &T::end_ms),
      required("bars", &T::bars),
      required("source", &T::source),
      required<FiniteOrNull>("coveragePct", &T::coverage_pct),
      required("current", &T::current),
      required("suggested", &T::suggested),
      required("suggestedError", &T::suggested_error),
  };
};

}  // namespace velmora::json
