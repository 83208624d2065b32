// Replays DCA and grid bots through drive_bar over a random walk: a year of 15-minute bars (35,040)
// and 43,800 hourly bars, with a stop (the pessimistic copy runs on every bar whose path differs
// from the adverse-first one) and without. Counters: bars per second, peak heap during the replay
// and allocations per bar (fill events and notes only). Then the risk view's candidate run: 50
// positions over 5 windows of 1,000 bars whose legs span 10 %, reported as time per run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bot/strategy/candidate.hpp"
#include "bot/strategy/driver.hpp"
#include "heap_counter.hpp"

using velmora::bench::g_allocs;
using velmora::bench::g_live;
using velmora::bench::g_peak;

namespace {

using namespace velmora::bot::strategy;

std::vector<StrategyBar> random_walk(std::size_t count, std::uint64_t interval_ms, double step, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> move(0.0, step);
  std::uniform_real_distribution<double> wick(0.0, step);
  std::vector<StrategyBar> bars;
  bars.reserve(count);
  double price = 100.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double open = price;
    const double close = open * std::exp(move(rng));
    const double high = std::max(open, close) * (1.0 + wick(rng));
    const double low = std::min(open, close) * (1.0 - wick(rng));
    const std::uint64_t t = 1'700'000'000'000 + i * interval_ms;
    StrategyBar b{.open_time = t, .close_time = t + interval_ms - 1, .open = open, .high = high, .low = low,
                  .close = close};
    if (i % (28'800'000 / interval_ms + 1) == 0) b.funding_rate = 0.0001;
    bars.push_back(b);
    price = close;
  }
  return bars;
}

StrategyBot bot_for(bool grid, bool with_stop) {
  StrategyBot bot;
  bot.id = "sb_benchbot0001";
  bot.config.budget = 1000;
  bot.config.leverage = 2;
  if (grid) {
    bot.config.side = Side::Neutral;
    bot.config.params = GridParams{.range = RelativeRange{8, 8}, .n_grids = 40,
                                   .stop_out_pct = with_stop ? std::optional<double>(4) : std::nullopt};
  } else {
    bot.config.params = DcaParams{.max_so = 5, .so_step_pct = 1.5, .step_scale = 1.2, .volume_scale = 1.5, .tp_pct = 1,
                                  .sl_pct = with_stop ? std::optional<double>(12) : std::nullopt};
  }
  bot.peak_equity = bot.config.budget;
  bot.run_state = RunState::Armed;
  return bot;
}

// Args: grid (0/1), stop (0/1), hourly (0: 35,040 15-minute bars; 1: 43,800 hourly bars).
void BM_DriveBars(benchmark::State& state) {
  const bool grid = state.range(0) != 0;
  const bool with_stop = state.range(1) != 0;
  const bool hourly = state.range(2) != 0;
  const auto bars = hourly ? random_walk(43'800, 3'600'000, 0.006, 7) : random_walk(35'040, 900'000, 0.003, 7);
  std::size_t peak = 0;
  std::size_t allocs = 0;
  std::size_t fills = 0;
  std::size_t cycles = 0;
  for (auto _ : state) {
    StrategyBot bot = bot_for(grid, with_stop);
    std::optional<CycleState> slot;
    const std::size_t base = g_live.load();
    g_peak.store(base);
    const std::size_t allocs_before = g_allocs.load();
    for (const StrategyBar& bar : bars) {
      BarStep step = drive_bar(bot, slot, bar, std::nullopt);
      fills += step.fills.size();
      cycles += step.closed ? 1 : 0;
      benchmark::DoNotOptimize(step);
    }
    allocs += g_allocs.load() - allocs_before;
    peak = std::max(peak, g_peak.load() - base);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bars.size()));
  state.counters["bars_per_s"] = benchmark::Counter(static_cast<double>(bars.size()) * iterations,
                                                    benchmark::Counter::kIsRate);
  state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1e3;
  state.counters["allocs_per_bar"] = static_cast<double>(allocs) / iterations / static_cast<double>(bars.size());
  state.counters["fills_per_bar"] = static_cast<double>(fills) / iterations / static_cast<double>(bars.size());
  state.counters["cycles"] = static_cast<double>(cycles) / iterations;
}
BENCHMARK(BM_DriveBars)
    ->ArgNames({"grid", "stop", "hourly"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// 50 positions, each run over 5 windows of 1,000 bars whose high and low lie 5 % either side of
// the open, so every leg spans about 10 %. Wide exits keep every position on the whole path.
void BM_CandidateRun(benchmark::State& state) {
  std::vector<std::vector<StrategyBar>> windows;
  for (unsigned w = 0; w < 5; ++w) {
    auto bars = random_walk(1'000, 3'600'000, 0.01, 100 + w);
    for (StrategyBar& b : bars) {
      b.high = b.open * 1.05;
      b.low = b.open * 0.95;
      b.close = std::clamp(b.close, b.low, b.high);
    }
    windows.push_back(std::move(bars));
  }
  std::vector<BookItem> items;
  for (int i = 0; i < 50; ++i) {
    velmora::bot::engine::OpenPosition p;
    p.signal_id = "sig-" + std::to_string(i);
    p.bot_kind = velmora::bot::BotKind::Spot;
    p.direction = i % 2 == 0 ? velmora::bot::Direction::Long : velmora::bot::Direction::Short;
    p.entry = 100;
    p.tp = i % 2 == 0 ? 1e9 : 1e-9;
    p.sl = i % 2 == 0 ? 1e-9 : 1e9;
    p.leverage = 1;
    p.capital = 100;
    p.qty = 1;
    items.push_back(BookItem{.item = PositionItem{p, std::nullopt}, .mark = 100, .weight = 1});
  }
  std::size_t runs = 0;
  for (auto _ : state) {
    for (const BookItem& item : items)
      for (const auto& window : windows) {
        benchmark::DoNotOptimize(run_candidate(item, window));
        ++runs;
      }
  }
  // Seconds per run_candidate call (one position over one window).
  state.counters["s_per_run"] =
      benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CandidateRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
