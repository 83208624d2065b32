// One risk view computation over 50 priced positions with every beta cached: collection, both books under the
// four BTC moves, the checks and the snapshot, without a request.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "riskview/manager.hpp"
#include "riskview/snapshot.hpp"

namespace {
using namespace velmora;

constexpr std::uint64_t kNow = 1'765'929'600'000;

struct Fixture {
  platform::ManualClock clock{kNow};
  std::unique_ptr<lib::App> app = std::make_unique<lib::App>(lib::AppOptions{.clock = &clock});

  Fixture() {
    app->manage(std::make_shared<bot::BotManager>(&clock));
    app->manage(std::make_shared<risk::RiskManager>());
    app->manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = "http://127.0.0.1:9", .store = std::make_shared<platform::MemoryCredentialStore>()}));
    auto view = std::make_shared<riskview::RiskViewManager>(riskview::RiskViewManager::Options{.clock = &clock});
    app->manage(view);
    auto bots = app->state<bot::BotManager>();
    for (int i = 0; i < 50; ++i) {
      bot::engine::OpenPosition p;
      p.signal_id = "sig-" + std::to_string(i);
      p.bot_kind = i % 5 == 0 ? bot::BotKind::Pump : bot::BotKind::Futures;
      p.symbol = "C" + std::to_string(i) + "USDT";
      p.direction = i % 3 == 0 ? bot::Direction::Short : bot::Direction::Long;
      p.entry = 100;
      p.tp = i % 3 == 0 ? 80 : 120;
      p.sl = i % 3 == 0 ? 110 : 90;
      p.leverage = 5;
      p.capital = 20 + i;
      p.notional_usdt = 5 * p.capital;
      p.live = i % 4 == 0;
      (void)bots->add_position_unless_held(p);
      bots->set_mark(p.signal_id, p.bot_kind, 99 + i % 3, kNow);
      view->store_beta({riskview::MarketKind::Futures, p.symbol},
                       riskview::BetaInfo{0.5 + 0.05 * i, 0.5 + 0.05 * i, 0.6, 719, false}, kNow);
    }
  }
};

void BM_RiskViewSnapshot(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto snap = riskview::compute_snapshot(*f.app, true);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_RiskViewSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
