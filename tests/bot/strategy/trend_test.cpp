#include "bot/strategy/trend.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/binance_daily.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"

namespace velmora::bot::strategy::trend {
namespace {

TEST(StrategyBtcTrend, UnknownUntilARefreshThenTheCachedSideForADay) {
  auto& binance = fakes::ExchangePrices::shared().binance();
  binance.reset();
  fakes::TempDir dir;
  platform::ManualClock clock{1'800'000'000'000};
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
  EXPECT_EQ(btc_trend(app, clock.wall_ms()), Side::unknown);
  EXPECT_TRUE(binance.requests(fakes::FakeBinance::kSpot, "GET", "/api/v3/klines").empty());

  std::vector<double> closes(49, 100.0);
  closes.insert(closes.end(), {150.0, 90.0, 90.0, 1.0});  // down from the 52nd close; the last day still forms
  const std::uint64_t first = (clock.wall_ms() / fakes::kDayMs - 52) * fakes::kDayMs;
  binance.set_klines(fakes::FakeBinance::kSpot, "BTCUSDT", fakes::daily_rows(closes, first));
  refresh(app);
  EXPECT_EQ(btc_trend(app, clock.wall_ms()), Side::down);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kSpot, "GET", "/api/v3/klines").size(), 1u);

  // A failing refresh leaves the gate on the older side until it is a day old.
  binance.script(fakes::FakeBinance::kSpot, "GET", "/api/v3/klines", {fakes::FakeReply{.drop = true}});
  clock.advance(app::market_trend::kFreshMs);
  refresh(app);
  EXPECT_EQ(binance.requests(fakes::FakeBinance::kSpot, "GET", "/api/v3/klines").size(), 2u);
  EXPECT_EQ(btc_trend(app, clock.wall_ms()), Side::down);
  clock.advance(app::market_trend::kCachedSideMs - app::market_trend::kFreshMs + 1);
  EXPECT_EQ(btc_trend(app, clock.wall_ms()), Side::unknown);
  binance.reset();
}

}  // namespace
}  // namespace velmora::bot::strategy::trend
