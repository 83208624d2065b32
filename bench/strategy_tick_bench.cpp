// The strategy engine's tick on a real database file, its candles from the fake Binance on loopback: 200 paper
// bots (DCA and grid, half each) on 20 symbols, with no new bar (the tick that runs every 4 s between minutes) and
// with one new bar for every bot (one transaction each); and a catch-up of 20 bots over 500 bars.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bot/defaults.hpp"
#include "bot/engine/tick.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/engine/tick.hpp"
#include "fakes/binance.hpp"
#include "json/text.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "store/strategy/write.hpp"
#include "temp_folder.hpp"

namespace {

using namespace velmora;
namespace bs = bot::strategy;

constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kStart = 20'000ULL * 86'400'000 + 3'600'000;  // an hour into a day: no funding bar at first

using bench::Folder;

// The one fake Binance of the process; its hosts are set before any exchange URL is built.
fakes::FakeBinance& binance() {
  static auto* fake = [] {
    auto* f = new fakes::FakeBinance();
    ::setenv("VELMORA_TEST_ENDPOINTS", f->test_endpoints().c_str(), 1);
    return f;
  }();
  return *fake;
}

double price_at(std::uint64_t minute_index, std::size_t symbol) {
  return 100.0 * (1.0 + 0.02 * std::sin(static_cast<double>(minute_index) / 7.0 + static_cast<double>(symbol)));
}

// Bars [first, first + n) of a symbol, then the forming one.
std::string rows(std::size_t symbol, std::uint64_t first, std::size_t n) {
  json::Value out = json::Value::array();
  for (std::size_t i = 0; i <= n; ++i) {
    const std::uint64_t index = first + i;
    const double o = price_at(index, symbol), c = price_at(index + 1, symbol);
    out.push_back(json::Value::array({kStart + index * kMinute, std::to_string(o), std::to_string(std::max(o, c) * 1.003),
                                      std::to_string(std::min(o, c) * 0.997), std::to_string(c), "1",
                                      kStart + (index + 1) * kMinute - 1, "1", 1, "1", "1", "0"}));
  }
  return json::to_text(out);
}

std::string symbol_name(std::size_t i) { return "S" + std::to_string(i) + "USDT"; }

struct World {
  World(std::size_t bots, std::size_t symbols) : symbols(symbols) {
    binance().reset();
    backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(),
                                            .clock = &clock,
                                            .credentials = std::make_shared<platform::MemoryCredentialStore>()});
    app().try_manage(std::make_shared<risk::RiskManager>());
    auto& manager = *app().state<bs::StrategyManager>();
    for (std::size_t i = 0; i < bots; ++i) {
      bs::StrategyBot b;
      b.id = "sb_bench" + std::to_string(i);
      b.config = bs::commands::default_config(i % 2 == 1, "binance", symbol_name(i % symbols));
      b.config.pause_on_btc_break = false;
      b.created_at = static_cast<std::int64_t>(i);
      b.peak_equity = b.config.budget;
      b.run_state = bs::RunState::Armed;
      (void)store::strategy::register_bot(app(), manager, b, 1);
    }
    // The first bar opens every cycle.
    bars(0, 1);
  }
  lib::App& app() { return *backend.app; }
  // Serves bars [first, first + n) and ticks once they have all closed.
  void bars(std::uint64_t first, std::size_t n) {
    for (std::size_t s = 0; s < symbols; ++s)
      binance().set_klines(fakes::FakeBinance::kFutures, symbol_name(s), rows(s, first, n));
    clock.set_wall(kStart + (first + n) * kMinute + 2'000);
    bs::engine::tick(app());
  }

  std::size_t symbols;
  Folder dir;
  platform::ManualClock clock{kStart};
  lib::Backend backend;
};

void BM_StrategyTickNoNewBar(benchmark::State& state) {
  World w(200, 20);
  w.clock.set_wall(w.clock.wall_ms() + 10'000);
  for (auto _ : state) bs::engine::tick(w.app());
  state.counters["open_cycles"] = static_cast<double>(w.app().state<bs::StrategyManager>()->open_cycle_count());
}
BENCHMARK(BM_StrategyTickNoNewBar)->Unit(benchmark::kMicrosecond);

void BM_StrategyTickOneNewBar(benchmark::State& state) {
  World w(200, 20);
  std::uint64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t s = 0; s < w.symbols; ++s)
      binance().set_klines(fakes::FakeBinance::kFutures, symbol_name(s), rows(s, next, 1));
    w.clock.set_wall(kStart + (next + 1) * kMinute + 2'000);
    ++next;
    state.ResumeTiming();
    bs::engine::tick(w.app());
  }
}
BENCHMARK(BM_StrategyTickOneNewBar)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StrategyTickOneNewBar)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_StrategyCatchUp500Bars(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<World>(20, 5);
    state.ResumeTiming();
    w->bars(1, 500);
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StrategyCatchUp500Bars)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole engine tick between minutes: these 200 strategy bots beside the signal bots at their caps (500
// pending signals judged again on every pass, as in the engine tick's own benchmark).
void BM_EngineTickNoNewBar(benchmark::State& state) {
  World w(200, 20);
  w.clock.set_wall(w.clock.wall_ms() + 10'000);
  auto& app = w.app();
  app.try_manage(std::make_shared<risk::RiskManager>(
      risk::RiskLoad{risk::RiskConfig{.level = risk::RiskLevel::Balanced, .balance = 1e6}, {}}));
  auto& bots = *app.state<bot::BotManager>();
  auto& signals = *app.state<signal::SignalManager>();
  for (bot::BotKind kind : {bot::BotKind::Futures, bot::BotKind::Spot, bot::BotKind::Pump}) {
    bot::BotConfig c = bot::default_config(kind, "binance");
    c.capital = 10;
    bots.put_config(c);
    if (auto started = bots.start(app, kind); !started) state.SkipWithError(started.error().c_str());
    for (int i = 0; i < 2000; ++i) bots.mark_handled(kind, "old-" + std::to_string(i));
    for (int i = 0; i < 4000; ++i) bots.record_skip_once(kind, "older-" + std::to_string(i), "X", "marketHeld", {});
  }
  for (int i = 0; i < 500; ++i) {
    signal::Signal s;
    s.id = "sig-" + std::to_string(i);
    s.symbol = "Q" + std::to_string(i) + "USDT";
    s.entry = 100;
    s.sl = 95;
    s.tp = {110};
    s.created_at = "2024-10-04T01:00:00Z";
    s.expires_at = "2099-01-01T00:00:00Z";
    signals.upsert_signal(s);
  }
  auto steps = bot::engine::default_tick_steps();
  steps.refresh_market = [](lib::App&) { return bot::BtcRegime::Unknown; };
  bot::engine::tick(app, steps);
  for (auto _ : state) bot::engine::tick(app, steps);
}
BENCHMARK(BM_EngineTickNoNewBar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
