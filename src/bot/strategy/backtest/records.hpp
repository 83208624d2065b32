#pragma once
// A stored backtest: what was replayed (`BacktestRun`), where its candles came from
// (`BacktestData`) and what came out (`BacktestResult` with its `BacktestCycle`s), plus the short
// form the grid suggestion keeps (`BacktestSummary`). Plain values, written once and read back
// strictly: every member in declaration order, absent optionals as null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/records.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy {

struct BacktestCycle {
  std::uint32_t seq = 0;
  std::uint64_t opened_at = 0;
  std::uint64_t closed_at = 0;
  std::string exit;
  double anchor_price = 0.0;
  std::optional<double> avg_entry;
  std::optional<std::uint8_t> so_filled;
  std::optional<std::uint32_t> grid_closing_fills;
  std::uint32_t fills = 0;
  double fees_quote = 0.0;
  double funding_quote = 0.0;
  double pnl_quote = 0.0;
  double pnl_pct_budget = 0.0;
  double max_adverse_pct = 0.0;
  bool open_at_end = false;
  bool operator==(const BacktestCycle&) const = default;
};

// Counts by name, kept and written in ascending byte order of the names.
using CountMap = std::map<std::string, std::uint32_t>;

struct BacktestResult {
  double budget = 0.0;
  std::uint32_t bars = 0;
  std::uint64_t first_bar_ms = 0;
  std::uint64_t last_bar_ms = 0;
  std::uint32_t closed_cycles = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  double closed_pnl_quote = 0.0;
  std::optional<BacktestCycle> open_at_end;
  double open_at_end_pnl_quote = 0.0;
  double total_pnl_quote = 0.0;
  double total_pnl_pct = 0.0;
  double max_drawdown_quote = 0.0;
  double max_drawdown_pct = 0.0;
  std::uint64_t longest_underwater_ms = 0;
  std::optional<std::uint8_t> deepest_so;
  std::optional<std::uint32_t> grid_closing_fills;
  std::uint32_t total_fills = 0;
  std::uint32_t liquidations = 0;
  double fees_quote = 0.0;
  double funding_quote = 0.0;
  CountMap exits;
  std::string end_state;
  std::optional<std::string> dead_reason;
  CountMap notes;
  double utilisation_in_position = 0.0;
  double utilisation_committed = 0.0;
  std::vector<EquitySample> equity;
  std::vector<BacktestCycle> cycles;
  bool cycles_truncated = false;
  bool operator==(const BacktestResult&) const = default;
};

struct BacktestSummary {
  double max_drawdown_pct = 0.0;
  double total_pnl_pct = 0.0;
  std::optional<std::uint32_t> grid_closing_fills;
  std::uint32_t liquidations = 0;
  std::string end_state;
  bool operator==(const BacktestSummary&) const = default;
};

inline BacktestSummary summarise(const BacktestResult& r) {
  return BacktestSummary{.max_drawdown_pct = r.max_drawdown_pct, .total_pnl_pct = r.total_pnl_pct,
                         .grid_closing_fills = r.grid_closing_fills, .liquidations = r.liquidations,
                         .end_state = r.end_state};
}

struct BacktestData {
  std::string source;
  std::uint64_t candle_count = 0;
  std::optional<std::uint64_t> expected_candles;
  std::optional<double> coverage_pct;
  std::uint64_t missing_bars = 0;
  std::uint32_t dropped_candles = 0;
  std::uint32_t requests = 0;
  bool funding_included = false;
  bool operator==(const BacktestData&) const = default;
};

struct BacktestRun {
  std::string id;
  std::uint64_t created_at = 0;
  StrategyConfig config;
  std::string symbol;
  MarketKind market = MarketKind::Futures;
  std::string interval;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  BacktestData data;
  BacktestResult result;
  bool operator==(const BacktestRun&) const = default;
};

}  // namespace velmora::bot::strategy

namespace velmora::json {

template <>
struct Codec<bot::strategy::BacktestCycle> : RecordCodec<bot::strategy::BacktestCycle> {
  using T = bot::strategy::BacktestCycle;
  static constexpr std::string_view kName = "BacktestCycle";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("seq", &T::seq),
      required("openedAt", &T::opened_at),
      required("closedAt", &T::closed_at),
      required("exit", &T::exit),
      required("anchorPrice", &T::anchor_price),
      defaulted("avgEntry", &T::avg_entry),
      defaulted("soFilled", &T::so_filled),
      defaulted("gridClosingFills", &T::grid_closing_fills),
      required("fills", &T::fills),
      required("feesQuote", &T::fees_quote),
      required("fundingQuote", &T::funding_quote),
      required("pnlQuote", &T::pnl_quote),
      required("pnlPctBudget", &T::pnl_pct_budget),
      required("maxAdversePct", &T::max_adverse_pct),
      required("openAtEnd", &T::open_at_end),
  };
};

template <>
struct Codec<bot::strategy::BacktestResult> : RecordCodec<bot::strategy::BacktestResult> {
  using T = bot::strategy::BacktestResult;
  static constexpr std::string_view kName = "BacktestResult";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("budget", &T::budget),
      required("bars", &T::bars),
      required("firstBarMs", &T::first_bar_ms),
      required("lastBarMs", &T::last_bar_ms),
      required("closedCycles", &T::closed_cycles),
      required("wins", &T::wins),
      required("losses", &T::losses),
      required("closedPnlQuote", &T::closed_pnl_quote),
      defaulted("openAtEnd", &T::open_at_end),
      required("openAtEndPnlQuote", &T::open_at_end_pnl_quote),
      required("totalPnlQuote", &T::total_pnl_quote),
      required("totalPnlPct", &T::total_pnl_pct),
      required("maxDrawdownQuote", &T::max_drawdown_quote),
      required("maxDrawdownPct", &T::max_drawdown_pct),
      required("longestUnderwaterMs", &T::longest_underwater_ms),
      defaulted("deepestSo", &T::deepest_so),
      defaulted("gridClosingFills", &T::grid_closing_fills),
      required("totalFills", &T::total_fills),
      required("liquidations", &T::liquidations),
      required("feesQuote", &T::fees_quote),
      required("fundingQuote", &T::funding_quote),
      required("exits", &T::exits),
      required("endState", &T::end_state),
      defaulted("deadReason", &T::dead_reason),
      required("notes", &T::notes),
      required("utilisationInPosition", &T::utilisation_in_position),
      required("utilisationCommitted", &T::utilisation_committed),
      required("equity", &T::equity),
      required("cycles", &T::cycles),
      required("cyclesTruncated", &T::cycles_truncated),
  };
};

template <>
struct Codec<bot::strategy::BacktestSummary> : RecordCodec<bot::strategy::BacktestSummary> {
  using T = bot::strategy::BacktestSummary;
  static constexpr std::string_view kName = "BacktestSummary";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("maxDrawdownPct", &T::max_drawdown_pct),
      required("totalPnlPct", &T::total_pnl_pct),
      defaulted("gridClosingFills", &T::grid_closing_fills),
      required("liquidations", &T::liquidations),
      required("endState", &T::end_state),
  };
};

template <>
struct Codec<bot::strategy::BacktestData> : RecordCodec<bot::strategy::BacktestData> {
  using T = bot::strategy::BacktestData;
  static constexpr std::string_view kName = "BacktestData";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("source", &T::source),
      required("candleCount", &T::candle_count),
      defaulted("expectedCandles", &T::expected_candles),
      defaulted("coveragePct", &T::coverage_pct),
      required("missingBars", &T::missing_bars),
      required("droppedCandles", &T::dropped_candles),
      required("requests", &T::requests),
      required("fundingIncluded", &T::funding_included),
  };
};

template <>
struct Codec<bot::strategy::BacktestRun> : RecordCodec<bot::strategy::BacktestRun> {
  using T = bot::strategy::BacktestRun;
  static constexpr std::string_view kName = "BacktestRun";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("createdAt", &T::created_at),
      required("config", &T::config),
      required("symbol", &T::symbol),
      required("market", &T::market),
      required("interval", &T::interval),
      required("startMs", &T::start_ms),
      required("endMs", &T::end_ms),
      required("data", &T::data),
      required("result", &T::result),
  };
};

}  // namespace velmora::json
