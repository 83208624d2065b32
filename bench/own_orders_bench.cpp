// Recording a new own order into a book of 10,000 and 50,000 entries: the whole book is written as JSON and
// handed to the write-back on every new order (the store write itself is left out).
#include <benchmark/benchmark.h>

#include "exchange/own_orders.hpp"

namespace {

using velmora::exchange::OwnOrderKind;
using velmora::exchange::OwnOrders;

constexpr std::uint64_t kT0 = 1'700'000'000'000;

void BM_OwnOrdersRecord(benchmark::State& state) {
  const auto n = static_cast<std::int64_t>(state.range(0));
  OwnOrders reg;
  std::size_t bytes = 0;
  for (std::int64_t i = 0; i < n; ++i) reg.record(OwnOrderKind::Order, "BTCUSDT", 1'000'000 + i, kT0 + i);
  reg.load(std::nullopt, [&bytes](const std::string& text) {
    bytes = text.size();
    return true;
  });
  std::int64_t next = 1'000'000 + n;
  for (auto _ : state) {
    reg.record(OwnOrderKind::Order, "BTCUSDT", next, kT0 + static_cast<std::uint64_t>(next));
    ++next;
  }
  state.counters["book_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OwnOrdersRecord)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
