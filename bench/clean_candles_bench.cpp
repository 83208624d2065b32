// Cleaning a million one-minute candles: arriving in order (the usual page) and shuffled
// (every candle moved; the stable sort is paid), with a few duplicates and bad prices mixed in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "market/history.hpp"

namespace {

using velmora::market::history::HistoryCandle;

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kStart = 1'600'000'000'000;
constexpr std::size_t kCount = 1'000'000;

std::vector<HistoryCandle> candles(bool shuffled) {
  std::mt19937_64 rng(42);
  std::vector<HistoryCandle> out;
  out.reserve(kCount);
  double price = 30000;
  for (std::size_t i = 0; i < kCount; ++i) {
    const double next = price * (1 + (static_cast<double>(rng() % 2001) - 1000) / 1e6);
    const double hi = std::max(price, next) * 1.0005, lo = std::min(price, next) * 0.9995;
    // One in a thousand repeats the previous open time, one in a thousand has no low.
    const std::uint64_t t = kStart + (i % 1000 == 999 ? i - 1 : i) * kMinute;
    out.push_back({t, price, hi, i % 1000 == 500 ? 0.0 : lo, next});
    price = next;
  }
  if (shuffled) std::shuffle(out.begin(), out.end(), rng);
  return out;
}

void run(benchmark::State& state, bool shuffled) {
  const auto input = candles(shuffled);
  const std::uint64_t now = kStart + kCount * kMinute;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = input;
    state.ResumeTiming();
    auto cleaned = velmora::market::history::clean_candles(std::move(copy), kMinute, now);
    benchmark::DoNotOptimize(cleaned);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_CleanCandlesInOrder(benchmark::State& state) { run(state, false); }
void BM_CleanCandlesShuffled(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_CleanCandlesInOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanCandlesShuffled)->Unit(benchmark::kMillisecond);

}  // namespace
