#include "bot/engine/tick.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/engine_world.hpp"

namespace velmora::bot::engine {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::string> calls;
  TickSteps steps(BtcRegime regime = BtcRegime::Break) {
    const auto step = [this](const char* name) { return [this, name](lib::App&) { calls.push_back(name); }; };
    return TickSteps{
        .refresh_market = [this, regime](lib::App&) {
          calls.push_back("refresh");
          return regime;
        },
        .reconcile_account = [this](lib::App&, const std::string& id, const std::vector<OpenPosition>& live) {
          calls.push_back("reconcile " + id + " " + std::to_string(live.size()));
        },
        .run_book = step("book"),
        .apply_daily_stop = step("dailyStop"),
        .strategy_tick = step("strategies"),
        .strategy_live_step = step("liveStrategies"),
        .pine_step = step("pine"),
        .enter_signals = [this](lib::App&, BtcRegime r) {
          calls.push_back("entries " + std::string(json::Codec<BtcRegime>::name(r)));
        },
    };
  }
};

TEST(Tick, StepsInOrderWithTheRegimeOfTheRefresh) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  Recorder r;
  tick(w.app, r.steps(BtcRegime::Break));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"refresh", "book", "dailyStop", "strategies", "liveStrategies",
                                               "pine", "entries break"}));
  EXPECT_EQ(w.bots().btc_regime(), BtcRegime::Break);
}

TEST(Tick, AThrowingStepEndsOnlyItself) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  Recorder r;
  TickSteps steps = r.steps();
  steps.run_book = [](lib::App&) { throw std::runtime_error("book"); };
  tick(w.app, steps);
  EXPECT_EQ(r.calls.back(), "entries break");
}

TEST(Reconcile, NothingLiveAsksNoExchangeAndKeepsTheTime) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  w.bots().push_position(fakes::open_position("p", BotKind::Futures, "BTCUSDT", false));
  BotConfig armed_spot = fakes::paper_config(BotKind::Spot);
  armed_spot.live = true;  // spot never trades live
  w.bots().put_config(armed_spot);
  Recorder r;
  tick(w.app, r.steps());
  EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), [](auto& c) { return c.starts_with("reconcile"); }), 0);
  EXPECT_EQ(tick_state(w.app).last_reconcile_ms.load(), 0u);
}

TEST(Reconcile, LivePositionsFirstEachExchangeOnceEvery60s) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  fakes::ScopedEnv sandbox("VELMORA_VENUE_SANDBOX", "1");
  for (const char* id : {"a", "b"}) {
    auto p = fakes::open_position(id, BotKind::Futures, std::string("X") + id, true);
    p.exchange_id = "bybit";
    w.bots().push_position(p);
  }
  w.bots().push_position(fakes::open_position("c", BotKind::Spot, "XC", false));
  BotConfig futures = fakes::paper_config(BotKind::Futures);
  futures.live = true;  // stopped, but configured to trade live
  w.bots().put_config(futures);
  BotConfig tv = fakes::paper_config(BotKind::TradingView, "bybit");
  tv.live = true;
  w.bots().put_config(tv);

  const auto reconciled = [](const Recorder& r) {
    std::vector<std::string> out;
    for (const auto& c : r.calls)
      if (c.starts_with("reconcile")) out.push_back(c);
    return out;
  };
  Recorder first;
  tick(w.app, first.steps());
  EXPECT_EQ(reconciled(first), (std::vector<std::string>{"reconcile bybit 2", "reconcile binance 2"}));
  EXPECT_EQ(tick_state(w.app).last_reconcile_ms.load(), fakes::kBotWorldNow);

  w.clock.advance(59'999);
  Recorder second;
  tick(w.app, second.steps());
  EXPECT_TRUE(reconciled(second).empty());

  w.clock.advance(1);
  Recorder third;
  tick(w.app, third.steps());
  EXPECT_EQ(reconciled(third).size(), 2u);
}

// The bot registry's loop running the real tick: a signal from the stream becomes a paper position.
TEST(EngineLoop, AStreamedSignalOpensAPaperPosition) {
  fakes::EngineWorld e;
  e.w.bots().set_engine_tick([](lib::App& app) { tick(app); });
  e.w.bots().set_engine_pause(20ms);
  e.start(BotKind::Futures);
  auto& signals = *e.w.app.state<signal::SignalManager>();
  signals.start_stream(e.w.app);
  ASSERT_TRUE(e.svc.wait_for_stream());
  e.svc.send_event("signal", fakes::signal_json("streamed", "BTCUSDT", fakes::kBotWorldNow - 30'000,
                                                fakes::kBotWorldNow + 3'600'000)
                                 .dump());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!e.w.bots().has_position("streamed", BotKind::Futures) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(e.w.bots().has_position("streamed", BotKind::Futures));
  const auto p = e.w.bots().positions().at(0);
  EXPECT_EQ(p.entry, 100);
  EXPECT_EQ(p.fr_at_open, 0.01);
  EXPECT_FALSE(p.live);
  EXPECT_EQ(e.w.bots().btc_regime(), BtcRegime::Normal);
  signals.stop();
}

}  // namespace
}  // namespace velmora::bot::engine
