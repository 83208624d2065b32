// The engine tick's live-strategy stage: 5 live DCA strategies on 5 symbols, each holding its real position in
// line with its paper cycle with its stop resting, against the fake Binance answering every request after
// 200 ms. The stage holds the strategy command lock across every exchange reply, so a strategy command sent
// meanwhile waits: the benchmark's time is the stage's wall time per tick, and "longest_wait_ms" the longest a
// strategy command sent 50 ms into a stage waited for its reply ("slowest_stage_ms" beside it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/strategy_live/step.hpp"
#include "fakes/exchange_prices.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "temp_folder.hpp"
#include "vault/manager.hpp"

namespace {

using namespace velmora;
namespace bs = bot::strategy;
namespace sl = bot::strategy_live;

constexpr std::size_t kStrategies = 5;
constexpr std::uint64_t kNow = 20'000ULL * 86'400'000 + 3'600'000;

std::string symbol_name(std::size_t i) { return "L" + std::to_string(i) + "USDT"; }

struct World {
  World() {
    binance.reset();
    backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = credentials});
    app().try_manage(std::make_shared<risk::RiskManager>());
    backend.dispatcher->ready();

    binance.add_hmac_key("key", "secret");
    binance.account().enable(10'000);
    std::vector<std::string> entries;
    const fakes::FakeBinance::Rules rules{.tick = "0.01", .min_notional = "5"};
    for (std::size_t i = 0; i < kStrategies; ++i) entries.push_back(fakes::FakeBinance::symbol_entry(symbol_name(i), rules));
    binance.set_futures_symbols(entries);

    auto& vault = *app().state<vault::VaultManager>();
    const auto path = dir.path() / "vault.velm";
    (void)vault.create(path, "password123");
    vault::ExchangeCredential c;
    c.exchange_id = "binance";
    c.label = "main";
    c.api_key = platform::SecretString("key");
    c.api_secret = platform::SecretString("secret");
    c.permission = vault::KeyPermission::TradeOnly;
    c.added_at = 1;
    (void)vault.add_credential(path, std::move(c));

    auto& manager = *app().state<bs::StrategyManager>();
    auto& live = *app().state<sl::StrategyLiveManager>();
    for (std::size_t i = 0; i < kStrategies; ++i) {
      const std::string symbol = symbol_name(i);
      binance.set_price(fakes::FakeBinance::kFutures, symbol, 100.0);
      binance.account().set_price(symbol, 100.0);
      bs::StrategyBot b;
      b.id = "sb_live" + std::to_string(i);
      b.config = bs::commands::default_config(false, "binance", symbol);
      b.config.budget = 100.0;
      b.created_at = 1;
      b.peak_equity = b.config.budget;
      b.run_state = bs::RunState::InCycle;
      manager.upsert_bot(b);
      bs::CycleState cycle;
      cycle.core.bot_id = b.id;
      cycle.core.seq = 1;
      cycle.core.open = true;
      cycle.core.budget = b.config.budget;
      cycle.core.leverage = 1.0;
      bs::DcaState d;
      d.s = 1.0;
      d.q = 0.5;
      d.sl = 95.0;
      cycle.engine = d;
      manager.put_cycle(b, cycle, {});
      live.put(b.id, sl::new_state(sl::empty_state(), symbol, "binance"));
    }
    // A stopped paper strategy for the commands that queue behind the stage.
    bs::StrategyBot other;
    other.id = "sb_paper";
    other.config = bs::commands::default_config(false, "binance", "BTCUSDT");
    other.created_at = 1;
    other.run_state = bs::RunState::Stopped;
    manager.upsert_bot(other);

    // The first stage opens every real position and places its stop; later ones find all in sync.
    sl::step_all(app());
    binance.set_latency(std::chrono::milliseconds(200));
  }
  ~World() { binance.set_latency(std::chrono::milliseconds(0)); }

  lib::App& app() { return *backend.app; }
  // Sends a strategy command and waits for its reply: the milliseconds it took.
  double command_ms() {
    std::promise<void> done;
    const auto sent = std::chrono::steady_clock::now();
    backend.dispatcher->dispatch(lib::Invocation{"strategy_stop", json::Value{{"id", "sb_paper"}}, false,
                                                 [&](lib::Reply) { done.set_value(); }});
    done.get_future().wait();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
  }

  fakes::FakeBinance& binance = fakes::ExchangePrices::shared().binance();
  bench::Folder dir;
  platform::ManualClock clock{kNow};
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  lib::Backend backend;
};

void BM_LiveStageFiveStrategiesAt200ms(benchmark::State& state) {
  World w;
  w.binance.server(fakes::FakeBinance::kFutures).clear_requests();
  double longest = 0.0;
  double slowest = 0.0;
  for (auto _ : state) {
    w.clock.advance(4000);
    double stage_ms = 0.0;
    std::thread stage([&] {
      const auto start = std::chrono::steady_clock::now();
      sl::step_all(w.app());
      stage_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    longest = std::max(longest, w.command_ms());
    stage.join();
    slowest = std::max(slowest, stage_ms);
  }
  state.counters["longest_wait_ms"] = longest;
  state.counters["slowest_stage_ms"] = slowest;
  state.counters["requests_per_stage"] =
      static_cast<double>(w.binance.server(fakes::FakeBinance::kFutures).requests().size()) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveStageFiveStrategiesAt200ms)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
