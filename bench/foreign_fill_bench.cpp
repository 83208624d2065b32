// One pass of the foreign-fill watch over 1,000 new fills of 100 own orders on the fake Binance, through the
// real signed client: its wall time and the requests it sends (the first fill of each order costs an order
// lookup, every fill one trade lookup, the rest is settled by the own-order book).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/foreign_fill.hpp"
#include "exchange/foreign_fill.hpp"
#include "exchange/manager.hpp"
#include "fakes/binance.hpp"

namespace {

namespace ff = velmora::app::foreign_fill;
using velmora::fakes::FakeBinance;

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

FakeBinance& fake() {
  static FakeBinance* const f = [] {
    auto* b = new FakeBinance();  // outlives every client that reaches it
    ::setenv("VELMORA_TEST_ENDPOINTS", b->test_endpoints().c_str(), 1);
    return b;
  }();
  return *f;
}

void BM_ForeignFillPass1000OwnFills(benchmark::State& state) {
  FakeBinance& binance = fake();
  binance.reset();
  binance.add_hmac_key("bench-key", "bench-secret");
  binance.account().enable(1'000'000);
  binance.set_price(FakeBinance::kFutures, "BTCUSDT", 100.0);
  const std::uint64_t from = wall_ms();
  for (int i = 0; i < 100; ++i) {
    char client[40];
    std::snprintf(client, sizeof client, "vqbench%011d", i);
    binance.account().fill_by_hand("BTCUSDT", i % 2 ? "SELL" : "BUY", 0.01, client, 10);
  }
  velmora::vault::ExchangeCredential credential;
  credential.exchange_id = "binance";
  credential.api_key = velmora::platform::SecretString("bench-key");
  credential.api_secret = velmora::platform::SecretString("bench-secret");
  credential.permission = velmora::vault::KeyPermission::TradeOnly;

  std::size_t requests = 0;
  std::size_t alarms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velmora::exchange::ExchangeManager manager;
    ff::ForeignFillManager watch;
    ff::WatchState s;
    s.enabled = true;
    s.cursor.cursor_ms = from;
    watch.replace_state(s);
    ff::PassPorts ports;
    ports.credential = [&] { return std::optional(credential.clone()); };
    ports.now_ms = [] { return wall_ms(); };
    ports.get = [&](const velmora::vault::ExchangeCredential& c, std::string_view path, const std::string& query) {
      return velmora::exchange::foreign_fill::signed_get(manager.client(), FakeBinance::kFutures, path, query, c);
    };
    ports.book = &manager.own_orders();
    binance.server(FakeBinance::kFutures).clear_requests();
    state.ResumeTiming();
    ff::check_once(watch, ports);
    state.PauseTiming();
    requests = binance.server(FakeBinance::kFutures).requests().size();
    alarms = watch.state().alarms.size();
    state.ResumeTiming();
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["alarms"] = static_cast<double>(alarms);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_ForeignFillPass1000OwnFills)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
