#include "bot/engine/manual_take.hpp"

#include <gtest/gtest.h>

#include "fakes/engine_world.hpp"
#include "fakes/error_of.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::error_of;
using fakes::kBotWorldNow;

class ManualTake : public ::testing::Test {
 protected:
  ManualTake() {
    bots().set_btc_regime(BtcRegime::Normal);
    BotConfig c = fakes::paper_config(BotKind::Futures);
    c.sizing = SizingMode::Fixed;
    bots().put_config(c);
  }
  BotManager& bots() { return e.w.bots(); }
  BotConfig config() { return *bots().config(BotKind::Futures); }
  std::string take(std::string_view id, BotKind kind = BotKind::Futures) {
    auto t = manual::take_signal(e.w.app, kind, id);
    return t ? "ok" : t.error();
  }
  void add_short(const std::string& id) {
    auto j = fakes::signal_json(id, "BTCUSDT", kBotWorldNow - 60'000, kBotWorldNow + 3'600'000);
    j["direction"] = "short";
    j["sl"] = 105.0;
    j["tp"] = {95.0};
    e.add_written_signal(j);
  }

  fakes::EngineWorld e;
};

TEST_F(ManualTake, KeepsTheFundingRateDepthAndHorizonAndStoresNothing) {
  const signal::Signal s = e.add_signal("t1");
  auto t = manual::take_signal(e.w.app, BotKind::Futures, "t1");
  ASSERT_TRUE(t) << t.error();
  const OpenPosition& p = t->position;
  EXPECT_TRUE(p.manual);
  EXPECT_EQ(p.entry, 100);
  EXPECT_EQ(p.notional_usdt, 30);
  EXPECT_EQ(p.fr_at_open, 0.01);
  EXPECT_TRUE(p.ld_at_open.has_value());
  EXPECT_NE(p.horizon_ms, 0u);  // unlike a user trade
  EXPECT_EQ(t->planned_tp, 105);
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "t1"));
}

TEST_F(ManualTake, RefusalsInTheirOrder) {
  e.add_signal("t1");
  // Armed or live-mode bots refuse before the signal is even looked for.
  BotConfig armed = config();
  armed.live = true;
  bots().put_config(armed);
  EXPECT_EQ(take("nowhere"), "manualTakePaperOnly");
  BotConfig live_mode = config();
  live_mode.live = false;
  live_mode.mode = TradeMode::Live;
  bots().put_config(live_mode);
  EXPECT_EQ(take("nowhere"), "manualTakePaperOnly");
  live_mode.mode = TradeMode::Paper;
  bots().put_config(live_mode);

  EXPECT_EQ(take("t1", BotKind::Spot), "botNotConfigured");
  EXPECT_EQ(take("T1"), "signalNotFound");  // ids match byte for byte
  bots().set_tripped_day(utc_day_start(kBotWorldNow));
  EXPECT_EQ(take("nowhere"), "botDailyLossTripped");
  bots().set_tripped_day(0);

  OpenPosition held = fakes::open_position("other", BotKind::Futures, "btcusdt", false);
  bots().push_position(held);
  EXPECT_EQ(take("t1"), "marketHeld");
}

TEST_F(ManualTake, TheBtcRegimeGuards) {
  e.add_signal("long");
  add_short("short");
  bots().set_btc_regime(BtcRegime::Unknown);
  EXPECT_EQ(take("long"), "btcGuardUnknown");
  EXPECT_EQ(take("short"), "btcGuardUnknown");
  bots().set_btc_regime(BtcRegime::Break);
  EXPECT_EQ(take("long"), "btcBreakGuard");
  EXPECT_EQ(take("short"), "ok");
}

TEST_F(ManualTake, AgeAndFiltersDoNotApplyButTheKindsSideDoes) {
  auto old = fakes::signal_json("old", "BTCUSDT", kBotWorldNow - 10 * 3'600'000, kBotWorldNow + 3'600'000);
  e.add_written_signal(old);
  EXPECT_EQ(take("old"), "ok");  // ten hours past the bot's age limit of four

  // An expired signal has left the recent list already.
  auto gone = fakes::signal_json("gone", "BTCUSDT", kBotWorldNow - 7'200'000, kBotWorldNow - 1);
  e.add_written_signal(gone);
  EXPECT_EQ(take("gone"), "signalNotFound");

  add_short("short");
  BotConfig spot = fakes::paper_config(BotKind::Spot);
  bots().put_config(spot);
  EXPECT_EQ(take("short", BotKind::Spot), "spotLongOnly");
}

TEST_F(ManualTake, PricesThatPassedTheStopOrTarget) {
  e.add_signal("t1");
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 94);
  EXPECT_EQ(take("t1"), "stopPassed");
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 106);
  e.w.clock.advance(6'000);  // past the exchange's price cache
  EXPECT_EQ(take("t1"), "targetPassedBeforeEntry|tp1");
}

TEST_F(ManualTake, CustomTargetFromTheFillAndPlannedFromThePublishedEntry) {
  BotConfig c = config();
  c.take_profit = {TakeProfitKind::Custom, 2.0};
  bots().put_config(c);
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 101);
  e.add_signal("t1");
  auto t = manual::take_signal(e.w.app, BotKind::Futures, "t1");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->position.entry, 101);
  EXPECT_NEAR(t->position.tp, 103.02, 1e-9);
  EXPECT_NEAR(t->planned_tp, 102, 1e-9);
}

}  // namespace
}  // namespace velmora::bot::engine
