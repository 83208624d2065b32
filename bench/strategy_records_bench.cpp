// The cycle state is written on every step of every open cycle and read back at start; the
// configuration is read by every strategy command. Strict read and compact write of each,
// against a plain nlohmann parse and dump of the same text (no strictness, no record).
#include <benchmark/benchmark.h>

#include <string>

#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "json/text.hpp"

namespace {

using namespace velmora::bot::strategy;
namespace json = velmora::json;

CycleCore core(StrategyKind kind) {
  return CycleCore{.bot_id = "sb_0f3a9c2e", .seq = 12, .kind = kind, .side = Side::Long,
                   .opened_at = 1'700'000'000'000, .anchor_price = 64'123.45, .size_factor = 1, .budget = 1000,
                   .leverage = 3, .costs = kFuturesCosts, .cash = -12.3456, .fees = 1.2345, .funding = 0.0321,
                   .fills = 14, .max_margin = 812.5, .max_notional = 2437.5, .max_adverse_quote = -41.7,
                   .open = true, .legs = 5312, .now_ms = 1'700'318'760'000, .bar_open_ms = 1'700'318'760'000,
                   .deadline_ms = 1'700'604'800'000, .prev_close = 63'987.1, .last_bar_close_ms = 1'700'318'759'999};
}

std::string grid_text(std::size_t levels) {
  GridState g{.next_order_no = 731, .n = levels - 1, .geom = true, .r = 1.0012, .d = 64.2, .x = 5,
              .lo_stop = 57'000.5, .hi_stop = 71'500.25, .tp_total = 8, .lower = 60'000, .upper = 68'000,
              .pos = 0.0213, .a = 63'501.77, .closes = 321, .shifts = 2, .liq = 41'230.5};
  for (std::size_t i = 0; i < levels; ++i) {
    g.levels.push_back(60'000 * (1 + 0.0012 * static_cast<double>(i)));
    g.side.push_back(static_cast<std::int8_t>(i < levels / 2 ? 1 : -1));
    g.qty.push_back(0.000'512 + 0.000'001 * static_cast<double>(i));
    g.order_no.push_back(static_cast<std::uint32_t>(600 + i));
    g.placed_leg.push_back(static_cast<std::uint32_t>(5000 + 3 * i));
  }
  return json::write_text(CycleState{core(StrategyKind::Grid), g});
}

std::string dca_text() {
  DcaState d{.s = 1, .q = 0.0312, .n = 2001.3, .m = 667.1, .a = 64'144.2, .tp = 65'106.4, .sl = 58'000.1,
             .liq = 43'500.7, .max_so = 8, .nso = 3, .tp_pct = 1.5, .tr_pct = 0.4, .committed = 980.2,
             .trail_on = true, .peak = 65'200.3, .trail_px = 64'939.5, .tp_leg = 5210};
  for (int i = 1; i <= 8; ++i) {
    d.so_px.push_back(64'123.45 * (1 - 0.025 * i));
    d.so_not.push_back(50 * (1 << (i - 1)) * 1.0);
  }
  return json::write_text(CycleState{core(StrategyKind::Dca), d});
}

const std::string kConfig =
    R"({"schemaVersion":1,"name":"BTC grid","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long",)"
    R"("budget":500.0,"leverage":3,"start":{"type":"priceCross","price":61000.5,"direction":"down"},)"
    R"("restart":{"cooldownMin":15,"maxCycles":10,"afterStop":true,"afterLiquidation":false,"priceBand":[58000.0,70000.0],"endAtMs":null},)"
    R"("maxDrawdownPct":25.0,"pauseOnBtcBreak":true,"pauseInBtcDowntrend":true,"portfolioBreaker":true,)"
    R"("params":{"kind":"grid","range":{"type":"relative","lowerPct":8.0,"upperPct":6.5},"nGrids":100,"spacing":"geom",)"
    R"("stopOutPct":3.0,"trailingUp":true,"trailUpLimit":75000.0,"takeProfitPct":12.0,"maxDurationMin":10080},"presetId":"grid_long"})";

template <class T>
void strict_read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = json::read_text<T>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void compact_write(benchmark::State& state, const std::string& text) {
  const T record = *json::read_text<T>(text);
  for (auto _ : state) {
    std::string out = json::write_text(record);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse_dump(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string out = json::Value::parse(text).dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string kGrid = grid_text(101);  // 100 intervals, 101 levels
const std::string kDca = dca_text();

void BM_CycleStateStrictRead(benchmark::State& state, const std::string& text) { strict_read<CycleState>(state, text); }
void BM_CycleStateCompactWrite(benchmark::State& state, const std::string& text) { compact_write<CycleState>(state, text); }
void BM_ConfigStrictRead(benchmark::State& state, const std::string& text) { strict_read<StrategyConfig>(state, text); }
void BM_ConfigCompactWrite(benchmark::State& state, const std::string& text) { compact_write<StrategyConfig>(state, text); }
void BM_NlohmannParseDump(benchmark::State& state, const std::string& text) { nlohmann_parse_dump(state, text); }

BENCHMARK_CAPTURE(BM_CycleStateStrictRead, grid100, kGrid);
BENCHMARK_CAPTURE(BM_CycleStateCompactWrite, grid100, kGrid);
BENCHMARK_CAPTURE(BM_NlohmannParseDump, grid100, kGrid);
BENCHMARK_CAPTURE(BM_CycleStateStrictRead, dca, kDca);
BENCHMARK_CAPTURE(BM_CycleStateCompactWrite, dca, kDca);
BENCHMARK_CAPTURE(BM_NlohmannParseDump, dca, kDca);
BENCHMARK_CAPTURE(BM_ConfigStrictRead, config, kConfig);
BENCHMARK_CAPTURE(BM_ConfigCompactWrite, config, kConfig);
BENCHMARK_CAPTURE(BM_NlohmannParseDump, config, kConfig);

}  // namespace
