// Reading the exchange replies: the full spot exchange information into the symbol list (time and peak heap
// of one read, the document built once) and candle pages of 500 rows (rows per second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/klines.hpp"
#include "fakes/binance.hpp"
#include "json/codec.hpp"
#include "heap_counter.hpp"

using velmora::bench::g_live;
using velmora::bench::g_peak;

namespace {

using velmora::fakes::FakeBinance;
namespace ex = velmora::exchange::providers;

// About 3000 spot pairs, as the spot exchange lists today.
const std::string& spot_document() {
  static const std::string doc = FakeBinance::generated_exchange_info(3000, false);
  return doc;
}

void BM_SpotSymbolList(benchmark::State& state) {
  const std::string& doc = spot_document();
  std::size_t peak = 0, kept = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto list = ex::binance_symbols::tradable_symbols(doc, false);
    kept = list ? list->size() : 0;
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(list);
  }
  state.counters["document_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["symbols_kept"] = static_cast<double>(kept);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SpotSymbolList)->Unit(benchmark::kMillisecond);

void BM_ParseKlines500(benchmark::State& state) {
  velmora::json::Value page = velmora::json::Value::array();
  for (std::uint64_t i = 0; i < 500; ++i) {
    const std::uint64_t open = 1'700'000'000'000 + i * 60'000;
    page.push_back({open, "50000.10", "50010.00", "49990.00", "50005.50", "12.345", open + 59'999, "617000.0", 120,
                    "6.1", "305000.0", "0"});
  }
  for (auto _ : state) {
    auto rows = ex::klines::parse_klines(page, 1'800'000'000'000);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 500));
}
BENCHMARK(BM_ParseKlines500)->Unit(benchmark::kMicrosecond);

}  // namespace
