// The Pine bot on the bot registry's engine loop running the real tick: candles from the fake Binance, the
// user's script in the real engine, the real store; the clock is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bot/engine/tick.hpp"
#include "bot/pinebot/commands.hpp"
#include "bot/pinebot/phase.hpp"
#include "fakes/binance.hpp"
#include "fakes/engine_world.hpp"
#include "pine/runtime.hpp"

namespace velmora::bot::pinebot {
namespace {
using namespace std::chrono_literals;
using fakes::FakeBinance;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kBoundary = 472'223 * kHour;  // the first bar boundary after the world's clock

constexpr const char* kFiring = R"(//@version=6
indicator("Always long")
alertcondition(close > 0, "Go long", "every bar")
alertcondition(close < 0, "Never", "no bar")
)";
constexpr const char* kThrowing = R"(//@version=6
indicator("Broken")
step = bar_index * 0
total = 0.0
for i = 0 to 3 by step
    total += i
plot(total)
)";

template <class F>
bool eventually(F&& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return done();
}

struct LoopWorld {
  fakes::EngineWorld e;
  FakeBinance& binance = fakes::ExchangePrices::shared().binance();
  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  std::mutex mu;
  std::vector<std::string> notices;
  std::atomic<int> pine_steps{0};

  LoopWorld() {
    e.w.app.manage(manager);
    phase::PhaseIo io = phase::default_io();
    io.notify = [this](lib::App&, telegram::NoticeCategory, std::string_view text, bool) {
      std::lock_guard lk(mu);
      notices.emplace_back(text);
    };
    engine::TickSteps steps = engine::default_tick_steps();
    steps.pine_step = [this, io](lib::App& app) {
      phase::step_bar(app, io);
      ++pine_steps;
    };
    e.w.bots().set_engine_tick([steps](lib::App& app) { engine::tick(app, steps); });
    e.w.bots().set_engine_pause(20ms);
  }

  void start(const std::vector<std::string>& symbols, const char* script, TradeMode mode) {
    for (const auto& s : symbols)
      binance.set_kline_series(s, "1h", {.first_open = kBoundary - 2000 * kHour, .until_ms = kBoundary + 6'000});
    BotConfig c = fakes::paper_config(BotKind::Pine);
    c.pine->name = "Loop";
    c.pine->script = script;
    c.pine->script_hash = pine::runtime::script_hash(script);
    c.pine->symbols = symbols;
    c.pine->warmup_bars = 300;
    c.pine->triggers = {{"alert#0", PineAction::Buy}, {"alert#1", PineAction::Sell}};
    c.mode = mode;
    c.live = mode == TradeMode::Live;
    e.w.bots().put_config(c);
    e.w.clock.set_wall(kBoundary + 6'000);
    ASSERT_TRUE(e.w.bots().start(e.w.app, BotKind::Pine));
  }
  std::size_t requests(const std::string& symbol) {
    return binance.count_for_symbol("GET", "/fapi/v1/klines", symbol);
  }
};

TEST(PineEngineLoop, AClosedBarRunsTheScriptOnEachSymbolOnce) {
  LoopWorld l;
  l.start({"PLAUSDT", "PLBUSDT"}, kFiring, TradeMode::Paper);
  ASSERT_TRUE(eventually([&] { return l.manager->symbol_state("PLBUSDT").last_run_at.has_value(); }));
  for (const char* s : {"PLAUSDT", "PLBUSDT"}) {
    const PineSymbolRun r = l.manager->symbol_state(s);
    EXPECT_EQ(r.last_bar_time, kBoundary - kHour) << s;
    EXPECT_EQ(r.bars_used, 300u) << s;
    EXPECT_TRUE(r.run_ms.has_value()) << s;
    EXPECT_EQ(r.last_error, std::nullopt) << s;
    EXPECT_EQ(r.last_fired, (std::vector<FiredTrigger>{{"alert#0", "Go long", PineAction::Buy}})) << s;
  }
  // Later ticks of the same bar ask for nothing more.
  const int steps = l.pine_steps;
  ASSERT_TRUE(eventually([&] { return l.pine_steps >= steps + 3; }));
  EXPECT_EQ(l.requests("PLAUSDT"), 1u);
  EXPECT_EQ(l.requests("PLBUSDT"), 1u);
  const PineStatus s = status(l.e.w.app);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.symbols.at(0).bars_used, 300u);
  EXPECT_EQ(s.next_bar_close, kBoundary + kHour);
}

TEST(PineEngineLoop, AScriptFailingOnEveryBarHaltsALiveBotAtItsThirdFailure) {
  LoopWorld l;
  l.start({"PLCUSDT", "PLDUSDT", "PLEUSDT"}, kThrowing, TradeMode::Live);
  ASSERT_TRUE(eventually([&] { return !l.e.w.bots().running(BotKind::Pine); }));
  EXPECT_EQ(l.e.w.meta("pine.halted"), "pineHalted|3");
  const auto skips = l.e.w.bots().recent_skips();
  ASSERT_FALSE(skips.empty());
  EXPECT_EQ(skips.back().reason, "pineHalted");
  EXPECT_EQ(skips.back().detail, "3");
  const auto error = l.manager->symbol_state("PLEUSDT").last_error;
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, "runtime");
  std::lock_guard lk(l.mu);
  ASSERT_EQ(l.notices.size(), 2u);
  EXPECT_EQ(l.notices[0],
            "Pine bot run failed: PLCUSDT 1h (Loop) \u00b7 runtime: for loop step must not be 0 (line 5)");
  EXPECT_EQ(l.notices[1],
            "Pine bot stopped new entries after 3 failed runs in a row (Loop). Open positions keep their stops.");
  const PineStatus s = status(l.e.w.app);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.halted, "pineHalted|3");
  EXPECT_EQ(s.failed_in_a_row, 3u);
}

}  // namespace
}  // namespace velmora::bot::pinebot
