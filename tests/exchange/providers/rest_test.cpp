#include "exchange/providers/rest.hpp"

#include <gtest/gtest.h>

#include "app/env.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::exchange::providers::rest {
namespace {

using fakes::ExchangePrices;

TEST(FormatSymbol, EveryFormat) {
  struct Row {
    SymbolFormat f;
    const char* symbol;
    const char* venue;
  };
  for (const Row& r : std::vector<Row>{
           {SymbolFormat::Plain, "BTCUSDT", "BTCUSDT"},
           {SymbolFormat::Dash, "BTCUSDT", "BTC-USDT"},
           {SymbolFormat::Underscore, "BTCUSDT", "BTC_USDT"},
           {SymbolFormat::UnderscoreLower, "BTCUSDT", "btc_usdt"},
           {SymbolFormat::Lower, "BTCUSDT", "btcusdt"},
           {SymbolFormat::XbtUsdtM, "BTCUSDT", "XBTUSDTM"},
           {SymbolFormat::XbtUsdtM, "BTCDOMUSDT", "BTCDOMUSDTM"},
           {SymbolFormat::PerpUnderscore, "BTCUSDT", "PERP_BTC_USDT"},
           {SymbolFormat::SpotUnderscore, "BTCUSDT", "SPOT_BTC_USDT"},
           {SymbolFormat::KrakenFutures, "BTCUSDT", "PF_XBTUSD"},
           {SymbolFormat::KrakenFutures, "ETHUSDT", "PF_ETHUSD"},
           {SymbolFormat::UsdcPerpetual, "BTCUSDT", "BTC_USDC-PERPETUAL"},
           {SymbolFormat::BitfinexPerpetual, "BTCUSDT", "tBTCF0:USTF0"},
           {SymbolFormat::BitfinexSpot, "BTCUSDT", "tBTCUST"},
           {SymbolFormat::BitfinexSpot, "DOGEUSDT", "tDOGE:UST"},
           {SymbolFormat::BaseOnly, "BTCUSDT", "BTC"},
       })
    EXPECT_EQ(format_symbol(r.symbol, r.f, ""), r.venue) << r.venue;
  EXPECT_EQ(format_symbol("BTCUSDT", SymbolFormat::Dash, "-SWAP"), "BTC-USDT-SWAP");
}

TEST(FormatSymbol, NoVenueSymbol) {
  for (const char* s : {"USDT", "BTCUSD", "btcusdt", "", "BTC/USDT", "../x?a=USDT", "BTC USDT"})
    EXPECT_EQ(format_symbol(s, SymbolFormat::Plain, ""), std::nullopt) << s;
}

TEST(ReadPrice, TextAndNumberGiveTheSamePriceAndBrokenPathsNone) {
  const auto& bybit = *find_exchange("bybit")->spot;
  const auto as_text = json::Value::parse(R"({"result":{"list":[{"lastPrice":"65000.25"}]}})");
  const auto as_number = json::Value::parse(R"({"result":{"list":[{"lastPrice":65000.25}]}})");
  EXPECT_EQ(read_price(as_text, bybit, "BTCUSDT"), 65000.25);
  EXPECT_EQ(read_price(as_number, bybit, "BTCUSDT"), 65000.25);
  for (const char* body : {R"({"result":{"list":[]}})", R"({"result":{"list":[{"lastPrice":"n/a"}]}})",
                           R"({"result":{"list":{"0":{"lastPrice":"1"}}}})", R"({"result":{"list":[{"lastPrice":null}]}})",
                           R"([])"})
    EXPECT_EQ(read_price(json::Value::parse(body), bybit, "BTCUSDT"), std::nullopt) << body;
  const auto& bitfinex = *find_exchange("bitfinex")->spot;
  EXPECT_EQ(read_price(json::Value::parse("[1,2,3,4,5,6,7.5,8]"), bitfinex, "tBTCUST"), 7.5);
  EXPECT_EQ(read_price(json::Value::parse("[1,2,3,4,5,6]"), bitfinex, "tBTCUST"), std::nullopt);
  const auto& coindcx = *find_exchange("coindcx")->spot;
  EXPECT_EQ(read_price(json::Value::parse(R"({"BTCUSDT":-3})"), coindcx, "BTCUSDT"), -3.0);  // not filtered here
}

TEST(ResolveUrl, OnlyTheBinanceFuturesProductionBaseFollowsTheTestSwitch) {
  fakes::ScopedEnv env("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com");
  EXPECT_EQ(resolve_url("https://fapi.binance.com/fapi/v1/ticker/price?symbol={sym}"),
            std::string(binance_http::kFuturesTestnetBase) + "/fapi/v1/ticker/price?symbol={sym}");
  EXPECT_EQ(resolve_url("https://fapi.binance.com"), binance_http::kFuturesTestnetBase);
  EXPECT_EQ(resolve_url("https://api.binance.com/api/v3/ticker/price"), "https://api.binance.com/api/v3/ticker/price");
}

class FetchPriceTest : public ::testing::Test {
 protected:
  void SetUp() override { fx.clear_prices(); }
  ExchangePrices& fx = ExchangePrices::shared();
  platform::HttpClient http{platform::HttpClientOptions{.timeout = std::chrono::seconds(5)}};
};

TEST_F(FetchPriceTest, BinanceSpotAndFuturesBybitAndOkxThroughTheTestEndpoints) {
  fx.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 65000.5);
  fx.set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 65010.25);
  fx.set_price(ExchangePrices::kBybit, "spot:ETHUSDT", 3000.1);
  fx.set_price(ExchangePrices::kBybit, "linear:ETHUSDT", 3001.2);
  fx.set_price(ExchangePrices::kOkx, "SOL-USDT", 150.5);
  fx.set_price(ExchangePrices::kOkx, "SOL-USDT-SWAP", 150.75);
  EXPECT_EQ(fetch_price(http, "BTCUSDT", *find_exchange("binance")->spot), 65000.5);
  EXPECT_EQ(fetch_price(http, "BTCUSDT", *find_exchange("binance")->futures), 65010.25);
  EXPECT_EQ(fetch_price(http, "ETHUSDT", *find_exchange("bybit")->spot), 3000.1);
  EXPECT_EQ(fetch_price(http, "ETHUSDT", *find_exchange("bybit")->futures), 3001.2);
  EXPECT_EQ(fetch_price(http, "SOLUSDT", *find_exchange("okx")->spot), 150.5);
  EXPECT_EQ(fetch_price(http, "SOLUSDT", *find_exchange("okx")->futures), 150.75);
  EXPECT_EQ(fx.server(ExchangePrices::kOkx).requests().back().query, "instId=SOL-USDT-SWAP");
  EXPECT_EQ(fx.server(ExchangePrices::kBybit).requests().back().query, "category=linear&symbol=ETHUSDT");
}

TEST_F(FetchPriceTest, UnknownSymbolsAndRefusalsGiveNoPrice) {
  EXPECT_EQ(fetch_price(http, "XYZUSDT", *find_exchange("binance")->spot), std::nullopt);  // 400
  EXPECT_EQ(fetch_price(http, "XYZUSDT", *find_exchange("bybit")->spot), std::nullopt);    // empty list
  EXPECT_EQ(fetch_price(http, "XYZUSDT", *find_exchange("okx")->spot), std::nullopt);      // empty data
  for (fakes::FakeReply reply : std::vector<fakes::FakeReply>{
           {500, R"({"price":"1"})"}, {404, R"({"price":"1"})"}, {200, R"({"price":"1"} trailing)"}, {200, "<html>"}}) {
    fx.binance().script(ExchangePrices::kBinanceSpot, "GET", "/api/v3/ticker/price", {reply});
    EXPECT_EQ(fetch_price(http, "BTCUSDT", *find_exchange("binance")->spot), std::nullopt) << reply.body;
  }
}

TEST_F(FetchPriceTest, NoVenueSymbolMeansNoRequest) {
  const auto before = fx.server(ExchangePrices::kBinanceSpot).requests().size();
  EXPECT_EQ(fetch_price(http, "btcusdt", *find_exchange("binance")->spot), std::nullopt);
  EXPECT_EQ(fetch_price(http, "USDT", *find_exchange("binance")->spot), std::nullopt);
  EXPECT_EQ(fx.server(ExchangePrices::kBinanceSpot).requests().size(), before);
}

TEST_F(FetchPriceTest, HyperliquidPostsAllMidsAndReadsTheBaseMember) {
  fx.set_price(ExchangePrices::kHyperliquid, "BTC", 64999.5);
  fx.set_price(ExchangePrices::kHyperliquid, "ETH", 3000);
  EXPECT_EQ(fetch_price(http, "BTCUSDT", *find_exchange("hyperliquid")->futures), 64999.5);
  const auto req = fx.server(ExchangePrices::kHyperliquid).requests().back();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/info");
  EXPECT_EQ(req.body, R"({"type":"allMids"})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace velmora::exchange::providers::rest

namespace velmora::exchange::providers::rest {
namespace {

TEST_F(FetchPriceTest, TheFuturesTestSwitchSendsTheBinanceFuturesProbeToTheTestBase) {
  fakes::ScopedEnv env("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com/");
  fx.set_price(ExchangePrices::kBinanceFuturesTestnet, "BTCUSDT", 42.5);
  EXPECT_EQ(fetch_price(http, "BTCUSDT", *find_exchange("binance")->futures), 42.5);
  const auto reqs = fx.server(ExchangePrices::kBinanceFuturesTestnet).requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().path, "/fapi/v1/ticker/price");
}

}  // namespace
}  // namespace velmora::exchange::providers::rest
