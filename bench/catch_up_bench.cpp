// The paper catch-up after a week away: 20 paper positions, each replayed over 7 days of one-minute candles
// (10,080 of them, cleaned and scanned), then its stop recorded as a trade (one store transaction each) or its
// caught-up position saved. The candle download is left out: it is bounded by the service, not by us.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "bot/engine/catch_up.hpp"
#include "bot/engine/close.hpp"
#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmora;
using market::history::HistoryCandle;

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kStart = 28'333'334 * kMinute;
constexpr std::size_t kCandles = 10'080;
constexpr int kPositions = 20;

// A random walk around 100 that stays inside the stop and target until the stop candle, if any.
std::vector<HistoryCandle> week(std::uint32_t seed, bool stop_at_end) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> step(-0.05, 0.05);
  std::vector<HistoryCandle> out;
  out.reserve(kCandles);
  double price = 100;
  for (std::size_t i = 0; i < kCandles; ++i) {
    price = std::clamp(price + step(gen), 97.0, 103.0);
    out.push_back({kStart + i * kMinute, price, price + 0.2, price - 0.2, price});
  }
  if (stop_at_end) out.back().low = 90;
  // Arrival order is not guaranteed: the cleaning sorts.
  std::shuffle(out.begin(), out.begin() + 100, gen);
  return out;
}

bot::engine::OpenPosition position(int i) {
  bot::engine::OpenPosition p;
  p.signal_id = "manual-" + std::to_string(i) + "-0000beef";
  p.bot_kind = bot::BotKind::Futures;
  p.exchange_id = "binance";
  p.symbol = "SYM" + std::to_string(i) + "USDT";
  p.entry = 100;
  p.signal_entry = 100;
  p.tp = 110;
  p.sl = 95;
  p.risk_r = 5;
  p.leverage = 3;
  p.capital = 10;
  p.opened_at = kStart;
  return p;
}

void BM_CatchUpTwentyPositionsOneWeek(benchmark::State& state) {
  char tmpl[] = "/tmp/velmora-catch-up-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  platform::ManualClock clock(kStart + kCandles * kMinute + kMinute);
  lib::App app(lib::AppOptions{.data_dir = dir, .clock = &clock});
  app.manage(std::make_shared<store::StoreManager>(dir));
  app.manage(std::make_shared<bot::BotManager>(&clock));
  auto& bots = *app.state<bot::BotManager>();
  std::vector<std::vector<HistoryCandle>> series;
  for (int i = 0; i < kPositions; ++i) series.push_back(week(i, i % 2 == 0));
  const std::uint64_t now = clock.wall_ms();
  std::int64_t closed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kPositions; ++i) bot::engine::book::add_position(app, position(i));
    state.ResumeTiming();
    for (int i = 0; i < kPositions; ++i) {
      auto p = position(i);
      const auto candles = bot::engine::catch_up_io::closed_candles(series[i], now);
      if (auto hit = bot::engine::book::scan_candles(p, candles, std::nullopt, std::nullopt)) {
        bot::engine::book::record_trade(app, p, bot::engine::book::trade_from_position(p, hit->price, hit->reason, hit->time));
        ++closed;
      } else {
        p.last_seen_ms = now;
        if (bots.replace_position(p)) bot::engine::book::persist_position(app, p);
      }
    }
    state.PauseTiming();
    for (const auto& p : bots.positions()) bots.remove_position(p.signal_id, p.bot_kind);
    state.ResumeTiming();
  }
  state.counters["closed/pass"] = benchmark::Counter(static_cast<double>(closed) / state.iterations());
  state.counters["candles"] = kPositions * kCandles;
  fs::remove_all(dir);
}
BENCHMARK(BM_CatchUpTwentyPositionsOneWeek)->Unit(benchmark::kMillisecond);

void BM_ScanOneWeek(benchmark::State& state) {
  const auto candles = bot::engine::catch_up_io::closed_candles(week(1, false), kStart + (kCandles + 1) * kMinute);
  for (auto _ : state) {
    auto p = position(1);
    benchmark::DoNotOptimize(bot::engine::book::scan_candles(p, candles, std::nullopt, std::nullopt));
  }
}
BENCHMARK(BM_ScanOneWeek)->Unit(benchmark::kMicrosecond);

void BM_ClosedCandlesOneWeek(benchmark::State& state) {
  const auto raw = week(1, false);
  for (auto _ : state) benchmark::DoNotOptimize(bot::engine::catch_up_io::closed_candles(raw, kStart + (kCandles + 1) * kMinute));
}
BENCHMARK(BM_ClosedCandlesOneWeek)->Unit(benchmark::kMicrosecond);

}  // namespace
