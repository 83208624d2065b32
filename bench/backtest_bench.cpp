// Replays a symbol-year of one-minute bars (525,600; a seeded random walk at about 60 % yearly
// volatility with one-minute wicks) through the backtester: (a) the default DCA configuration
// (the "dca_long_classic" parameters, drawdown stop 25 %), (b) the default grid (±8 %, 16
// geometric levels, stop-out 3 %), (c) a dense grid (100 levels in ±5 %), each by the fast
// replay and, for comparison, by the plain reference. Then 1098 days of 15-minute bars (105,408)
// through a dense grid whose cycles end after 4 hours: the stored result stays bounded.
// Counters: bars per second of CPU time on one thread, the replay's peak heap, allocations per
// bar, the process's maximum resident set, cycles closed, samples and cycles kept.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <vector>

#include "bot/strategy/backtest/run.hpp"
#include "heap_counter.hpp"

using velmora::bench::g_allocs;
using velmora::bench::g_live;
using velmora::bench::g_peak;

namespace {

using namespace velmora::bot::strategy;

constexpr std::uint64_t kMin = 60'000;

backtest::BarColumns walk(std::size_t count, std::uint64_t interval_ms, unsigned seed) {
  const double per_bar = 0.60 / std::sqrt(365.0 * 86'400'000.0 / static_cast<double>(interval_ms));
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, per_bar);
  backtest::BarColumns bars;
  bars.interval_ms = interval_ms;
  bars.reserve(count);
  double price = 60'000;
  const std::uint64_t t0 = 1'735'689'600'000;  // 2025-01-01
  for (std::size_t i = 0; i < count; ++i) {
    const double open = price;
    const double close = open * std::exp(normal(rng));
    const double high = std::max(open, close) * (1 + std::abs(normal(rng)) * 0.5);
    const double low = std::min(open, close) * (1 - std::abs(normal(rng)) * 0.5);
    bars.push_back(StrategyBar{.open_time = t0 + i * interval_ms, .close_time = t0 + (i + 1) * interval_ms - 1,
                               .open = open, .high = high, .low = low, .close = close});
    price = close;
  }
  return bars;
}

StrategyConfig config_of(int which) {
  StrategyConfig c;
  c.symbol = "BTCUSDT";
  c.budget = 1000;
  c.leverage = 1;
  c.max_drawdown_pct = 25;
  if (which == 0) {
    c.params = DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5, .step_scale = 1.3,
                         .volume_scale = 1.4, .tp_pct = 2};
    return c;
  }
  c.side = Side::Neutral;
  if (which == 1)
    c.params =
        GridParams{.range = RelativeRange{8, 8}, .n_grids = 16, .spacing = GridSpacing::Geom, .stop_out_pct = 3};
  else
    c.params =
        GridParams{.range = RelativeRange{5, 5}, .n_grids = 100, .spacing = GridSpacing::Geom, .stop_out_pct = 3};
  return c;
}

std::vector<StrategyBar> as_bars(const backtest::BarColumns& cols) {
  std::vector<StrategyBar> out;
  out.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i)
    out.push_back(StrategyBar{.open_time = cols.open_time[i], .close_time = cols.close_time(i), .open = cols.open[i],
                              .high = cols.high[i], .low = cols.low[i], .close = cols.close[i]});
  return out;
}

double max_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

template <class Run>
void measure(benchmark::State& state, std::size_t bars, Run&& replay) {
  std::size_t peak = 0;
  std::size_t allocs = 0;
  BacktestResult last;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    const std::size_t before = g_allocs.load();
    auto r = replay();
    allocs += g_allocs.load() - before;
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(r);
    last = std::move(*r);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["bars_per_s"] =
      benchmark::Counter(static_cast<double>(bars) * iterations, benchmark::Counter::kIsRate);
  state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1e3;
  state.counters["allocs_per_bar"] = static_cast<double>(allocs) / iterations / static_cast<double>(bars);
  state.counters["max_rss_MB"] = max_rss_mb();
  state.counters["cycles"] = last.closed_cycles;
  state.counters["samples_kept"] = static_cast<double>(last.equity.size());
  state.counters["cycles_kept"] = static_cast<double>(last.cycles.size());
}

// Args: configuration (0 DCA, 1 grid, 2 dense grid), replay (0 fast, 1 plain reference).
void BM_BacktestYear(benchmark::State& state) {
  static const backtest::BarColumns cols = walk(525'600, kMin, 42);
  const StrategyConfig config = config_of(static_cast<int>(state.range(0)));
  if (state.range(1) == 0) {
    measure(state, cols.size(), [&] { return backtest::run(config, cols); });
  } else {
    static const std::vector<StrategyBar> bars = as_bars(cols);
    measure(state, bars.size(), [&] { return backtest::run_reference(config, bars); });
  }
}
BENCHMARK(BM_BacktestYear)
    ->ArgNames({"config", "plain"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// 1098 days of 15-minute bars through a dense grid whose cycles end after 4 hours.
void BM_BacktestLongWindow(benchmark::State& state) {
  static const backtest::BarColumns cols = walk(105'408, 15 * kMin, 7);
  StrategyConfig config = config_of(2);
  std::get<GridParams>(config.params).max_duration_min = 240;
  config.max_drawdown_pct.reset();  // keeps the bot cycling to the end: no drawdown stop and
  config.budget = 100'000;          // orders far above the minimum, so no size-down death
  measure(state, cols.size(), [&] { return backtest::run(config, cols); });
}
BENCHMARK(BM_BacktestLongWindow)->Unit(benchmark::kMillisecond);

}  // namespace
