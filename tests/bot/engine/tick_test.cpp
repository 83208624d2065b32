#include "bot/engine/tick.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/engine_world.hpp"
#include "store/positions.hpp"
#include "store/trades.hpp"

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


// A restart two days after the last look at a paper position: the bot registry restores it from the store,
// its engine loop runs the real tick, and the book pass's catch-up finds the stop in the candles of the gap.
TEST(EngineLoop, ARestartAfterTwoDaysClosesAtTheStopCandleOfTheGap) {
  constexpr std::uint64_t kMinute = 60'000;
  constexpr std::uint64_t kDay = 86'400'000;
  fakes::EngineWorld e;
  const std::uint64_t now = fakes::kBotWorldNow;
  const std::uint64_t start = (now - 2 * kDay) / kMinute * kMinute;
  OpenPosition p = fakes::open_position("manual-1699827200000-0000c0de", BotKind::Futures, "BTCUSDT", false);
  p.opened_at = start;
  p.last_seen_ms = start + 10 * kMinute;
  ASSERT_TRUE(store::positions::upsert_position(e.w.store(), p, 1));

  std::vector<fakes::MakerService::Candle> series;
  for (std::uint64_t i = 0; i < 2 * 1440; ++i) series.push_back({start + i * kMinute, 100, 101, 99, 100});
  series[1500] = {start + 1500 * kMinute, 99, 99.5, 93, 94};  // through the stop of 95
  series[1600] = {start + 1600 * kMinute, 100, 112, 99, 111};  // the target, later
  e.svc.serve_candles(series);

  e.w.bots().set_engine_tick([](lib::App& app) { tick(app); });
  e.w.bots().set_engine_pause(20ms);
  e.w.bots().resume(e.w.app);  // the price now is 100: only the candles know about the stop
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (e.w.bots().position_count() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(e.w.bots().position_count(), 0u);

  const auto trades = store::trades::list(e.w.store(), 10);
  ASSERT_TRUE(trades) << trades.error();
  ASSERT_EQ(trades->size(), 1u);
  EXPECT_EQ(trades->at(0).exit_reason, "sl");
  EXPECT_EQ(trades->at(0).exit, 95);
  EXPECT_EQ(trades->at(0).closed_at, start + 1500 * kMinute);
  EXPECT_TRUE(store::positions::load_all(e.w.store())->empty());
  // One window, from lastSeenMs to now.
  const auto asked = e.svc.server().requests("GET", fakes::MakerService::kCandlesHistory);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].query.find("start=" + std::string("2023-11-12T22%3A23%3A00Z")), std::string::npos) << asked[0].query;
}

}  // namespace
}  // namespace velmora::bot::engine
