#include "bot/engine/market.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exchange/manager.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::ExchangePrices;
using fakes::MakerService;

market::BtcMacro macro(std::string phase, bool veto = false, std::string pulse = "") {
  return {.price = 1, .trend = "up", .market_phase = std::move(phase), .btcd_veto_long = veto,
          .pulse_alert = std::move(pulse)};
}

TEST(RegimeOf, DumpingInAnyAsciiCaseOrTheLongVetoBreaks) {
  struct Row {
    Result<market::BtcMacro> in;
    BtcRegime regime;
  };
  for (const Row& r : std::vector<Row>{
           {macro("dumping"), BtcRegime::Break},
           {macro("DUMPING"), BtcRegime::Break},
           {macro("DuMpInG"), BtcRegime::Break},
           {macro("dump"), BtcRegime::Normal},
           {macro("dumping "), BtcRegime::Normal},
           {macro(" dumping"), BtcRegime::Normal},
           {macro("markup"), BtcRegime::Normal},
           {macro(""), BtcRegime::Normal},
           {macro("markup", true), BtcRegime::Break},
           {macro("", true), BtcRegime::Break},
           {macro("markup", false, "dumping"), BtcRegime::Normal},  // the pulse alert does not decide
           {fail("btcMacroUnreachable"), BtcRegime::Unknown},
           {fail("btcMacroRefused|503"), BtcRegime::Unknown},
       })
    EXPECT_EQ(regime_of(r.in), r.regime) << (r.in ? r.in->market_phase : r.in.error());
}

class EngineMarketTest : public ::testing::Test {
 protected:
  EngineMarketTest() {
    fx.clear_prices();
    app.manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>(), .clock = &clock}));
    app.manage(std::make_shared<exchange::ExchangeManager>(clock));
    app.manage(std::make_shared<market::MarketManager>(clock));
    app.manage(std::make_shared<BotManager>(&clock));
  }

  OpenPosition position(BotKind kind, bool live, double entry, std::string exchange = "binance") {
    OpenPosition p;
    p.bot_kind = kind;
    p.exchange_id = std::move(exchange);
    p.symbol = "BTCUSDT";
    p.live = live;
    p.entry = entry;
    return p;
  }

  ExchangePrices& fx = ExchangePrices::shared();
  MakerService svc;
  platform::ManualClock clock{0, 1'000'000};
  fakes::TempDir dir;
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
};

TEST_F(EngineMarketTest, SpotKindClosesAtTheSpotPriceEveryOtherKindAtTheFuturesPrice) {
  fx.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
  fx.set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 101);
  EXPECT_EQ(close_price(app, position(BotKind::Spot, false, 90)), 100);
  for (BotKind k : {BotKind::Futures, BotKind::Pump, BotKind::TradingView, BotKind::Pine})
    EXPECT_EQ(close_price(app, position(k, false, 90)), 101);
  EXPECT_EQ(current_price("binance", "BTCUSDT", true, app), 100);
  EXPECT_EQ(current_price("nowhere", "BTCUSDT", false, app), std::nullopt);
}

TEST_F(EngineMarketTest, AZeroOrNegativeTickerIsNoPrice) {
  fx.set_price(ExchangePrices::kBinanceFutures, "ETHUSDT", 0);
  fx.set_price(ExchangePrices::kBinanceFutures, "SOLUSDT", -5);
  EXPECT_EQ(current_price("binance", "ETHUSDT", false, app), std::nullopt);
  EXPECT_EQ(current_price("binance", "SOLUSDT", false, app), std::nullopt);
  auto live = position(BotKind::Futures, true, 80);
  live.symbol = "ETHUSDT";
  EXPECT_EQ(close_price(app, live), 80);
}

TEST_F(EngineMarketTest, WithoutAPriceALivePositionClosesAtAUsableEntryAndAPaperOneGetsNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(close_price(app, position(BotKind::Futures, true, 95.5, "nowhere")), 95.5);
  EXPECT_EQ(close_price(app, position(BotKind::Futures, false, 95.5, "nowhere")), std::nullopt);
  for (double entry : {0.0, -1.0, nan, inf})
    EXPECT_EQ(close_price(app, position(BotKind::Futures, true, entry, "nowhere")), std::nullopt) << entry;
  // An exchange of the table that gives no price for the symbol.
  EXPECT_EQ(close_price(app, position(BotKind::Futures, true, 80, "binance")), 80);
}

TEST_F(EngineMarketTest, RefreshMarketMapsTheMacroAndAFailureTurnsBreakIntoUnknown) {
  svc.serve_btc_macro(R"({"price":1,"trend":"down","market_phase":"Dumping"})");
  EXPECT_EQ(refresh_market(app), BtcRegime::Break);
  svc.server().reply("GET", MakerService::kBtcMacro, {503, ""});
  clock.advance(20'000);
  EXPECT_EQ(refresh_market(app), BtcRegime::Unknown);
}

TEST_F(EngineMarketTest, TheTaskRefreshesAtOnceThenAfterEachPeriodAndStoresTheRegime) {
  svc.serve_btc_macro(R"({"price":1,"trend":"up","btcd_veto_long":true})");
  app.runtime().spawn_loop("market-refresh", [this](std::stop_token st) {
    market_refresh_task(app, st, std::chrono::milliseconds(20));
  });
  ASSERT_TRUE(svc.server().wait_for_requests("GET", MakerService::kBtcMacro, 1));
  const auto bots = app.state<BotManager>();
  for (int i = 0; i < 200 && bots->btc_regime() != BtcRegime::Break; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(bots->btc_regime(), BtcRegime::Break);

  svc.serve_btc_macro(R"({"price":1,"trend":"up"})");
  clock.advance(20'000);  // the cached macro goes stale
  ASSERT_TRUE(svc.server().wait_for_requests("GET", MakerService::kBtcMacro, 2));
  for (int i = 0; i < 200 && bots->btc_regime() != BtcRegime::Normal; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(bots->btc_regime(), BtcRegime::Normal);
  app.runtime().shutdown();
}

}  // namespace
}  // namespace velmora::bot::engine
