// Reading and writing a stored bot configuration against a plain nlohmann parse and dump of
// the same text (the baseline: no strictness, no record); and the strict reader on an object of
// many members, where a look-up per member must not grow with the object.
#include <benchmark/benchmark.h>

#include "bot/records.hpp"
#include "json/text.hpp"

namespace {

const std::string kText =
    R"({"kind":"futures","exchangeId":"binance","maxPositions":5,"capital":250.0,"leverage":3,)"
    R"("minConfidence":0.62,"direction":"all","symbols":["BTCUSDT","ETHUSDT","SOLUSDT","XRPUSDT"],)"
    R"("combos":["trend_breakout","mean_revert"],"engines":["ema","rsi","volume"],"live":false,)"
    R"("maxLossPct":12.5,"sizing":"risk","riskPerTradePct":1.5,"takeProfit":{"kind":"tp2"},)"
    R"("takeProfitOverrides":{"BTCUSDT":{"kind":"custom","pct":3.5},"ETHUSDT":{"kind":"tp1"}},"maxSignalAgeMin":240,)"
    R"("tv":{"name":"TradingView","budgetUsdt":100.0,"maxSizeUsdt":50.0,"maxOpensPerDay":10,"staleS":30,)"
    R"("priceGuardPct":0.5,"requirePrice":true}})";

void BM_BotConfigReadWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto c = velmora::bot::BotConfig::from_json(kText);
    std::string out = c->serialize();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BotConfigReadWrite);

void BM_BotConfigFromValue(benchmark::State& state) {
  const auto v = velmora::json::Value::parse(kText);
  for (auto _ : state) {
    auto c = velmora::json::Codec<velmora::bot::BotConfig>::read(v);
    auto out = velmora::json::Codec<velmora::bot::BotConfig>::write(*c);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BotConfigFromValue);

void BM_NlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    auto v = velmora::json::Value::parse(kText);
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannParseDump);

std::string wide_object(std::size_t members) {
  std::string t = "{";
  for (std::size_t i = 0; i < members; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return t + "}";
}

void BM_ParseStrictWide(benchmark::State& state) {
  const std::string text = wide_object(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = velmora::json::parse_strict(text);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseStrictWide)->Arg(16)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_InToValueWide(benchmark::State& state) {
  const auto node = velmora::json::parse_node(wide_object(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto v = velmora::json::In(*node).to_value();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_InToValueWide)->Arg(16)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
