// One engine tick over a full signal list: 500 pending signals, all five kinds running, each signal
// kind's memory at its caps (2,000 handled, 4,000 skips). Market data is never reached: the signals are
// either handled already or refused by the BTC guard, which is re-judged on every tick.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bot/defaults.hpp"
#include "bot/engine/tick.hpp"
#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "store/store.hpp"
#include "util/clock.hpp"

namespace {

using namespace velmora;

std::string iso(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

struct World {
  explicit World(bool handled) {
    dir = std::filesystem::temp_directory_path() / fmt::format("velmora-tick-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    app = std::make_unique<lib::App>(lib::AppOptions{.data_dir = dir});
    app->manage(std::make_shared<signal::SignalManager>());
    app->manage(std::make_shared<store::StoreManager>(dir));
    app->manage(std::make_shared<bot::BotManager>());
    app->manage(std::make_shared<risk::RiskManager>(
        risk::RiskLoad{risk::RiskConfig{.level = risk::RiskLevel::Balanced, .balance = 1e6}, {}}));
    auto& bots = *app->state<bot::BotManager>();
    auto& signals = *app->state<signal::SignalManager>();
    for (bot::BotKind kind : bot::kAllBotKinds) {
      bot::BotConfig c = bot::default_config(kind, "binance");
      c.capital = 10;
      if (c.pine) {
        c.pine->script = "//@version=5\nstrategy(\"x\")";
        c.pine->symbols = {"BTCUSDT"};
      }
      bots.put_config(c);
      if (auto s = bots.start(*app, kind); !s) std::fprintf(stderr, "start %d: %s\n", int(kind), s.error().c_str());
      for (int i = 0; i < 2000; ++i) bots.mark_handled(kind, fmt::format("old-{}", i));
      for (int i = 0; i < 4000; ++i) bots.record_skip_once(kind, fmt::format("older-{}", i), "X", "marketHeld", {});
    }
    const std::uint64_t now = now_ms();
    for (int i = 0; i < 500; ++i) {
      signal::Signal s;
      s.id = fmt::format("sig-{}", i);
      s.symbol = fmt::format("S{}USDT", i);
      s.entry = 100;
      s.sl = 95;
      s.tp = {110};
      s.created_at = iso(now - 60'000);
      s.expires_at = iso(now + 86'400'000);
      signals.upsert_signal(s);
      if (handled)
        for (bot::BotKind kind : bot::kAllBotKinds) bots.mark_handled(kind, s.id);
    }
    steps = bot::engine::default_tick_steps();
    steps.refresh_market = [](lib::App&) { return bot::BtcRegime::Unknown; };
    bot::engine::tick(*app, steps);  // the first tick writes the skips; later ones find them remembered
  }
  ~World() {
    app.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::unique_ptr<lib::App> app;
  bot::engine::TickSteps steps;
};

void BM_TickAllJudged(benchmark::State& state) {
  World w(false);
  for (auto _ : state) bot::engine::tick(*w.app, w.steps);
}
BENCHMARK(BM_TickAllJudged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TickAllHandled(benchmark::State& state) {
  World w(true);
  for (auto _ : state) bot::engine::tick(*w.app, w.steps);
}
BENCHMARK(BM_TickAllHandled)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
