// The strategy tables on a real database file: the step write every engine step runs, the statistics over
// every closed cycle, the hourly thinning of equity samples and the live-fill summary each status poll reads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "bot/strategy/manager.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/queries.hpp"
#include "store/strategy/write.hpp"
#include "temp_folder.hpp"

namespace {

using namespace velmora;
namespace bs = bot::strategy;
namespace ss = store::strategy;

using bench::Folder;

bs::StrategyBot make_bot(std::string id) {
  bs::StrategyBot b;
  b.id = std::move(id);
  b.config.name = "bench";
  b.config.exchange_id = "binance";
  b.config.symbol = "BTCUSDT";
  b.config.budget = 1000;
  b.config.leverage = 1;
  b.peak_equity = 1000;
  return b;
}

bs::CycleState open_cycle(const std::string& bot, std::uint32_t seq) {
  bs::CycleState c;
  c.core = bs::CycleCore{.bot_id = bot,
                         .seq = seq,
                         .opened_at = 1'700'000'000'000,
                         .anchor_price = 64'000,
                         .size_factor = 1,
                         .budget = 1000,
                         .leverage = 1,
                         .costs = bs::kFuturesCosts,
                         .cash = -3,
                         .fees = 0.4,
                         .max_notional = 900,
                         .open = true,
                         .now_ms = 1'700'000'060'000};
  bs::DcaState d{.s = 1, .q = 0.01, .a = 63'900, .max_so = 8, .nso = 2};
  for (int i = 1; i <= 8; ++i) {
    d.so_px.push_back(64'000 * (1 - 0.02 * i));
    d.so_not.push_back(50.0 * i);
  }
  c.engine = d;
  return c;
}

// One step: the open cycle, ten orders, three fills and sixty equity samples.
void StepWrite(benchmark::State& state) {
  Folder dir;
  store::StoreManager store(dir.path());
  platform::ManualClock clock{1'700'000'000'000};
  ss::StrategyStepWrite step{.bot = make_bot("sb_bench"), .cycles = {open_cycle("sb_bench", 1)}};
  for (int i = 0; i < 10; ++i)
    step.orders.push_back({1, bs::PlannedOrder{.client_id = "sb_bench-1-" + std::to_string(i),
                                               .role = bs::OrderRole::safety(static_cast<std::uint8_t>(i)),
                                               .price = 60'000.0 + i,
                                               .qty = 0.001,
                                               .state = bs::OrderState::Open}});
  std::uint64_t ts = 1'700'000'000'000;
  for (auto _ : state) {
    step.fills.clear();
    step.equity.clear();
    for (int i = 0; i < 3; ++i)
      step.fills.push_back({1, bs::Fill{.client_id = "sb_bench-1-0", .ts = ts, .qty = 0.001}});
    for (int i = 0; i < 60; ++i) step.equity.push_back({.ts = static_cast<std::int64_t>(ts += 60'000), .equity = 1000});
    clock.advance(1);
    if (!ss::persist_step(store, clock, step)) state.SkipWithError("step write failed");
  }
}
BENCHMARK(StepWrite)->Unit(benchmark::kMillisecond);

// Scope "all" over 100 bots with 1000 closed cycles each.
void StatsAll(benchmark::State& state) {
  Folder dir;
  lib::App app(
      lib::AppOptions{.data_dir = dir.path(), .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  app.manage(std::make_shared<store::StoreManager>(dir.path()));
  auto& store = *app.state<store::StoreManager>();
  bs::StrategyManager manager;
  platform::ManualClock clock{1'700'000'000'000};
  for (int b = 0; b < 100; ++b) {
    auto bot = make_bot("sb_" + std::to_string(1000 + b));
    manager.upsert_bot(bot);
    ss::StrategyStepWrite step{.bot = bot};
    for (std::uint32_t seq = 1; seq <= 1000; ++seq) {
      auto c = open_cycle(bot.id, seq);
      c.core.open = false;
      c.core.exit = bs::ExitReason::Tp;
      c.core.cash = seq % 7 == 0 ? -4.0 : 2.5;
      c.core.opened_at += seq * 60'000;
      c.core.now_ms = c.core.opened_at + 3'600'000;
      step.cycles.push_back(std::move(c));
    }
    if (!ss::persist_step(store, clock, step)) state.SkipWithError("seeding failed");
  }
  for (auto _ : state) {
    auto s = ss::stats(app, manager, "all", std::nullopt);
    if (!s || s->cycles != 100'000) state.SkipWithError("stats failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(StatsAll)->Unit(benchmark::kMillisecond);

// 50 bots, 20,000 samples each a minute apart (about two weeks), thinned at the end; re-seeded per run.
void ThinEquity(benchmark::State& state) {
  Folder dir;
  store::StoreManager store(dir.path());
  platform::ManualClock clock{1};
  constexpr std::int64_t kStart = 1'700'000'000'000;
  constexpr int kPerBot = 20'000;
  for (auto _ : state) {
    state.PauseTiming();
    (void)store.run([](store::Connection& c) { return c.exec("DELETE FROM strategy_equity"); });
    for (int b = 0; b < 50; ++b) {
      ss::StrategyStepWrite step{.bot = make_bot("sb_" + std::to_string(b))};
      for (int i = 0; i < kPerBot; ++i)
        step.equity.push_back({.ts = kStart + static_cast<std::int64_t>(i) * 60'000, .equity = 1000.0 + i});
      if (!ss::persist_step(store, clock, step)) state.SkipWithError("seeding failed");
    }
    state.ResumeTiming();
    if (!ss::thin_equity(store, kStart + kPerBot * 60'000LL + 1)) state.SkipWithError("thinning failed");
  }
  state.counters["samples"] = 50.0 * kPerBot;
}
BENCHMARK(ThinEquity)->Unit(benchmark::kMillisecond)->Iterations(3);

// One bot's summary over 50,000 live fills, among 100,000 of other bots.
void LiveBotSummary(benchmark::State& state) {
  Folder dir;
  store::StoreManager store(dir.path());
  platform::ManualClock clock{1};
  (void)store.run([](store::Connection& c) -> Status {
    if (auto st = store::live_fills::ensure_table(c); !st) return st;
    return c.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149999) "
        "INSERT INTO strategy_live_fills(bot_id, seq, ts, client_id, order_id, kind, signed_qty, price) "
        "SELECT CASE WHEN i % 3 = 0 THEN 'sb_bench' ELSE 'sb_other' || (i % 7) END, i / 6, i, NULL, i, 'open', "
        "CASE WHEN i % 2 = 0 THEN 0.5 ELSE -0.5 END, 60000 + i % 100 FROM n");
  });
  for (auto _ : state) {
    auto s = store::live_fills::bot_summary(store, "sb_bench");
    if (!s || s->fills != 50'000) state.SkipWithError("summary failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(LiveBotSummary)->Unit(benchmark::kMillisecond);

}  // namespace
