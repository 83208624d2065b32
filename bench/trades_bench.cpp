// The trade history at 100,000 trades (a tenth of them recalculated): the statistics reads (also at 100 trades, and
// right after a trade is recorded), the trades CSV text, the quick statistics and the indexed daily-stop sum that
// replaces them on the engine tick.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "store/trades.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmora;

constexpr int kTrades = 100'000;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kToday = 19'800 * kDay;

// One database per size: trades spread over 200 days, a few hundred of 100,000 closed today.
struct Fixture {
  fs::path dir;
  std::unique_ptr<store::StoreManager> store;
  platform::ManualClock clock{kToday + 12 * 3'600'000};

  explicit Fixture(int trades) {
    char tmpl[] = "/tmp/velmora-trades-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    store = std::make_unique<store::StoreManager>(dir);
    if (!store::ensure_open(*store)) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open((dir / "velm.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, "
                       "pnl_pct, pnl_quote, exit_reason, fr_at_open, opened_at, closed_at, live, veto_reason_text) "
                       "VALUES (?1, ?2, 'BTCUSDT', 'long', 64123.5, 64500.25, 5, 100, ?3, ?4, ?5, 0.0001, ?6, ?7, ?8, "
                       "?9)",
                       -1, &ins, nullptr);
    const char* kinds[] = {"futures", "spot", "pump", "tradingview", "pine"};
    const char* reasons[] = {"tp", "sl", "breakeven", "horizon"};
    for (int i = 0; i < trades; ++i) {
      const std::string sig = "sig-" + std::to_string(i);
      const std::uint64_t closed =
          kToday + 12 * 3'600'000 - 200 * kDay + static_cast<std::uint64_t>(i) * (200 * kDay / trades);
      const double pnl = ((i * 7919) % 2000 - 950) / 100.0;
      sqlite3_bind_text(ins, 1, sig.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, kinds[i % 5], -1, SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, pnl / 2);
      sqlite3_bind_double(ins, 4, pnl);
      sqlite3_bind_text(ins, 5, reasons[i % 4], -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 6, static_cast<sqlite3_int64>(closed - 3'600'000));
      sqlite3_bind_int64(ins, 7, static_cast<sqlite3_int64>(closed));
      sqlite3_bind_int(ins, 8, i % 10 == 0);
      if (i % 50 == 0) sqlite3_bind_text(ins, 9, "funding, high", -1, SQLITE_STATIC);
      else sqlite3_bind_null(ins, 9);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db,
                 "INSERT INTO trade_recalcs (trade_id, status, exit, exit_reason, closed_at, pnl_pct, pnl_quote, "
                 "checked_at) SELECT id, 'recalculated', exit, 'sl', closed_at, -1, -2, 1 FROM trades "
                 "WHERE id % 10 = 1",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture(int trades = kTrades) {
  static std::map<int, Fixture> by_size;
  return by_size.try_emplace(trades, trades).first->second;
}

// Runs one store read per iteration; a failed read ends the benchmark with its code.
template <class Read>
void run_reads(benchmark::State& state, Read read, int trades = kTrades) {
  auto& f = fixture(trades);
  for (auto _ : state) {
    auto r = read(f);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The front end's polls: the same read again and again with no trade recorded in between.
void BM_TradesStats(benchmark::State& state) {
  run_reads(
      state, [](Fixture& f) { return store::trades::stats(*f.store, f.clock, std::nullopt); },
      static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TradesStats)->Arg(100)->Arg(kTrades)->Unit(benchmark::kMicrosecond);

void BM_TradesStatsByBot(benchmark::State& state) {
  run_reads(
      state, [](Fixture& f) { return store::trades::stats_by_bot(*f.store, f.clock, std::nullopt); },
      static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TradesStatsByBot)->Arg(100)->Arg(kTrades)->Unit(benchmark::kMicrosecond);

// The first statistics read after a trade is recorded (the recording itself included).
void BM_TradesStatsAfterRecord(benchmark::State& state) {
  auto& f = fixture();
  store::TradeRecord t;
  t.signal_id = "sig-after";
  t.bot_kind = "futures";
  t.symbol = "BTCUSDT";
  t.exit_reason = "tp";
  t.opened_at = kToday;
  t.closed_at = kToday + 1;
  for (auto _ : state) {
    if (!store::trades::record_close(*f.store, t, t.signal_id, t.bot_kind)) state.SkipWithError("record failed");
    auto r = store::trades::stats(*f.store, f.clock, std::nullopt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TradesStatsAfterRecord)->Unit(benchmark::kMillisecond);

void BM_TradesExportCsv(benchmark::State& state) {
  std::size_t bytes = 0;
  run_reads(state, [&](Fixture& f) {
    auto text = store::trades::export_csv(*f.store);
    if (text) bytes = text->size();
    return text;
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TradesExportCsv)->Unit(benchmark::kMillisecond);

void BM_QuickStatsPaper(benchmark::State& state) {
  run_reads(state, [](Fixture& f) { return store::trades::quick_stats(*f.store, f.clock, false); });
}
BENCHMARK(BM_QuickStatsPaper)->Unit(benchmark::kMillisecond);

void BM_DailyStopSumPaper(benchmark::State& state) {
  run_reads(state, [](Fixture& f) { return store::trades::today_pnl_quote(*f.store, f.clock, false); });
}
BENCHMARK(BM_DailyStopSumPaper)->Unit(benchmark::kMicrosecond);

}  // namespace
