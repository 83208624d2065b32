// Reading and writing a stored open position against a plain nlohmann parse and dump of the
// same text (the baseline: no strictness, no record).
#include <benchmark/benchmark.h>

#include "bot/engine/position.hpp"
#include "json/text.hpp"

namespace {

const std::string kText =
    R"({"signalId":"0f8c2e5a-6b1d-4c3e-9a7f-2d4b6c8e0a1f","botKind":"futures","exchangeId":"binance",)"
    R"("symbol":"BTCUSDT","timeframe":"1h","direction":"long","entry":64250.5,"tp":66180.25,"sl":62980.0,)"
    R"("signalEntry":64200.0,"riskR":1220.0,"plan":{"breakeven_at_r":1.0,"partial_at_r":1.5,"partial_fraction":0.5},)"
    R"("breakevenArmed":false,"partialFraction":0.0,"partialPrice":null,"horizonMs":1717459200000,"leverage":5,)"
    R"("capital":250.0,"frAtOpen":0.0001,"ldAtOpen":1850000.0,"openedAt":1717200000000,"live":true,)"
    R"("qty":0.0194,"entryOrderId":4021987733,"stopAlgoId":4021987734,"tpAlgoId":4021987735,)"
    R"("stopAtBreakeven":false,"unprotected":false,"partialQty":0.0,"sizingMode":"risk","riskPct":1.5,)"
    R"("notionalUsdt":1246.46,"effectiveLeverage":4.98584,"riskCapped":false,"tpTarget":"tp2",)"
    R"("tpFallbackFrom":null,"lastSeenMs":1717203600000})";

using velmora::bot::engine::OpenPosition;

void BM_OpenPositionReadWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto p = OpenPosition::deserialize_json(kText);
    std::string out = p->serialize();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OpenPositionReadWrite);

void BM_OpenPositionFromValue(benchmark::State& state) {
  const auto v = velmora::json::Value::parse(kText);
  for (auto _ : state) {
    auto p = OpenPosition::from_value(v);
    auto out = p->to_value();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OpenPositionFromValue);

void BM_NlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    auto v = velmora::json::Value::parse(kText);
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannParseDump);

}  // namespace
