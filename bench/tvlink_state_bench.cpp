// The link state's save and restore at its working size: 100 results, 100 seen alerts and 20 pending
// entries, serialised and written to "tvlink.state", then read back and parsed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "store/store.hpp"
#include "tvlink/manager.hpp"

namespace {

using namespace velmora;

tvlink::Stored full_state() {
  tvlink::Stored s;
  s.receive = s.execute = true;
  s.cursor = "1700000000123";
  for (int i = 0; i < 100; ++i) {
    tvlink::AlertResult r;
    r.event_id = std::to_string(1'700'000'000'000 + i);
    r.received_at = 1'700'000'000'000 + i;
    r.handled_at = 1'700'000'000'050 + i;
    r.action = "buy";
    r.symbol = "BTCUSDT";
    r.bot = "futures";
    r.outcome = i % 3 ? "opened" : "tvPriceMoved|0.60%";
    r.position_id = "manual-tv-0123456789abcdef01234567";
    r.bot_name = "TradingView";
    r.mode = "paper";
    r.requested_qty = r.filled_qty = 0.00123;
    r.avg_fill = 65'000.1;
    r.alert_price = 65'000.0;
    r.slippage_pct = 0.000153846;
    r.latency_ms = 420;
    r.strategy = "buy long";
    s.results.push_back(std::move(r));
    s.seen.push_back(tvlink::SeenAlert{"0123456789abcdef", "tag-" + std::to_string(i), 1'700'000'000'000 + static_cast<std::uint64_t>(i)});
  }
  for (int i = 0; i < 20; ++i) {
    tvlink::PendingEntry p;
    p.event_id = std::to_string(i);
    p.planned.signal_id = "manual-tv-0123456789abcdef0123456" + std::to_string(i % 10);
    p.planned.bot_kind = bot::BotKind::TradingView;
    p.planned.exchange_id = "binance";
    p.planned.symbol = "ETHUSDT";
    p.planned.entry = 3'000.5;
    p.planned.tp = 3'100;
    p.planned.sl = 2'950;
    p.planned.qty = 0.05;
    p.tp = {bot::LevelKind::Pct, 3};
    p.sl = {bot::LevelKind::Price, 2'950};
    p.sent_at = 1'700'000'000'000;
    p.received_at = 1'700'000'000'000;
    s.pending.push_back(std::move(p));
  }
  s.opens = tvlink::Opens{1'699'920'000'000, 7};
  return s;
}

struct StoreOnDisk {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tvlink-bench-" + std::to_string(::getpid()));
  store::StoreManager store{dir};
  StoreOnDisk() { std::filesystem::create_directories(dir); }
  ~StoreOnDisk() { std::filesystem::remove_all(dir); }
};

void BM_SaveLinkState(benchmark::State& state) {
  StoreOnDisk d;
  const tvlink::Stored s = full_state();
  for (auto _ : state)
    if (!tvlink::TvManager::persist_state(d.store, s)) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveLinkState)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RestoreLinkState(benchmark::State& state) {
  StoreOnDisk d;
  if (!tvlink::TvManager::persist_state(d.store, full_state())) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto r = tvlink::TvManager::restore_state(d.store);
    if (r.unreadable || r.stored.results.size() != 100) state.SkipWithError("restore failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RestoreLinkState)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
