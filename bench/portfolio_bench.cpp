// One portfolio snapshot with 50 open positions, 50 strategy bots (25 in a cycle) and 100,000 stored trades:
// the quick statistics read of the store dominates.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bot/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"
#include "portfolio/snapshot.hpp"
#include "risk/risk.hpp"
#include "store/store.hpp"

namespace {
namespace fs = std::filesystem;
using namespace velmora;

constexpr int kTrades = 100'000;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 19'800 * kDay + 12 * 3'600'000;

void fill_trades(const fs::path& dir) {
  sqlite3* db = nullptr;
  sqlite3_open((dir / "velm.db").c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, "
                     "pnl_pct, pnl_quote, exit_reason, fr_at_open, opened_at, closed_at, live) "
                     "VALUES (?1, 'futures', 'BTCUSDT', 'long', 100, 101, 5, 100, 1, ?2, 'tp', 0, ?3, ?4, 0)",
                     -1, &ins, nullptr);
  for (int i = 0; i < kTrades; ++i) {
    const std::string sig = "sig-" + std::to_string(i);
    const std::uint64_t closed = kNow - 200 * kDay + static_cast<std::uint64_t>(i) * (200 * kDay / kTrades);
    sqlite3_bind_text(ins, 1, sig.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 2, ((i * 7919) % 2000 - 950) / 100.0);
    sqlite3_bind_int64(ins, 3, static_cast<sqlite3_int64>(closed - 3'600'000));
    sqlite3_bind_int64(ins, 4, static_cast<sqlite3_int64>(closed));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct Fixture {
  fs::path dir;
  platform::ManualClock clock{kNow};
  std::unique_ptr<lib::App> app;

  Fixture() {
    char tmpl[] = "/tmp/velmora-portfolio-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    app = std::make_unique<lib::App>(lib::AppOptions{.data_dir = dir, .clock = &clock});
    auto store = std::make_shared<store::StoreManager>(dir);
    if (!store::ensure_open(*store)) std::abort();
    fill_trades(dir);
    app->manage(store);
    auto bots = std::make_shared<bot::BotManager>(&clock);
    for (int i = 0; i < 50; ++i) {
      bot::engine::OpenPosition p;
      p.signal_id = "p" + std::to_string(i);
      p.symbol = "ETHUSDT";
      p.leverage = 5;
      p.capital = 100.0;
      bots->push_position(p);
      bots->push_recent("ETHUSDT", i % 3 ? "stale" : "funding");
    }
    app->manage(bots);
    auto strategies = std::make_shared<bot::strategy::StrategyManager>();
    for (int i = 0; i < 50; ++i) {
      bot::strategy::StrategyBot b;
      b.id = "sb_" + std::to_string(i);
      b.run_state = i % 2 ? bot::strategy::RunState::InCycle : bot::strategy::RunState::Armed;
      b.config.budget = 1000.0;
      if (i % 2) {
        bot::strategy::CycleState c;
        c.core.bot_id = b.id;
        c.core.open = true;
        bot::strategy::DcaState d;
        d.n = 150.0;
        c.engine = d;
        strategies->put_cycle(b, c, {});
      } else {
        strategies->upsert_bot(b);
      }
    }
    app->manage(strategies);
    app->manage(std::make_shared<risk::RiskManager>(risk::RiskLoad{}));
  }
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_PortfolioSnapshot(benchmark::State& state) {
  static Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(portfolio::snapshot(*f.app));
}
BENCHMARK(BM_PortfolioSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
