#include "exchange/table.hpp"

#include <gtest/gtest.h>

namespace velmora::exchange {
namespace {

TEST(ExchangeTable, EighteenRowsInListOrderWithTheirEndpoints) {
  const auto t = exchange_table();
  ASSERT_EQ(t.size(), 18u);
  const char* ids[] = {"binance", "bybit",         "okx",     "bitget",  "gate",     "kucoinfutures",
                       "htx",     "bingx",         "phemex",  "coinex",  "woo",      "hyperliquid",
                       "krakenfutures", "deribit", "bitfinex", "mexc",   "coindcx",  "bitso"};
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].id, ids[i]);
  for (const char* id : {"phemex", "hyperliquid", "krakenfutures", "deribit"}) EXPECT_FALSE(find_exchange(id)->spot) << id;
  for (const char* id : {"coindcx", "bitso"}) EXPECT_FALSE(find_exchange(id)->futures) << id;
  EXPECT_EQ(find_exchange("woo")->name, "WOO X");
  EXPECT_EQ(find_exchange("kucoinfutures")->name, "KuCoin Futures");
  for (const auto& e : t)
    for (const auto* ep : {&e.spot, &e.futures})
      if (*ep) {
        EXPECT_TRUE((*ep)->url_template.starts_with("https://")) << e.id;
      }
}

TEST(ExchangeTable, FindIsExactByteForByte) {
  ASSERT_TRUE(find_exchange("binance"));
  EXPECT_FALSE(find_exchange("Binance"));
  EXPECT_FALSE(find_exchange("binance "));
  EXPECT_FALSE(find_exchange(""));
}

TEST(ExchangeTable, HyperliquidIsAPostWithTheAllMidsBody) {
  const auto& ep = *find_exchange("hyperliquid")->futures;
  EXPECT_EQ(ep.body, R"({"type":"allMids"})");
  EXPECT_TRUE(ep.url_template.ends_with("/info"));
  EXPECT_EQ(find_exchange("okx")->futures->suffix, "-SWAP");
}

}  // namespace
}  // namespace velmora::exchange
