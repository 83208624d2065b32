// The host's share of a Pine run: a fresh engine with the embedded script evaluated and one trivial call, and a
// run request of 5,000 bars written plus its reply read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/text.hpp"
#include "pine/host.hpp"
#include "pine/runtime.hpp"

namespace {

using namespace velmora::pine;

void BM_FreshEngineWithBundleAndOneCall(benchmark::State& state) {
  for (auto _ : state) {
    auto out = runtime::run_on_engine_thread(runtime::EngineEntry::compile, "");
    benchmark::DoNotOptimize(out);
  }
  state.counters["bundle_bytes"] = static_cast<double>(engine_script().size());
}
BENCHMARK(BM_FreshEngineWithBundleAndOneCall)->Unit(benchmark::kMillisecond);

void BM_RunRequest5000BarsWrittenAndReplyRead(benchmark::State& state) {
  std::vector<PineBar> bars;
  bars.reserve(5000);
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const double c = 43000.0 + 250.0 * std::sin(static_cast<double>(i) / 17.0) + static_cast<double>(i) * 0.01;
    bars.push_back({1'700'000'000'000 + i * 3'600'000, c - 12.5, c + 40.25, c - 55.75, c, 1234.567 + i});
  }
  const std::string source(3000, 'x');
  const auto inputs = velmora::json::Value::parse(R"({"0":14,"1":2.5})");
  const std::string reply =
      R"({"ok":true,"fired":["alert#0","shape#2"],"bars":5000,"numeric_inputs":[["len",14],["mult",2.5]]})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string request = host::run_request_text(source, bars, inputs, "BTCUSDT", 3'600'000);
    bytes = request.size();
    auto out = host::run_result(reply);
    benchmark::DoNotOptimize(out);
  }
  state.counters["request_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RunRequest5000BarsWrittenAndReplyRead)->Unit(benchmark::kMillisecond);

// The evaluator's hot path: a script of loops, arithmetic and history over 5,000 hourly bars, in a fresh engine
// with the bundle, request and reply included.
void BM_RunLoopsAndArithmetic5000Bars(benchmark::State& state) {
  std::vector<PineBar> bars;
  bars.reserve(5000);
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const double c = 43000.0 + 250.0 * std::sin(static_cast<double>(i) / 17.0);
    bars.push_back({1'700'000'000'000 + i * 3'600'000, c - 12.5, c + 40.25, c - 55.75, c, 1234.567});
  }
  const std::string source =
      "//@version=6\nindicator(\"Loops\")\nlen = input.int(10, \"Length\")\nvar float acc = 0.0\n"
      "s = 0.0\nfor i = 1 to len\n    s += i * 1.5 - i % 3\n    if s > 100\n        s := s / 2\n"
      "acc := acc * 0.9 + s / len\nd = acc - acc[1]\nup = d > 0 ? 1 : d < 0 ? -1 : 0\n";
  const auto inputs = velmora::json::Value::object();
  const std::string request = host::run_request_text(source, bars, inputs, "BTCUSDT", 3'600'000);
  for (auto _ : state) {
    auto out = runtime::run_on_engine_thread(runtime::EngineEntry::run, request);
    if (!out || out->find("\"ok\":true") == std::string::npos) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunLoopsAndArithmetic5000Bars)->Unit(benchmark::kMillisecond);

// What the compile fuzz target does per input: a compile on the one engine it keeps, here of a small script.
void BM_KeptEngineCompile(benchmark::State& state) {
  runtime::KeptEngine engine;
  const std::string source =
      "//@version=6\nindicator(\"Fuzz\")\nlen = input.int(14, \"Length\")\nx = ta.sma(close, len)\n"
      "alertcondition(ta.crossover(close, x), \"Up\", \"up\")\n";
  for (auto _ : state) {
    auto out = engine.call(runtime::EngineEntry::compile, source);
    if (!out || out->find("\"ok\":true") == std::string::npos) state.SkipWithError("the compile failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_KeptEngineCompile)->Unit(benchmark::kMillisecond);

}  // namespace
