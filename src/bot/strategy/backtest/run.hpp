#pragma once
// Replays one DCA or grid configuration over historical bars through the strategy driver and
// condenses the replay into a `BacktestResult`. Pure: no clock, lock, store or network; equal
// inputs give equal results, bit for bit.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bot/strategy/backtest/records.hpp"
#include "bot/strategy/bar.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"

namespace velmora::bot::strategy::backtest {

inline constexpr std::string_view kBotId = "sb_backtest00000";
inline constexpr std::size_t kKeptCycles = 5000;
inline constexpr std::size_t kKeptSamples = 500;

// Bars of one interval in contiguous columns; a bar's close time is its open time + interval − 1.
// Funding, rare in a replay, is kept aside by bar index.
struct BarColumns {
  struct Funding {
    std::size_t index = 0;
    std::optional<double> rate;
    bool unknown = false;
  };
  std::uint64_t interval_ms = 0;
  std::vector<std::uint64_t> open_time;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<Funding> funding;  // ascending index

  std::size_t size() const { return open_time.size(); }
  std::uint64_t close_time(std::size_t i) const { return open_time[i] + interval_ms - 1; }
  void reserve(std::size_t n);
  void push_back(const StrategyBar& bar);
};

// The cleaned bars in columns; none when they are not all of the first bar's interval.
std::optional<BarColumns> to_columns(std::span<const StrategyBar> bars);

// Errors: "historyEmpty" for no bars (checked first), "budgetInvalid" for a budget that is not a
// finite number above 0.
std::expected<BacktestResult, std::string> run(const StrategyConfig& config, std::span<const StrategyBar> bars);
std::expected<BacktestResult, std::string> run(const StrategyConfig& config, const BarColumns& bars);

// The plain replay the fast one must equal: every bar through the full walk, every sample and
// closed cycle kept, the result rules applied to the whole lists.
std::expected<BacktestResult, std::string> run_reference(const StrategyConfig& config,
                                                         std::span<const StrategyBar> bars);

// The result rules over whole lists.
struct Drawdown {
  double deepest = 0.0;
  std::uint64_t longest_ms = 0;
};
Drawdown drawdown_of(std::span<const EquitySample> samples, double budget, std::uint64_t first_bar_ms);
// Up to 500 samples whole; beyond, the first, the lowest and highest of each chunk of
// ceil((n − 2) / 249) inner samples in time order, and the last.
std::vector<EquitySample> thin_equity(std::span<const EquitySample> samples);
// A closed cycle as the result lists it; percentages of the strategy's `budget`.
BacktestCycle to_backtest_cycle(const CycleState& cycle, double budget, bool open_at_end);

}  // namespace velmora::bot::strategy::backtest
