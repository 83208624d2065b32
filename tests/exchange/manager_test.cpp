/*
 * Checks how the exchange manager reads prices, judges an exchange's health and keeps the result
 * in its status cache. Prices are set on a fake shared between the tests, and the tests tell a
 * cached answer from a fresh one by counting the requests the fake received. Time moves by hand
 * through a manual clock, so cache ages are exact to the millisecond. A cached status is looked up
 * by the exchange id, a colon and the symbol.
 */
#include "exchange/manager.hpp"

#include <gtest/gtest.h>

#include "fakes/exchange_prices.hpp"
#include "json/text.hpp"

namespace velmora::exchange {
namespace {

using fakes::ExchangePrices;

class ExchangeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.clear_prices(); }
  // The fake outlives a single test, so callers compare this count with one taken earlier instead
  // of with a fixed number.
  std::size_t hits(const char* host) { return fx.server(host).requests().size(); }

  ExchangePrices& fx = ExchangePrices::shared();
  platform::ManualClock clock{0, 1'000'000};
  ExchangeManager m{clock, {.timeout = std::chrono::seconds(5)}};
};

TEST_F(ExchangeManagerTest, StatusIsCachedWhileAtMostFiveWholeSecondsOld) {
  fx.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
  fx.set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 101);
  const auto spot0 = hits(ExchangePrices::kBinanceSpot), fut0 = hits(ExchangePrices::kBinanceFutures);
  const auto first = m.fetch_status("binance", "BTCUSDT");
  EXPECT_EQ(first.spot_price, 100);
  EXPECT_EQ(first.futures_price, 101);
  EXPECT_TRUE(first.healthy);
  ASSERT_TRUE(first.latency_ms);

  fx.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 200);
  // Ages are cut to whole seconds: 5,999 ms counts as 5 and is still fresh, and the one
  // millisecond added below makes it 6, which is stale. The spot price was changed first, so a
  // refetch would show 200.
  clock.advance(5'999);
  EXPECT_EQ(m.fetch_status("binance", "BTCUSDT"), first);  // latency included
  EXPECT_EQ(m.cached_status("binance:BTCUSDT"), first);
  EXPECT_EQ(hits(ExchangePrices::kBinanceSpot), spot0 + 1);
  EXPECT_EQ(hits(ExchangePrices::kBinanceFutures), fut0 + 1);
  clock.advance(1);
  EXPECT_EQ(m.cached_status("binance:BTCUSDT"), std::nullopt);
  EXPECT_EQ(m.fetch_status("binance", "BTCUSDT").spot_price, 200);
  EXPECT_EQ(hits(ExchangePrices::kBinanceSpot), spot0 + 2);
}

TEST_F(ExchangeManagerTest, SpotOnlyAndFuturesOnlyExchanges) {
  fx.set_price(ExchangePrices::kCoinDcx, "BTCUSDT", 64000);
  const auto coindcx = m.fetch_status("coindcx", "BTCUSDT");
  EXPECT_EQ(coindcx.spot_price, 64000);
  EXPECT_EQ(coindcx.futures_price, std::nullopt);
  EXPECT_TRUE(coindcx.healthy);
  EXPECT_TRUE(coindcx.latency_ms);

  const auto deribit_down = m.fetch_status("deribit", "BTCUSDT");  // unknown instrument: 400
  EXPECT_FALSE(deribit_down.healthy);
  // A refusal is still an answer, so its latency is reported although the exchange counts as down.
  EXPECT_TRUE(deribit_down.latency_ms);
  fx.set_price(ExchangePrices::kDeribit, "ETH_USDC-PERPETUAL", 3000.5);
  const auto deribit = m.fetch_status("deribit", "ETHUSDT");
  EXPECT_EQ(deribit.futures_price, 3000.5);
  EXPECT_EQ(deribit.spot_price, std::nullopt);
  EXPECT_TRUE(deribit.healthy);
}

TEST_F(ExchangeManagerTest, HealthFollowsThePrimaryPrice) {
  fx.set_price(ExchangePrices::kBybit, "linear:ADAUSDT", 0.5);  // no spot price
  // bybit is judged by its spot price, so a futures price of 0.5 alone doesn't make it healthy.
  const auto h = m.fetch_status("bybit", "ADAUSDT");
  EXPECT_EQ(h.futures_price, 0.5);
  EXPECT_FALSE(h.healthy);
}

TEST_F(ExchangeManagerTest, AnUnknownExchangeIsCachedWithoutAnyRequest) {
  const auto before = hits(ExchangePrices::kBinanceSpot);
  // Ids are matched by case, so Binance is unknown here. Its default status is stored all the
  // same, which the cached read below tells apart from no entry.
  const auto h = m.fetch_status("Binance", "BTCUSDT");
  EXPECT_EQ(h, ExchangeHealth{});
  EXPECT_EQ(json::to_text(json::Codec<ExchangeHealth>::write(h)),
            R"({"healthy":false,"latencyMs":null,"spotPrice":null,"futuresPrice":null})");
  EXPECT_EQ(m.cached_status("Binance:BTCUSDT"), ExchangeHealth{});
  EXPECT_EQ(hits(ExchangePrices::kBinanceSpot), before);
}

TEST(ExchangeHealthJson, MembersInOrderAndNonFinitePricesAsNull) {
  // JSON has no infinity, so such a price is written as null, just like a missing one.
  const ExchangeHealth h{.spot_price = std::numeric_limits<double>::infinity(),
                         .futures_price = 1.5,
                         .latency_ms = 42,
                         .healthy = true};
  EXPECT_EQ(json::to_text(json::Codec<ExchangeHealth>::write(h)),
            R"({"healthy":true,"latencyMs":42,"spotPrice":null,"futuresPrice":1.5})");
}

}  // namespace
}  // namespace velmora::exchange

namespace velmora::exchange {
namespace {

TEST(ExchangeStatusCache, StaleEntriesGoWhenAnotherIsStored) {
  fakes::ExchangePrices::shared();
  platform::ManualClock clock{0, 1'000'000};
  ExchangeManager m{clock};
  for (int i = 0; i < 50; ++i) m.fetch_status("nowhere" + std::to_string(i), "BTCUSDT");
  EXPECT_EQ(m.status_cache_size(), 50u);
  // At 6 whole seconds the 50 entries are stale, but they go when the next status is stored: the
  // probe adds one and leaves a size of 1.
  clock.advance(6'000);
  const auto [listing, status] = m.probe(*find_exchange("binance"), "NOPEUSDT");
  EXPECT_EQ(m.status_cache_size(), 1u);
  EXPECT_EQ(listing.id, "binance");
  EXPECT_FALSE(status.healthy);
  EXPECT_EQ(m.cached_status("binance:NOPEUSDT"), status);
}

}  // namespace
}  // namespace velmora::exchange
