#include "bot/pinebot/phase.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "bot/pinebot/commands.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/meta_away.hpp"
#include "pine/runtime.hpp"

namespace velmora::bot::pinebot::phase {
namespace {
using fakes::BotWorld;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kTen = 472'222 * kHour;  // a bar boundary ("10:00")

// A world with the Pine bot's manager, and a phase whose candles, runs, compiles and notices are the test's.
struct PhaseWorld {
  fakes::TempDir dir;
  BotWorld w{dir.path(), BotWorld::roomy()};
  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  PhaseIo io = default_io();
  std::vector<std::string> requests;              // symbols whose candles were asked for
  std::set<std::string> failing;                  // symbols whose runs fail
  std::set<std::string> lagging;                  // symbols whose exchange lacks the newest closed candle
  std::map<std::string, std::uint64_t> slow_ms;   // candle requests that take this long
  std::vector<std::string> notices;
  std::vector<std::string> compiled;
  std::atomic<int> sweeps{0};

  PhaseWorld() {
    w.app.manage(manager);
    io.sweep = [this](lib::App&) { ++sweeps; };
    io.apply_action = [](lib::App&, const BarAction&) {};
    io.bars = [this](PineManager&, std::string_view symbol, PineTimeframe tf, std::uint32_t,
                     std::uint64_t closed_before) -> Result<std::vector<pine::PineBar>> {
      requests.emplace_back(symbol);
      if (auto it = slow_ms.find(std::string(symbol)); it != slow_ms.end()) w.clock.advance(it->second);
      const std::uint64_t length = bar_ms(tf);
      std::uint64_t last = closed_before - closed_before % length - length;
      if (lagging.contains(std::string(symbol))) last -= length;
      std::vector<pine::PineBar> bars;
      for (std::uint64_t i = 0; i < 300; ++i) bars.push_back({.t = last - (299 - i) * length, .c = 100});
      return bars;
    };
    io.run = [this](const PineSettings& s, const std::vector<pine::PineBar>& bars, std::uint64_t bar_close,
                    const std::string& symbol) -> BarRunOutcome {
      if (bars.back().t + bar_ms(s.timeframe) != bar_close) return BarMissing{};
      if (failing.contains(symbol)) return pine::PineErrorInfo{"runtime", "boom", 4, 2};
      return pine::RunOutcome{.fired = {"shape#0", "alert#0", "alert#1"}, .bars = bars.size(), .run_ms = 7};
    };
    io.compile = [this](const std::string& source) {
      compiled.push_back(source);
      pine::CompileOutcome o;
      o.triggers = {{.id = "alert#0", .title = "Go long"}, {.id = "shape#0", .title = "Mark"}};
      return o;
    };
    io.notify = [this](lib::App&, telegram::NoticeCategory c, std::string_view text, bool live) {
      EXPECT_EQ(c, telegram::NoticeCategory::bot_error);
      EXPECT_TRUE(live);
      notices.emplace_back(text);
    };
  }

  BotConfig start(std::vector<std::string> symbols, TradeMode mode = TradeMode::Paper,
                  std::string script = "//@version=6\nindicator(\"a\")") {
    BotConfig c = fakes::paper_config(BotKind::Pine);
    c.pine->name = "Mine";
    c.pine->symbols = std::move(symbols);
    c.pine->script = script;
    c.pine->script_hash = pine::runtime::script_hash(script);
    c.pine->triggers = {{"alert#0", PineAction::Buy}, {"shape#0", PineAction::Ignore}};
    c.mode = mode;
    c.live = mode == TradeMode::Live;
    w.bots().put_config(c);
    EXPECT_TRUE(w.bots().start(w.app, BotKind::Pine));
    return c;
  }
  void at(std::uint64_t wall) { w.clock.set_wall(wall); }
  void step() { step_bar(w.app, io); }
  PineSymbolRun run(const std::string& s) { return manager->symbol_state(s); }
};

TEST(PineBarPhase, TheBarRunsFiveSecondsAfterTheBoundaryOncePerSymbol) {
  PhaseWorld p;
  p.start({"BTCUSDT", "ETHUSDT"});
  p.at(kTen + 3'000);
  p.step();
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.sweeps, 1);

  p.at(kTen + 5'000);
  p.step();
  EXPECT_EQ(p.requests, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
  const PineSymbolRun r = p.run("ETHUSDT");
  EXPECT_EQ(r.last_run_at, kTen + 5'000);
  EXPECT_EQ(r.last_bar_time, kTen - kHour);
  EXPECT_EQ(r.bars_used, 300u);
  EXPECT_EQ(r.run_ms, 7u);
  // Only the mapped buy, sell and close triggers, titled from the one compile of the script.
  EXPECT_EQ(r.last_fired, (std::vector<FiredTrigger>{{"alert#0", "Go long", PineAction::Buy}}));
  EXPECT_EQ(p.compiled.size(), 1u);

  p.at(kTen + 9'000);
  p.step();
  EXPECT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.compiled.size(), 1u);
  EXPECT_EQ(p.sweeps, 3);
}

TEST(PineBarPhase, ASymbolReachedAfterItsStaleLimitIsSkippedUntilTheNextBar) {
  PhaseWorld p;
  p.start({"BTCUSDT"});
  p.at(kTen + 61'000);
  p.step();
  p.step();
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.run("BTCUSDT").last_note, "pineStale");
  p.at(kTen + kHour + 6'000);
  p.step();
  EXPECT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.run("BTCUSDT").last_bar_time, kTen);
}

TEST(PineBarPhase, AMissingCandleIsAskedForAgainOnEveryCallUntilItComes) {
  PhaseWorld p;
  p.start({"BTCUSDT"});
  p.lagging = {"BTCUSDT"};
  for (std::uint64_t s : {5, 9, 13}) {
    p.at(kTen + s * 1000);
    p.step();
  }
  EXPECT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.run("BTCUSDT").last_note, "pineBarMissing");
  EXPECT_EQ(p.run("BTCUSDT").last_run_at, std::nullopt);
  p.lagging.clear();
  p.at(kTen + 17'000);
  p.step();
  EXPECT_EQ(p.run("BTCUSDT").last_bar_time, kTen - kHour);
  EXPECT_EQ(p.run("BTCUSDT").last_note, std::nullopt);
}

TEST(PineBarPhase, ALiveBotHaltsAtItsThirdFailedRunAndTheCallGoesOn) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT", "CUSDT", "DUSDT"}, TradeMode::Live);
  p.failing = {"AUSDT", "BUSDT", "CUSDT"};
  p.at(kTen + 5'000);
  p.step();
  // The second failure falls within 600 s of the first notice.
  EXPECT_EQ(p.notices, (std::vector<std::string>{
                           "Pine bot run failed: AUSDT 1h (Mine) \u00b7 runtime: boom (line 4)",
                           "Pine bot stopped new entries after 3 failed runs in a row (Mine). Open positions keep "
                           "their stops.",
                       }));
  EXPECT_EQ(p.w.meta("pine.halted"), "pineHalted|3");
  EXPECT_FALSE(p.w.bots().running(BotKind::Pine));
  const auto skips = p.w.bots().recent_skips();
  ASSERT_FALSE(skips.empty());
  EXPECT_EQ(std::tie(skips.back().symbol, skips.back().reason, skips.back().detail),
            std::tuple("\u2014", "pineHalted", std::optional<std::string>("3")));
  EXPECT_EQ(p.run("CUSDT").last_error,
            (PineDiagnostic{"runtime", "boom", 4, 2, kTen - kHour, kTen + 5'000}));
  EXPECT_EQ(p.run("DUSDT").last_bar_time, kTen - kHour);  // still fetched and run
  EXPECT_EQ(p.manager->failed_in_a_row(), 0u);             // reset by the success after the halt

  const PineStatus s = status(p.w.app);
  EXPECT_EQ(s.halted, "pineHalted|3");
  EXPECT_FALSE(s.running);
}

TEST(PineBarPhase, AHaltThatCannotBeStoredIsNotedOnceAndStoredOnTheNextPass) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT", "CUSDT"}, TradeMode::Live);
  p.failing = {"AUSDT", "BUSDT", "CUSDT"};
  auto& store = *p.w.app.state<store::StoreManager>();
  ASSERT_TRUE(fakes::move_meta_away(store));
  p.at(kTen + 5'000);
  p.step();
  p.step();
  EXPECT_FALSE(p.w.bots().running(BotKind::Pine));
  EXPECT_EQ(status(p.w.app).halted, "pineHalted|3");
  const auto halt_notes = [&] {
    std::size_t n = 0;
    for (const auto& s : p.w.bots().recent_skips())
      n += s.reason == "storeWriteFailed" && s.detail && s.detail->starts_with("pine.halted: ");
    return n;
  };
  EXPECT_EQ(halt_notes(), 1u);

  ASSERT_TRUE(fakes::bring_meta_back(store));
  p.step();
  EXPECT_EQ(p.w.meta("pine.halted"), "pineHalted|3");
  EXPECT_EQ(halt_notes(), 1u);

  // Stored once, a later failure is noted again.
  ASSERT_TRUE(fakes::move_meta_away(store));
  write_halted(*p.manager, p.w.app, std::nullopt);
  EXPECT_EQ(halt_notes(), 2u);
  ASSERT_TRUE(fakes::bring_meta_back(store));
  p.step();
  EXPECT_EQ(p.w.meta("pine.halted"), "");
}

TEST(PineBarPhase, FailureNoticesAreSpacedByTenMinutes) {
  PhaseWorld p;
  p.start({"AUSDT"}, TradeMode::Live);
  p.failing = {"AUSDT"};
  p.at(kTen + 5'000);
  p.step();
  p.at(kTen + kHour + 5'000);  // another notice: the first is older than 600 s
  p.step();
  EXPECT_EQ(p.notices.size(), 2u);
  EXPECT_EQ(p.manager->failed_in_a_row(), 2u);
}

TEST(PineBarPhase, ACountThatPassedThreeOnPaperStillHaltsTheBotOnceLive) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT", "CUSDT", "DUSDT", "EUSDT"});
  p.failing = {"AUSDT", "BUSDT", "CUSDT", "DUSDT", "EUSDT"};
  p.at(kTen + 5'000);
  p.step();
  EXPECT_TRUE(p.notices.empty());
  EXPECT_EQ(p.w.meta("pine.halted"), "<none>");
  EXPECT_EQ(status(p.w.app).failed_in_a_row, 5u);

  p.w.bots().mark_stopped(p.w.app, BotKind::Pine);
  p.start({"AUSDT"}, TradeMode::Live);
  EXPECT_EQ(p.manager->failed_in_a_row(), 5u);  // a start without a halt keeps the count
  p.at(kTen + kHour + 5'000);
  p.step();
  EXPECT_EQ(p.w.meta("pine.halted"), "pineHalted|6");
  EXPECT_FALSE(p.w.bots().running(BotKind::Pine));
  ASSERT_EQ(p.notices.size(), 2u);
  EXPECT_EQ(p.notices[1],
            "Pine bot stopped new entries after 6 failed runs in a row (Mine). Open positions keep their stops.");
}

TEST(PineBarPhase, AHaltedBotDoesNothingUntilStartedAgain) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT", "CUSDT"}, TradeMode::Live);
  p.failing = {"AUSDT", "BUSDT", "CUSDT"};
  p.at(kTen + 5'000);
  p.step();
  ASSERT_EQ(p.w.meta("pine.halted"), "pineHalted|3");
  p.failing.clear();
  ASSERT_TRUE(p.w.bots().start(p.w.app, BotKind::Pine));
  EXPECT_EQ(p.w.meta("pine.halted"), "");
  EXPECT_EQ(status(p.w.app).halted, std::nullopt);
  EXPECT_EQ(p.manager->failed_in_a_row(), 0u);

  // The record alone keeps the phase still, also while the kind is in the running set.
  write_halted(*p.manager, p.w.app, "pineHalted|3");
  const std::size_t before = p.requests.size();
  p.at(kTen + kHour + 5'000);
  p.step();
  EXPECT_EQ(p.requests.size(), before);

  ASSERT_TRUE(p.w.bots().start(p.w.app, BotKind::Pine));
  p.step();
  EXPECT_EQ(p.run("AUSDT").last_bar_time, kTen);
  EXPECT_EQ(p.run("AUSDT").last_error, std::nullopt);
}

TEST(PineBarPhase, ANewScriptRunsTheBarAgainUnlessItIsStale) {
  PhaseWorld p;
  p.start({"BTCUSDT"});
  p.at(kTen + 5'000);
  p.step();
  ASSERT_EQ(p.requests.size(), 1u);

  p.start({"BTCUSDT"}, TradeMode::Paper, "//@version=6\nindicator(\"b\")");
  p.at(kTen + 20'000);
  p.step();
  EXPECT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.compiled.size(), 2u);

  p.start({"BTCUSDT"}, TradeMode::Paper, "//@version=6\nindicator(\"c\")");
  p.at(kTen + 20 * 60'000);
  p.step();
  EXPECT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.compiled.size(), 3u);
  EXPECT_EQ(p.run("BTCUSDT").last_note, "pineStale");
}

TEST(PineBarPhase, NoSymbolStartsAfterNineteenWholeSecondsOfTheCall) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT"});
  p.slow_ms = {{"AUSDT", 25'000}};
  p.at(kTen + 5'000);
  p.step();
  EXPECT_EQ(p.requests, (std::vector<std::string>{"AUSDT"}));
  p.step();  // 30 s after the close, within the stale limit
  EXPECT_EQ(p.requests, (std::vector<std::string>{"AUSDT", "BUSDT"}));
  EXPECT_EQ(p.run("BUSDT").last_bar_time, kTen - kHour);
}

TEST(PineBarPhase, ARunThatOverrunsOrDiesIsAFailedRun) {
  PhaseWorld p;
  p.start({"AUSDT", "BUSDT"});
  std::promise<void> gate;
  auto released = gate.get_future().share();
  // Long enough for a run that fails at once on a loaded machine; the held one overruns it whatever the load.
  p.io.run_timeout = std::chrono::seconds(3);
  p.io.run = [released](const PineSettings&, const std::vector<pine::PineBar>&, std::uint64_t,
                        const std::string& symbol) -> BarRunOutcome {
    if (symbol == "AUSDT") released.wait();
    throw std::runtime_error("engine gone");
  };
  p.at(kTen + 5'000);
  p.step();
  gate.set_value();
  EXPECT_EQ(p.run("AUSDT").last_error, (PineDiagnostic{"timeout", "pineRunTimeout", 0, 0, kTen - kHour, kTen + 5'000}));
  EXPECT_EQ(p.run("BUSDT").last_error,
            (PineDiagnostic{"runtime", "pineRunAborted", 0, 0, kTen - kHour, kTen + 5'000}));
  EXPECT_EQ(p.manager->failed_in_a_row(), 2u);
}

TEST(PineBarPhase, NothingAfterTheSweepWhileStoppedTrippedOrBusy) {
  PhaseWorld p;
  p.start({"AUSDT"});
  p.at(kTen + 5'000);
  p.w.bots().set_tripped_day(kTen - kTen % 86'400'000);
  p.step();
  EXPECT_EQ(p.sweeps, 1);
  p.w.bots().set_tripped_day(0);
  p.w.bots().mark_stopped(p.w.app, BotKind::Pine);
  p.step();
  EXPECT_EQ(p.sweeps, 2);
  EXPECT_TRUE(p.requests.empty());

  ASSERT_TRUE(p.w.bots().start(p.w.app, BotKind::Pine));
  {
    const auto held = p.manager->try_run_lock();
    p.step();
  }
  EXPECT_EQ(p.sweeps, 2);
  EXPECT_TRUE(p.requests.empty());
}

TEST(PineBarPhase, TheRunStepRefusesBarsThatDoNotEndWithTheExpectedOne) {
  PineSettings s;
  s.script = "not even a script";
  const std::vector<pine::PineBar> bars{{.t = kTen - 2 * kHour, .c = 1}};
  EXPECT_TRUE(std::holds_alternative<BarMissing>(run_for_bar(s, {}, kTen, "BTCUSDT")));
  EXPECT_TRUE(std::holds_alternative<BarMissing>(run_for_bar(s, bars, kTen, "BTCUSDT")));
  EXPECT_TRUE(std::holds_alternative<pine::PineErrorInfo>(run_for_bar(s, bars, kTen - kHour, "BTCUSDT")));
}

TEST(PineActionsMapping, KeepsBuySellAndCloseInFiredOrder) {
  const std::map<std::string, PineAction> table{{"alert#0", PineAction::Buy},
                                                {"alert#1", PineAction::Ignore},
                                                {"shape#0", PineAction::Close},
                                                {"shape#1", PineAction::Sell}};
  const auto r = act::map_triggers(table, {"shape#0", "alert#1", "alert#9", "alert#0", "shape#0"});
  using Pairs = std::vector<std::pair<std::string, PineAction>>;
  EXPECT_EQ(r.pairs,
            (Pairs{{"shape#0", PineAction::Close}, {"alert#0", PineAction::Buy}, {"shape#0", PineAction::Close}}));
  EXPECT_TRUE(r.any_buy && r.any_close && !r.any_sell);
  EXPECT_FALSE(act::map_triggers(table, {"alert#1", "x"}).any());
}

}  // namespace
}  // namespace velmora::bot::pinebot::phase
