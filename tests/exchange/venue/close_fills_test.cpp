// The trade of a live close on an adapter venue is made from the venue's own fills and fee.
#include <gtest/gtest.h>

#include "bot/engine/live_close.hpp"
#include "bot/engine/live_world.hpp"
#include "exchange/venue/adapter.hpp"

namespace velmora::bot::engine {
namespace {

namespace bh = exchange::providers::binance_http;

class FillsAdapter final : public exchange::venue::VenueAdapter {
 public:
  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(exchange::ExchangeManager&,
                                                                const vault::ExchangeCredential&,
                                                                std::stop_token) override {
    return bh::failure(bh::BinanceError::unknown());
  }
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(exchange::ExchangeManager&, const vault::ExchangeCredential&,
                                                        std::string_view, std::stop_token) override {
    return bh::failure(bh::BinanceError::unknown());
  }
  bh::BinanceResult<std::vector<exchange::RawTrade>> my_trades(exchange::ExchangeManager&,
                                                               const vault::ExchangeCredential& c,
                                                               std::string_view symbol, std::uint64_t since,
                                                               std::stop_token) override {
    asked.emplace_back(c.exchange_id + " " + std::string(symbol));
    since_ms = since;
    if (!trades) return bh::failure(bh::BinanceError::unknown());
    return *trades;
  }
  std::string client_order_id(std::string_view, std::string_view id) const override { return std::string(id); }

  std::optional<std::vector<exchange::RawTrade>> trades;
  std::vector<std::string> asked;
  std::uint64_t since_ms = 0;
};

class VenueCloseFills : public testing::LiveAccountWorld {
 protected:
  VenueCloseFills() : previous(exchange::venue::venue_adapter()) { exchange::venue::install_venue_adapter(adapter); }
  ~VenueCloseFills() override { exchange::venue::install_venue_adapter(previous); }

  static OpenPosition bybit_long() {
    OpenPosition p;
    p.signal_id = "s1";
    p.exchange_id = "bybit";
    p.symbol = "BTCUSDT";
    p.live = true;
    p.entry = 100;
    p.qty = 0.5;
    p.capital = 50;
    p.leverage = 1;
    p.opened_at = 1'000'000;
    return p;
  }

  std::shared_ptr<FillsAdapter> adapter = std::make_shared<FillsAdapter>();
  std::shared_ptr<exchange::venue::VenueAdapter> previous;
  const vault::ExchangeCredential bybit = exchange::testing::credential("bybit", "k", "s");
};

TEST_F(VenueCloseFills, TheTradeTakesTheVenuesFillsAndFee) {
  adapter->trades = std::vector<exchange::RawTrade>{{1, 7, "BUY", "100", "0.5", "0.0275", "USDT", 1'000'100},
                                                     {2, 8, "SELL", "104", "0.5", "0.0286", "USDT", 1'005'000}};
  const auto t = live_close::close_fills("manual", 103, app, bybit, bybit_long(), true);
  EXPECT_EQ(adapter->asked, std::vector<std::string>{"bybit BTCUSDT"});
  EXPECT_EQ(adapter->since_ms, 940'000u);  // a minute before the open
  EXPECT_DOUBLE_EQ(t.entry, 100);
  EXPECT_DOUBLE_EQ(t.exit, 104);
  ASSERT_TRUE(t.commission_usdt);
  EXPECT_NEAR(*t.commission_usdt, 0.0561, 1e-12);
  EXPECT_NEAR(t.pnl_usdt, 0.5 * 4 - 0.0561, 1e-12);
  EXPECT_TRUE(ring().empty());
}

TEST_F(VenueCloseFills, UnreadableFillsFallBackToThePriceAndSaySo) {
  const auto t = live_close::close_fills("manual", 103, app, bybit, bybit_long(), true);
  EXPECT_EQ(adapter->asked.size(), 1u);
  EXPECT_DOUBLE_EQ(t.exit, 103);
  EXPECT_FALSE(t.commission_usdt);
  EXPECT_EQ(ring(), std::vector<std::string>{"liveFillsUnavailable"});
}

}  // namespace
}  // namespace velmora::bot::engine
