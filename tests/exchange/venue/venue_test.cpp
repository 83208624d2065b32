#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "json/text.hpp"

namespace velmora::exchange::venue {
namespace {

using providers::binance_http::BinanceError;

TEST(VenueModes, FollowTheSandboxSwitch) {
  ::unsetenv("VELMORA_VENUE_SANDBOX");
  EXPECT_EQ(venue_mode("binance"), VenueMode::Binance);
  EXPECT_EQ(venue_mode("bybit"), VenueMode::Off);
  EXPECT_FALSE(is_live_venue("okx"));
  EXPECT_TRUE(is_live_venue("binance"));
  ::setenv("VELMORA_VENUE_SANDBOX", " 1 ", 1);
  EXPECT_EQ(venue_mode("bybit"), VenueMode::Adapter);
  EXPECT_TRUE(is_live_venue("okx"));
  for (const char* none : {"Binance", "BINANCE", "mexc", "", "okx "}) {
    EXPECT_EQ(venue_mode(none), VenueMode::Off) << none;
    EXPECT_FALSE(is_live_venue(none)) << none;
  }
  ::unsetenv("VELMORA_VENUE_SANDBOX");
}

TEST(VenueClientIds, BinanceKeepsTheIdAndAdapterVenuesAskTheAdapter) {
  const std::string long_id = "vq" + std::string(34, 'a');
  EXPECT_EQ(client_order_id("binance", long_id), long_id);
  EXPECT_EQ(client_order_id("mexc", "a-b"), "a-b");

  struct Styled final : VenueAdapter {
    providers::binance_http::BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager&,
                                                                             const vault::ExchangeCredential&,
                                                                             std::stop_token) override {
      return AccountSnapshot{{}, 5, 4, 0};
    }
    providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager&, const vault::ExchangeCredential&,
                                                                     std::string_view, std::stop_token) override {
      return SymbolRules{std::nullopt, 1, 1, 1, 0, true};
    }
    std::string client_order_id(std::string_view venue, std::string_view id) const override {
      return std::string(venue) + ":" + std::string(id);
    }
  };
  install_venue_adapter(std::make_shared<Styled>());
  EXPECT_EQ(client_order_id("gate", "x"), "gate:x");
  EXPECT_EQ(client_order_id("binance", "x"), "x");
  ExchangeManager manager;
  vault::ExchangeCredential bybit;
  bybit.exchange_id = "bybit";
  EXPECT_EQ(orders::account_snapshot(manager, bybit)->total_wallet_balance, 5.0);  // switch off: still the adapter
  install_venue_adapter(nullptr);
  EXPECT_EQ(orders::account_snapshot(manager, bybit).error(), BinanceError::rejected(0, "venue setup failed"));
  bybit.exchange_id = "Binance";
  EXPECT_EQ(orders::account_snapshot(manager, bybit).error(), BinanceError::rejected(0, "no order path for this exchange"));
}

TEST(VenueTable, SpecsAndInfo) {
  using namespace adapter;
  static constexpr std::string_view kBinanceOnly[] = {"binance"};
  EXPECT_EQ(venue_table().size(), 8u);
  EXPECT_TRUE(venue_spec("binance"));
  EXPECT_FALSE(venue_spec("Binance"));
  EXPECT_FALSE(venue_spec("okx "));
  EXPECT_FALSE(is_supported("binance"));
  EXPECT_TRUE(is_supported("deribit"));
  EXPECT_EQ(json::write_text(*venue_info("bybit", kBinanceOnly)),
            R"({"margin":"USDT","live":"notVerified","orders":{"keyFields":"keySecret","stop":"closesPosition","stopMove":"inPlace","isolated":"setMode","testnet":true}})");
  EXPECT_EQ(venue_info("okx", kBinanceOnly)->orders->key_fields, KeyFields::KeySecretPassphrase);
  const auto deribit = venue_info("deribit", kBinanceOnly);
  EXPECT_EQ(deribit->margin, MarginCurrency::Usdc);
  EXPECT_EQ(deribit->orders->stop, StopStyle::ReduceOnlyFullSize);
  EXPECT_EQ(deribit->orders->isolated, IsolatedStyle::NotOffered);
  EXPECT_EQ(venue_info("binance", {})->live, VenueVerification::NotVerified);
  EXPECT_EQ(json::write_text(*venue_info("hyperliquid", kBinanceOnly)), R"({"margin":"USDC","live":"paperOnly","orders":null})");
  EXPECT_EQ(venue_info("krakenfutures", kBinanceOnly)->margin, MarginCurrency::Usd);
  EXPECT_FALSE(venue_info("mexc", kBinanceOnly));
}

}  // namespace
}  // namespace velmora::exchange::venue
