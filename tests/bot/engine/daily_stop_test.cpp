// The daily loss stop against the store's trades of today, the configured or the live balance, and the
// closes it makes.
#include "bot/engine/daily_stop.hpp"

#include <gtest/gtest.h>

#include "bot/engine/close.hpp"
#include "fakes/exit_world.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::ExitWorld;

risk::RiskLoad balanced(double balance, bool close_on_stop = true) {
  return {risk::RiskConfig{.level = risk::RiskLevel::Balanced, .balance = balance, .close_on_stop = close_on_stop},
          {}};
}

class DailyStopTest : public ::testing::Test {
 protected:
  void make(risk::RiskLoad risk) {
    w.emplace(dir.path(), std::move(risk));
    w->set_price("ETHUSDT", 104);
    ASSERT_EQ(w->app.state<risk::RiskManager>()->effective_daily_loss_pct(), 6.0);
  }

  // A closed trade of today worth the amount.
  void lost(double quote, bool live = false, std::string id = "t") {
    auto t = book::trade_from_position(fakes::open_position(id, BotKind::Futures, "XUSDT", live), 100, "sl",
                                       w->clock.wall_ms());
    t.pnl_quote = quote;
    t.live = live;
    ASSERT_TRUE(store::trades::record_close(w->store(), t, id, "futures"));
  }

  void open(bool live = false, std::string id = "p") {
    book::add_position(w->app, fakes::open_position(std::move(id), BotKind::Futures, "ETHUSDT", live));
  }

  bool tripped() { return w->bots().daily_stop_tripped(); }

  fakes::TempDir dir;
  std::optional<ExitWorld> w;
};

TEST_F(DailyStopTest, TodaysPaperLossAtTheLimitTripsAndClosesJustBelowItDoesNot) {
  make(balanced(1000));
  open();
  lost(-59.99);
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
  EXPECT_EQ(w->bots().position_count(), 1u);

  lost(-0.01, false, "t2");
  apply_daily_stop(w->app);
  EXPECT_TRUE(tripped());
  EXPECT_EQ(w->bots().tripped_day(), utc_day_start(w->clock.wall_ms()));
  EXPECT_EQ(w->bots().position_count(), 0u);
  const auto trades = w->trades();
  EXPECT_EQ(std::count_if(trades.begin(), trades.end(), [](const auto& t) { return t.exit_reason == "dailyStop"; }),
            1);
  EXPECT_EQ(w->meta("tripped_day"), std::to_string(utc_day_start(w->clock.wall_ms())));
}

TEST_F(DailyStopTest, YesterdaysLossesAndLiveTradesDoNotCountOnPaper) {
  make(balanced(1000));
  open();
  lost(-100);
  lost(-100, true, "live");
  w->clock.advance(86'400'000);
  lost(-50, false, "today");
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
}

TEST_F(DailyStopTest, ABalanceOfZeroNeverTrips) {
  make(balanced(0));
  open();
  lost(-1000);
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
}

TEST_F(DailyStopTest, NothingRunningAndNoPositionChecksNothing) {
  make(balanced(1000));
  lost(-1000);
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
}

TEST_F(DailyStopTest, TrippedTodayWithCloseOnStopClosesWhatIsLeftOnEveryTick) {
  make(balanced(1000));
  w->bots().set_tripped_day(utc_day_start(w->clock.wall_ms()));
  open(false, "a");
  apply_daily_stop(w->app);
  EXPECT_EQ(w->bots().position_count(), 0u);
  open(false, "b");
  apply_daily_stop(w->app);
  EXPECT_EQ(w->bots().position_count(), 0u);
  EXPECT_EQ(w->trades().size(), 2u);
}

TEST_F(DailyStopTest, TrippedTodayWithoutCloseOnStopLeavesThePositionsAndNextDayMeasuresAfresh) {
  make(balanced(1000, false));
  open();
  lost(-60);
  apply_daily_stop(w->app);
  EXPECT_TRUE(tripped());
  EXPECT_EQ(w->bots().position_count(), 1u);
  apply_daily_stop(w->app);
  EXPECT_EQ(w->bots().position_count(), 1u);

  w->clock.advance(86'400'000);
  EXPECT_FALSE(tripped());
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
}

TEST_F(DailyStopTest, LiveInUseMeasuresFromTheWalletBalanceBeforeTodaysLoss) {
  make(balanced(100'000));
  w->add_key("binance", vault::KeyPermission::TradeOnly);
  open(true);
  w->live->balance = 940.0;
  w->live->on_close = [](const OpenPosition& p, std::string_view reason, double price) -> Result<store::TradeRecord> {
    auto t = book::trade_from_position(p, price, reason, 1);
    t.live = true;
    return t;
  };
  lost(-60, true);
  apply_daily_stop(w->app);
  EXPECT_TRUE(tripped());
  EXPECT_EQ(w->live->calls(), (std::vector<std::string>{"balance:binance", "close:p:dailyStop"}));
}

TEST_F(DailyStopTest, WithoutALiveBalanceTheConfiguredOneIsTheBase) {
  make(balanced(100'000));
  open(true);  // no key in the vault
  w->live->balance = 940.0;
  lost(-60, true);
  apply_daily_stop(w->app);
  EXPECT_FALSE(tripped());
  EXPECT_EQ(w->bots().cached_balance(), std::nullopt);
}

TEST_F(DailyStopTest, TheLiveBalanceIsReusedForAMinute) {
  make(balanced(1000));
  w->add_key("bybit", vault::KeyPermission::TradeOnly);
  auto cfg = fakes::paper_config(BotKind::Futures, "bybit");
  w->bots().put_config(cfg);
  w->live->balance = 500.0;
  const std::uint64_t now = w->clock.wall_ms();
  w->bots().set_cached_balance(900.0, now - 59'999);
  EXPECT_EQ(live_balance(w->app, now), 900.0);
  EXPECT_TRUE(w->live->calls().empty());
  w->bots().set_cached_balance(900.0, now - 60'000);
  EXPECT_EQ(live_balance(w->app, now), 500.0);  // the futures bot's exchange, with no live position
  EXPECT_EQ(w->live->calls(), std::vector<std::string>{"balance:bybit"});
  EXPECT_EQ(w->bots().cached_balance(), std::make_pair(500.0, now));
}

}  // namespace
}  // namespace velmora::bot::engine
