// A typical Pine script (three moving averages, an RSI, two alert conditions and an input) compiled and run over the
// 5,000 fixture bars through pine::host::run, each call in a fresh engine with the engine script evaluated anew,
// with its breakdown: the request written, the compile entry, 1,000 bars, and the engine's peak heap during the
// 5,000-bar run. The engine and bundle alone: BM_FreshEngineWithBundleAndOneCall in pine_host_bench.
#include <benchmark/benchmark.h>

#include <quickjs.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "json/text.hpp"
#include "pine/host.hpp"
#include "pine/runtime.hpp"

namespace {

using namespace velmora;
using namespace velmora::pine;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string& typical_script() {
  static const std::string text = read_file(std::string(VELMORA_PINE_FIXTURES) + "/typical.pine");
  return text;
}

const std::vector<PineBar>& fixture_bars() {
  static const std::vector<PineBar> bars = [] {
    std::vector<PineBar> out;
    auto candles = json::parse_strict(read_file(std::string(VELMORA_PINE_FIXTURES) + "/candles.json"));
    if (!candles) return out;
    for (const auto& c : *candles) {
      out.push_back({c["t"].get<std::uint64_t>(), c["o"].get<double>(), c["h"].get<double>(), c["l"].get<double>(),
                     c["c"].get<double>(), c["v"].get<double>()});
    }
    return out;
  }();
  return bars;
}

void run_bars(benchmark::State& state, std::size_t count) {
  const auto& all = fixture_bars();
  if (all.size() < count) {
    state.SkipWithError("the candle fixture is missing");
    return;
  }
  const std::vector<PineBar> bars(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
  const auto inputs = json::Value::object();
  for (auto _ : state) {
    auto out = host::run(typical_script(), bars, inputs, "BTCUSDT", 3'600'000);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}

void BM_TypicalScriptRun5000Bars(benchmark::State& state) { run_bars(state, 5000); }
BENCHMARK(BM_TypicalScriptRun5000Bars)->Unit(benchmark::kMillisecond);

void BM_TypicalScriptRun1000Bars(benchmark::State& state) { run_bars(state, 1000); }
BENCHMARK(BM_TypicalScriptRun1000Bars)->Unit(benchmark::kMillisecond);

// The engine's share of a Pine phase pass: the typical script over 5,000 bars already fetched for each of ten
// symbols in turn, one fresh engine each, in CPU time of the whole process (the engine runs on threads of its own).
void BM_PinePhaseTenSymbols5000Bars(benchmark::State& state) {
  const auto& bars = fixture_bars();
  if (bars.size() < 5000) {
    state.SkipWithError("the candle fixture is missing");
    return;
  }
  const auto inputs = json::Value::object();
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      auto out = host::run(typical_script(), bars, inputs, "SYM" + std::to_string(i) + "USDT", 3'600'000);
      if (!out) state.SkipWithError(out.error().message.c_str());
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_PinePhaseTenSymbols5000Bars)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TypicalScriptCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto out = runtime::compile(typical_script());
    if (!out.ok) state.SkipWithError("the compile failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TypicalScriptCompile)->Unit(benchmark::kMillisecond);

void BM_RunRequestWritten5000Bars(benchmark::State& state) {
  const auto inputs = json::Value::object();
  for (auto _ : state) {
    auto text = host::run_request_text(typical_script(), fixture_bars(), inputs, "BTCUSDT", 3'600'000);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RunRequestWritten5000Bars)->Unit(benchmark::kMillisecond);

// The engine's own heap, followed through its allocator hooks.
struct Heap {
  std::size_t live = 0;
  std::size_t peak = 0;
};

void note(Heap* h, void* p, std::ptrdiff_t sign) {
  if (!p) return;
  h->live += static_cast<std::size_t>(sign) * malloc_usable_size(p);
  h->peak = std::max(h->peak, h->live);
}

const JSMallocFunctions kCounting = {
    [](void* o, std::size_t n, std::size_t s) -> void* {
      void* p = std::calloc(n, s);
      note(static_cast<Heap*>(o), p, 1);
      return p;
    },
    [](void* o, std::size_t n) -> void* {
      void* p = std::malloc(n);
      note(static_cast<Heap*>(o), p, 1);
      return p;
    },
    [](void* o, void* p) {
      if (!p) return;
      static_cast<Heap*>(o)->live -= malloc_usable_size(p);
      std::free(p);
    },
    [](void* o, void* p, std::size_t n) -> void* {
      auto* h = static_cast<Heap*>(o);
      if (p) h->live -= malloc_usable_size(p);
      void* q = std::realloc(p, n);
      if (q) note(h, q, 1);
      else if (p) h->live += malloc_usable_size(p);
      return q;
    },
    [](const void* p) -> std::size_t { return malloc_usable_size(const_cast<void*>(p)); },
};

// The same script and request as the host's run, in an engine whose allocator counts.
void BM_TypicalScriptRun5000BarsPeakHeap(benchmark::State& state) {
  const std::string request =
      host::run_request_text(typical_script(), fixture_bars(), json::Value::object(), "BTCUSDT", 3'600'000);
  const auto bytecode = engine_bytecode();
  Heap heap;
  for (auto _ : state) {
    heap = Heap{};
    JSRuntime* rt = JS_NewRuntime2(&kCounting, &heap);
    JS_SetMaxStackSize(rt, runtime::kMaxStackSize);
    JS_SetGCThreshold(rt, runtime::kGcThreshold);
    JSContext* ctx = JS_NewContext(rt);
    // The script as the host runs it: from its build-time bytecode.
    JSValue loaded = JS_ReadObject(ctx, bytecode.data(), bytecode.size(), JS_READ_OBJ_BYTECODE);
    JSValue done = JS_EvalFunction(ctx, loaded);
    JS_FreeValue(ctx, done);
    JSValue global = JS_GetGlobalObject(ctx);
    JSValue host = JS_GetPropertyStr(ctx, global, "PineHost");
    JSValue fn = JS_GetPropertyStr(ctx, host, "run");
    JSValue arg = JS_NewStringLen(ctx, request.data(), request.size());
    JSValue reply = JS_Call(ctx, fn, JS_UNDEFINED, 1, &arg);
    if (!JS_IsString(reply)) state.SkipWithError("the run failed");
    for (JSValue v : {reply, arg, fn, host, global}) JS_FreeValue(ctx, v);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(heap.peak) / (1 << 20);
}
BENCHMARK(BM_TypicalScriptRun5000BarsPeakHeap)->Unit(benchmark::kMillisecond);

}  // namespace
