// backtest_get of a full-size stored run: 500 equity samples, 5000 closed cycles and one open at the end,
// read from the store, checked by the strict reader and written again as the reply, on the calling thread
// as the dispatcher runs it. Counter: the stored text's size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bot/strategy/backtest/commands.hpp"
#include "json/text.hpp"
#include "store/store.hpp"
#include "store/strategy/backtest.hpp"
#include "temp_folder.hpp"

namespace {

using namespace velmora;
namespace bs = bot::strategy;

using bench::Folder;

bs::BacktestCycle cycle(std::uint32_t seq, bool open) {
  const std::uint64_t t = 1'700'000'000'000 + seq * 3'600'000ULL;
  return bs::BacktestCycle{.seq = seq, .opened_at = t, .closed_at = t + 1'800'000, .exit = open ? "open" : "tp",
                           .anchor_price = 100.0 + seq % 97 * 0.37, .avg_entry = 99.123456 + seq % 13,
                           .so_filled = static_cast<std::uint8_t>(seq % 8), .fills = 3 + seq % 5,
                           .fees_quote = 0.4123 + seq % 7 * 0.01, .pnl_quote = 12.345678 - seq % 11,
                           .pnl_pct_budget = 1.2345678 - seq % 11 * 0.1, .max_adverse_pct = -3.21 - seq % 5,
                           .open_at_end = open};
}

bs::BacktestRun full_run() {
  bs::BacktestRun run;
  run.id = "bt_abcdefghijkl";
  run.created_at = 1'766'000'000'000;
  run.config.name = "DCA";
  run.config.exchange_id = "binance";
  run.config.symbol = "BTCUSDT";
  run.config.budget = 1000;
  run.config.leverage = 3;
  run.config.params = bs::DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5,
                                    .step_scale = 1.3, .volume_scale = 1.4, .tp_pct = 2};
  run.symbol = "BTCUSDT";
  run.interval = "15m";
  run.start_ms = 1'700'000'000'000;
  run.end_ms = run.start_ms + 94'867'200'000;
  run.data = {.source = "binance", .candle_count = 105'408, .expected_candles = 105'408, .coverage_pct = 100.0,
              .requests = 12};
  auto& r = run.result;
  r.budget = 1000;
  r.bars = 105'408;
  r.first_bar_ms = run.start_ms;
  r.last_bar_ms = run.end_ms - 900'000;
  r.closed_cycles = 5000;
  r.wins = 4000;
  r.losses = 1000;
  r.open_at_end = cycle(5001, true);
  r.end_state = "inCycle";
  r.exits = {{"tp", 4000}, {"sl", 1000}};
  for (std::uint32_t i = 0; i < 500; ++i)
    r.equity.push_back({run.start_ms + i * 189'734'400ULL, 1000.0 + (i % 37) * 1.234567});
  for (std::uint32_t i = 1; i <= 5000; ++i) r.cycles.push_back(cycle(i, false));
  r.cycles_truncated = true;
  return run;
}

// The stored run in a fresh store; false when it could not be saved.
bool store_full_run(store::StoreManager& store, const bs::BacktestRun& run, std::string& text) {
  store::backtest::StoredRun stored;
  stored.summary = {.id = run.id, .created_at = run.created_at, .kind = "dca", .name = "DCA", .symbol = "BTCUSDT",
                    .market = "futures", .interval = "15m", .start_ms = run.start_ms, .end_ms = run.end_ms,
                    .closed_cycles = 5000, .open_at_end = true, .coverage_pct = 100.0};
  stored.run_json = json::write_text(run);
  text = stored.run_json;
  return store::backtest::save_run(store, stored).has_value();
}

void BM_BacktestGetFullRun(benchmark::State& state) {
  Folder dir;
  store::StoreManager store(dir.path());
  const bs::BacktestRun run = full_run();
  std::string text;
  if (!store_full_run(store, run, text)) {
    state.SkipWithError("the run was not stored");
    return;
  }
  for (auto _ : state) {
    auto got = bs::backtest_commands::backtest_get(store, run.id);
    if (!got) {
      state.SkipWithError(got.error().c_str());
      return;
    }
    json::Value reply = json::Codec<bs::BacktestRun>::write(*got);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["stored_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_BacktestGetFullRun)->Unit(benchmark::kMillisecond);

// Where the time goes. Arg: 0 the stored text alone, 1 the text and the strict reader, 2 the writer alone.
void BM_BacktestGetParts(benchmark::State& state) {
  Folder dir;
  store::StoreManager store(dir.path());
  const bs::BacktestRun run = full_run();
  std::string text;
  if (!store_full_run(store, run, text)) {
    state.SkipWithError("the run was not stored");
    return;
  }
  for (auto _ : state) {
    if (state.range(0) == 2) {
      json::Value reply = json::Codec<bs::BacktestRun>::write(run);
      benchmark::DoNotOptimize(reply);
      continue;
    }
    auto stored = store::backtest::load_run_text(store, run.id);
    benchmark::DoNotOptimize(stored);
    if (state.range(0) == 1) {
      auto read = json::read_text<bs::BacktestRun>(**stored);
      benchmark::DoNotOptimize(read);
    }
  }
}
BENCHMARK(BM_BacktestGetParts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
