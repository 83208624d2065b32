// The Pine bot trading on paper from the engine loop's real tick: candles from the fake Binance, the user's
// script in the real engine, prices from the fake price hosts, the real alert-trade entry, book and store;
// the clock is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bot/engine/tick.hpp"
#include "bot/trade_commands.hpp"
#include "bot/pinebot/commands.hpp"
#include "bot/pinebot/phase.hpp"
#include "fakes/binance.hpp"
#include "fakes/engine_world.hpp"
#include "json/text.hpp"
#include "pine/runtime.hpp"
#include "store/pine.hpp"

namespace velmora::bot::pinebot {
namespace {
using namespace std::chrono_literals;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kBoundary = 472'223 * kHour;  // the first bar boundary after the world's clock
constexpr std::uint64_t kFirstOpen = kBoundary - 2000 * kHour;

// The fake's bars close at 100, 100.5, 101 and 101.5 on the four bars ending at the boundaries from kBoundary.
constexpr const char* kSteps = R"(//@version=6
indicator("Steps")
alertcondition(close == 100 or close == 101, "Buy", "b")
alertcondition(close == 100.5, "Flat", "c")
alertcondition(close == 101.5, "Sell", "s")
)";

template <class F>
bool eventually(F&& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return done();
}

struct TradeLoop {
  fakes::EngineWorld e;
  fakes::FakeBinance& binance = fakes::ExchangePrices::shared().binance();
  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  std::string hash = pine::runtime::script_hash(kSteps);
  std::atomic<int> pine_steps{0};

  TradeLoop() {
    e.w.app.manage(manager);
    engine::TickSteps steps = engine::default_tick_steps();
    steps.pine_step = [this](lib::App& app) {
      phase::step_bar(app);
      ++pine_steps;
    };
    e.w.bots().set_engine_tick([steps](lib::App& app) { engine::tick(app, steps); });
    e.w.bots().set_engine_pause(20ms);
  }

  // The bar closing at kBoundary + n hours has closed 6 s ago; the price is that bar's close.
  void at_bar(std::uint64_t n) {
    const std::uint64_t close = kBoundary + n * kHour;
    binance.set_kline_series("BTCUSDT", "1h", {.first_open = kFirstOpen, .until_ms = close + 6'000});
    const double price = 100.0 + 0.5 * static_cast<double>(n);
    e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", price);
    e.prices.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", price);
    // Both clocks move by the hour, so the market's cached prices age too.
    if (e.w.clock.wall_ms() < close) e.w.clock.advance(close + 6'000 - e.w.clock.wall_ms());
    e.w.clock.set_wall(close + 6'000);
  }

  void start() {
    at_bar(0);
    BotConfig c = fakes::paper_config(BotKind::Pine);
    c.pine->name = "Steps";
    c.pine->max_size_usdt = 150;  // above the fake exchange's minimum order of 100 USDT
    c.pine->budget_usdt = 500;
    c.pine->script = kSteps;
    c.pine->script_hash = hash;
    c.pine->symbols = {"BTCUSDT"};
    c.pine->warmup_bars = 300;
    c.pine->triggers = {{"alert#0", PineAction::Buy}, {"alert#1", PineAction::Close}, {"alert#2", PineAction::Sell}};
    e.w.bots().put_config(c);
    ASSERT_TRUE(e.w.bots().start(e.w.app, BotKind::Pine));
  }

  std::optional<PineResult> row(std::uint64_t n) {
    const std::string key = action_key(hash, "BTCUSDT", kBoundary + n * kHour);
    const auto bodies = store::pine::recent_actions(e.w.store(), 50);
    if (!bodies) return std::nullopt;
    for (const auto& b : *bodies)
      if (auto r = json::read_text<PineResult>(b); r && r->key == key) return *r;
    return std::nullopt;
  }
  // The row of that bar once its action finished.
  PineResult finished(std::uint64_t n) {
    std::optional<PineResult> r;
    EXPECT_TRUE(eventually([&] {
      r = row(n);
      return r && r->outcome != "pineRunning";
    })) << "bar " << n << " " << json::write_text(manager->symbol_state("BTCUSDT")) << (r ? r->outcome : "no row");
    return r.value_or(PineResult{});
  }
  std::vector<engine::OpenPosition> pine_book() {
    std::vector<engine::OpenPosition> out;
    for (auto& p : e.w.bots().positions())
      if (p.bot_kind == BotKind::Pine) out.push_back(std::move(p));
    return out;
  }
  std::uint32_t counted() { return store::pine::count_since(e.w.store(), 0).value_or(0); }
};

TEST(PineTradeLoop, OpensClosesReopensAndFlipsOnceABar) {
  TradeLoop l;
  l.start();
  const PineResult opened = l.finished(0);
  EXPECT_EQ(opened.outcome, "opened");
  EXPECT_EQ(opened.mode, "paper");
  ASSERT_TRUE(opened.position_id);
  EXPECT_EQ(*opened.position_id, bot::commands::alert_position_id(BotKind::Pine, opened.key));
  auto book = l.pine_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].signal_id, opened.position_id);
  EXPECT_EQ(book[0].direction, Direction::Long);
  EXPECT_EQ(l.counted(), 1u);

  // Later ticks of the bar, and the phase's memory lost as in a restart: the stored claim holds.
  l.manager->with_state([](PineManager::State& s) { s.handled.clear(); });
  const int steps = l.pine_steps;
  ASSERT_TRUE(eventually([&] { return l.pine_steps >= steps + 5; }));
  EXPECT_EQ(l.row(0), opened);
  EXPECT_EQ(l.pine_book().size(), 1u);
  EXPECT_EQ(l.counted(), 1u);

  l.at_bar(1);
  const PineResult closed = l.finished(1);
  EXPECT_EQ(closed.outcome, "closed");
  EXPECT_EQ(closed.position_id, opened.position_id);
  EXPECT_TRUE(l.pine_book().empty());
  EXPECT_EQ(l.counted(), 1u);

  l.at_bar(2);
  const PineResult reopened = l.finished(2);
  EXPECT_EQ(reopened.outcome, "opened");
  l.at_bar(3);
  const PineResult flipped = l.finished(3);
  EXPECT_EQ(flipped.outcome, "flipped");
  EXPECT_EQ(flipped.side, Direction::Short);
  book = l.pine_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].direction, Direction::Short);
  EXPECT_EQ(book[0].signal_id, flipped.position_id);
  EXPECT_EQ(l.counted(), 3u);
}

}  // namespace
}  // namespace velmora::bot::pinebot
