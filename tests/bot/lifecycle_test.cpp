// The running set and its stored form, the daily stop, the engine loop and the resume.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "bot/engine_loops.hpp"
#include "bot/manager.hpp"
#include "fakes/bot_world.hpp"
#include "util/clock.hpp"

namespace velmora::bot {
namespace {

using namespace std::chrono_literals;
using fakes::BotWorld;
using fakes::open_position;
using fakes::paper_config;
using Steady = std::chrono::steady_clock;

TEST(EngineLoop, ConcurrentStartsMakeOneLoop) {
  std::atomic<int> ticks{0};  // outlives the loop, which ends with the world
  fakes::TempDir dir;
  BotWorld w(dir.path());
  w.bots().set_engine_tick([&](lib::App&) { ++ticks; });
  w.bots().set_engine_pause(1h);
  w.bots().put_config(paper_config(BotKind::Futures));
  w.bots().put_config(paper_config(BotKind::Spot));
  const std::size_t loops_before = engine_loops_started();
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] {
      if (i % 2) w.bots().ensure_engine(w.app);
      else (void)w.bots().start(w.app, i % 4 ? BotKind::Futures : BotKind::Spot);
    });
  callers.clear();
  EXPECT_EQ(engine_loops_started() - loops_before, 1u) << "the starts made more than one loop";
  while (ticks.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ticks.load(), 1);  // the one loop ticks once, then pauses for an hour
}

TEST(EngineLoop, WaitsThePauseAfterEachTicksEnd) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Steady::time_point, Steady::time_point>> spans;
  fakes::TempDir dir;
  BotWorld w(dir.path());
  w.bots().set_engine_pause(40ms);
  w.bots().set_engine_tick([&](lib::App&) {
    const auto start = Steady::now();
    std::this_thread::sleep_for(30ms);  // a slow tick does not eat into the pause
    std::lock_guard lk(mu);
    spans.emplace_back(start, Steady::now());
    cv.notify_all();
  });
  w.bots().ensure_engine(w.app);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return spans.size() >= 3; });
  const auto seen = spans;
  lk.unlock();
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first - seen[i - 1].second, 40ms);
}

TEST(RunningSet, OnlyPaperKindsAreStoredInKindOrder) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto& b = w.bots();
  auto pine = paper_config(BotKind::Pine);
  pine.pine->script = "strategy('x')";
  pine.pine->symbols = {"BTCUSDT"};
  pine.live = true;
  pine.mode = TradeMode::Live;
  b.put_config(pine);
  b.put_config(paper_config(BotKind::Futures));
  ASSERT_TRUE(b.start(w.app, BotKind::Pine));
  EXPECT_EQ(w.meta("running_kinds"), "");
  ASSERT_TRUE(b.start(w.app, BotKind::Futures));
  EXPECT_EQ(w.meta("running_kinds"), "futures");

  EXPECT_FALSE(b.stop_and_disarm(w.app, BotKind::Spot));
  EXPECT_TRUE(b.stop_and_disarm(w.app, BotKind::Pine));
  EXPECT_FALSE(b.config(BotKind::Pine)->live);
  EXPECT_EQ(b.config(BotKind::Pine)->mode, TradeMode::Live);

  b.trip_daily_stop(w.app);
  EXPECT_FALSE(b.any_running());
  EXPECT_EQ(w.meta("running_kinds"), "");
  EXPECT_EQ(std::stoull(w.meta("tripped_day")) % 86'400'000, 0u);
  EXPECT_TRUE(b.daily_stop_tripped());
}

TEST(Resume, LastWeeksTradesTheDailyStopAndTheEngine) {
  fakes::TempDir dir;
  {
    BotWorld w(dir.path());
    auto trade = [&](const std::string& id, std::uint64_t opened) {
      auto r = w.store().run([&](store::Connection& c) -> Status {
        auto st = c.prepare(
            "INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, pnl_pct, "
            "pnl_quote, exit_reason, opened_at, closed_at) VALUES (?1, 'futures', 'X', 'long', 1, 1, 1, 1, 0, 0, "
            "'tp', ?2, ?2)");
        if (!st || !st->bind_all(id, opened) || st->step() != store::Statement::Step::done) return fail("insert");
        return {};
      });
      ASSERT_TRUE(r);
    };
    trade("six-days", fakes::kBotWorldNow - 6 * 86'400'000ULL);
    trade("eight-days", fakes::kBotWorldNow - 8 * 86'400'000ULL);
    ASSERT_TRUE(store::meta::set(w.store(), "tripped_day", "+" + std::to_string(utc_day_start(fakes::kBotWorldNow))));
    ASSERT_TRUE(store::meta::set(w.store(), "running_kinds", "futures"));
    ASSERT_TRUE(store::meta::set(w.store(), "bot_config.futures", paper_config(BotKind::Futures).serialize()));
  }
  BotWorld w(dir.path());
  w.bots().resume(w.app);
  EXPECT_TRUE(w.bots().was_handled(BotKind::Futures, "six-days"));
  EXPECT_FALSE(w.bots().was_handled(BotKind::Futures, "eight-days"));
  EXPECT_TRUE(w.bots().daily_stop_tripped());
  EXPECT_EQ(w.bots().recent_skips().back().detail, "futures botDailyLossTripped");
  EXPECT_FALSE(w.bots().engine_started());  // no kind resumed and no position restored

  ASSERT_TRUE(store::meta::set(w.store(), "tripped_day", " 5"));
  ASSERT_TRUE(store::positions::upsert_position(w.store(), open_position("p", BotKind::Spot, "PUSDT", false), 1));
  BotWorld next(dir.path());
  next.bots().resume(next.app);
  EXPECT_EQ(next.bots().tripped_day(), 0u);
  EXPECT_TRUE(next.bots().running(BotKind::Futures));
  EXPECT_EQ(next.bots().positions().size(), 1u);
  EXPECT_TRUE(next.bots().was_handled(BotKind::Spot, "p"));
  EXPECT_TRUE(next.bots().engine_started());
}

}  // namespace
}  // namespace velmora::bot
