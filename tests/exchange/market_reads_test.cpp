// Symbol lists, symbol rules, candles and funding rows against the fake Binance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/binance_world.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/orders.hpp"
#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/klines.hpp"
#include "json/text.hpp"

namespace velmora::exchange {
namespace {

using fakes::FakeBinance;
using providers::binance_http::BinanceError;
using testing::BinanceWorld;
namespace kl = providers::klines;

// Wraps symbol entries in an exchangeInfo document. They are joined as raw JSON, so each must be a
// complete object.
std::string info(std::initializer_list<std::string> entries) {
  std::string out = R"({"timezone":"UTC","symbols":[)";
  bool first = true;
  for (const auto& e : entries) {
    if (!first) out += ',';
    out += e;
    first = false;
  }
  return out + "]}";
}

TEST(BinanceSymbols, Filters) {
  // Both lists drop LTCUSDT for its status and BTCUSDC for its quote asset, merge the repeated
  // ETHUSDT and come out sorted by character, digits before letters. The futures list also looks
  // at the contract type, which removes the quarterly BTCUSDT_240628 and XRPUSDT, which has no
  // type.
  const std::string doc = info({FakeBinance::symbol_entry("ETHUSDT"), FakeBinance::symbol_entry("AAVEUSDT"),
                                FakeBinance::symbol_entry("1000PEPEUSDT"), FakeBinance::symbol_entry("ETHUSDT"),
                                FakeBinance::symbol_entry("BTCUSDT_240628", "TRADING", "USDT", "CURRENT_QUARTER"),
                                FakeBinance::symbol_entry("XRPUSDT", "TRADING", "USDT", std::nullopt),
                                FakeBinance::symbol_entry("LTCUSDT", "BREAK"),
                                FakeBinance::symbol_entry("BTCUSDC", "TRADING", "USDC")});
  EXPECT_EQ(*providers::binance_symbols::tradable_symbols(doc, true),
            (std::vector<std::string>{"1000PEPEUSDT", "AAVEUSDT", "ETHUSDT"}));
  EXPECT_EQ(*providers::binance_symbols::tradable_symbols(doc, false),
            (std::vector<std::string>{"1000PEPEUSDT", "AAVEUSDT", "BTCUSDT_240628", "ETHUSDT", "XRPUSDT"}));
  // One malformed entry fails the whole document instead of being skipped, so a partly read list
  // can't pass for a full one. A repeated symbols member and trailing text fail it too.
  for (const std::string& bad : std::vector<std::string>{R"({"symbols":[{"symbol":"A","status":"TRADING"}]})",
                                                        R"({"symbols":[],"symbols":[]})", info({}) + " x",
                                                        R"({"symbols":[{"symbol":"A","status":"TRADING","quoteAsset":5}]})"})
    EXPECT_FALSE(providers::binance_symbols::tradable_symbols(bad, true)) << bad;
}

class SymbolLists : public BinanceWorld {};

TEST_F(SymbolLists, CachedForAnHourOnTheMonotonicClock) {
  platform::ManualClock clock(0, 1'000'000);
  ExchangeManager m(clock);
  EXPECT_EQ(m.symbols("binance", true), (std::vector<std::string>{"BTCUSDT"}));
  // At 3,599,999 ms the list is one millisecond short of an hour, so the second call is served
  // from the cache and the request count stays 1.
  clock.advance(3'599'999);
  EXPECT_EQ(m.symbols("binance", true), (std::vector<std::string>{"BTCUSDT"}));
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 1u);
  clock.advance(1);  // 3600 s
  binance.set_exchange_info(kFutures, info({FakeBinance::symbol_entry("BTCUSDT", "BREAK")}));
  EXPECT_TRUE(m.symbols("binance", true).empty());  // the stale list is never served
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 2u);
  EXPECT_TRUE(m.symbols("binance", true).empty());  // empty lists are not cached
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 3u);
  // A failed fetch gives an empty list too, not an error. It is the fourth futures request, and
  // the count at the end is still 4, so the ids without a symbol list sent none to this host.
  binance.script(kFutures, "GET", "/fapi/v1/exchangeInfo", {{500, ""}});
  EXPECT_TRUE(m.symbols("binance", true).empty());
  // Spot comes from the spot host, with its own key.
  EXPECT_EQ(m.symbols("binance", false), (std::vector<std::string>{"BTCUSDT"}));
  const auto spot = binance.requests(kSpot, "GET", "/api/v3/exchangeInfo");
  ASSERT_EQ(spot.size(), 1u);
  EXPECT_EQ(spot[0].query, "permissions=SPOT");
  for (const char* id : {"bybit", "Binance", "mexc"}) EXPECT_TRUE(m.symbols(id, true).empty());
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 4u);
}

TEST_F(SymbolLists, TestnetSwitchMovesFuturesOnly) {
  ::setenv("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com", 1);
  // The fixture's manager was built before the variable was set, so the base address has to be
  // looked up at the call and not at construction. The variable is process-wide and must be unset
  // at the end, or later futures tests would go to the testnet host too.
  EXPECT_EQ(manager.symbols("binance", true), (std::vector<std::string>{"BTCUSDT"}));
  EXPECT_EQ(binance.requests(FakeBinance::kFuturesTestnet, "GET", "/fapi/v1/exchangeInfo").size(), 1u);
  EXPECT_EQ(manager.symbols("binance", false), (std::vector<std::string>{"BTCUSDT"}));
  EXPECT_EQ(count(kSpot, "GET", "/api/v3/exchangeInfo"), 1u);
  ::unsetenv("VELMORA_BINANCE_FUTURES_BASE");
}

// The extra text goes in right after the symbol member, so it must start with its own comma.
std::string rules_doc(const std::string& filters, const std::string& extra = "") {
  return R"({"symbols":[{"symbol":"BTCUSDT")" + extra + R"(,"filters":)" + filters + "}]}";
}

TEST(SymbolRulesParse, FiltersAndEdgeCases) {
  const std::string lot = R"({"filterType":"LOT_SIZE","stepSize":"0.001","minQty":"0.001"})";
  const std::string price = R"({"filterType":"PRICE_FILTER","tickSize":"0.10"})";
  auto r = live_orders::parse_symbol_rules(rules_doc("[" + lot + "," + price + "]"), "BTCUSDT");
  ASSERT_TRUE(r);
  // What a document leaves out gets a default: no market lot filter means no market maximum, no
  // notional filter a minimum of 0, and no status counts as trading.
  EXPECT_EQ(*r, (SymbolRules{std::nullopt, 0.001, 0.001, 0.1, 0.0, true}));

  // Puts the extra filter between the lot and price filters, so a second LOT_SIZE given here comes
  // after the first.
  auto with = [&](const std::string& more, const std::string& extra = "") {
    return live_orders::parse_symbol_rules(rules_doc("[" + lot + "," + more + "," + price + "]", extra), "BTCUSDT");
  };
  // A market maximum that is zero, negative or unreadable reads as no maximum, and the other rules
  // stay valid.
  for (const char* max : {"0", "-1", "x"})
    EXPECT_FALSE(with(std::string(R"({"filterType":"MARKET_LOT_SIZE","maxQty":")") + max + "\"}")->market_max_qty);
  EXPECT_EQ(with(R"({"filterType":"MARKET_LOT_SIZE","maxQty":"120"})")->market_max_qty, 120.0);
  EXPECT_EQ(with(R"({"filterType":"MIN_NOTIONAL","notional":"100"})")->min_notional, 100.0);
  EXPECT_EQ(with(R"({"filterType":"LOT_SIZE","stepSize":"1"})")->step_size, 0.001);  // the first wins
  EXPECT_FALSE(with(R"({"filterType":"X"})", R"(,"status":"BREAK")")->trading);
  EXPECT_TRUE(with(R"({"filterType":"X"})", R"(,"status":null)")->trading);

  // The step size and the price filter have no default. A missing, zero or non-text step, a
  // missing price filter, a filter without a type and trailing text each give no rules at all.
  for (const std::string& bad : std::vector<std::string>
       {rules_doc(R"([{"filterType":"LOT_SIZE","minQty":"1"},)" + price + "]"),
        rules_doc(R"([{"filterType":"LOT_SIZE","stepSize":"0"},)" + price + "]"), rules_doc("[" + lot + "]"),
        rules_doc("[]"), rules_doc(R"([{"stepSize":"1"},)" + lot + "," + price + "]"),
        rules_doc(R"([{"filterType":"LOT_SIZE","stepSize":0.001},)" + price + "]"),
        rules_doc("[" + lot + "," + price + "]") + "x"})
    EXPECT_FALSE(live_orders::parse_symbol_rules(bad, "BTCUSDT")) << bad;
  EXPECT_FALSE(live_orders::parse_symbol_rules(rules_doc("[" + lot + "," + price + "]"), "btcusdt"));
}

class SymbolRulesRead : public BinanceWorld {};

TEST_F(SymbolRulesRead, RoutedByExchangeAndSymbolChecked) {
  auto r = orders::symbol_rules(manager, hmac, "BTCUSDT");
  ASSERT_TRUE(r) << r.error().diagnostic();
  EXPECT_EQ(r->market_max_qty, 120.0);
  EXPECT_EQ(binance.requests(kFutures, "GET", "/fapi/v1/exchangeInfo").at(0).query, "symbol=BTCUSDT");
  // Binance's own refusal of an unknown symbol passes through.
  EXPECT_EQ(orders::symbol_rules(manager, hmac, "NOPEUSDT").error(), BinanceError::rejected(-1121, "Invalid symbol."));
  // Characters such as & and / would change the request itself, so these symbols, like an empty
  // one, are refused before sending. The request count of 2 below comes from BTCUSDT and NOPEUSDT,
  // whose form is fine.
  for (const char* bad : {"BTCUSDT&side=BUY", "../x", "BTC USDT", ""})
    EXPECT_EQ(orders::symbol_rules(manager, hmac, bad).error(), BinanceError::rejected(0, "invalid symbol")) << bad;
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 2u);
  auto other = testing::credential("Binance", "k", "s");
  EXPECT_EQ(orders::symbol_rules(manager, other, "BTCUSDT").error(),
            BinanceError::rejected(0, "no order path for this exchange"));
  other.exchange_id = "bybit";  // the adapter is not installed here
  EXPECT_EQ(orders::symbol_rules(manager, other, "BTCUSDT").error(), BinanceError::rejected(0, "venue setup failed"));
  // The symbol is listed but has no filters. That gives an error naming it, not rules filled with
  // defaults.
  binance.set_exchange_info(kFutures, rules_doc("[]"));
  EXPECT_EQ(orders::symbol_rules(manager, hmac, "BTCUSDT").error(),
            BinanceError::rejected(0, "no trading rules for BTCUSDT"));
}

json::Value parsed(std::string_view text) { return json::Value::parse(text); }

TEST(Klines, ReaderEdgeCases) {
  const char* row1 = R"([60000,"1","2","0.5","1.5","9",119999,"x"])";
  const char* row2 = R"([120000,1,2,0.5,1.5,"9",179999])";
  const char* row3 = R"([180000,"1","2","0.5","1.5","9",239999])";
  // The second argument is the current time. Row 2 closes exactly at 179999 and is kept; row 3
  // closes at 239999 and is left out as still forming. The eighth column of row 1 is ignored.
  auto k = kl::parse_klines(parsed(std::string("[") + row1 + "," + row2 + "," + row3 + "]"), 179999);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->size(), 2u);
  EXPECT_EQ((*k)[0], (kl::Kline{60000, 119999, 1, 2, 0.5, 1.5}));
  EXPECT_EQ((*k)[1], (kl::Kline{120000, 179999, 1, 2, 0.5, 1.5}));  // numbers read like texts

  // An object in place of the list is an exchange error, and its msg is passed on even when empty.
  // Otherwise the error names the bad column: times must be non-negative JSON integers, so 1.7e12
  // fails. In the last case the first row closes far after the time of 100, but the short row
  // behind it is still checked.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"code":-1121,"msg":"Invalid symbol."})", "Invalid symbol."},
      {R"({"msg":""})", ""},
      {R"({"msg":5})", "unexpected kline response"},
      {R"("x")", "unexpected kline response"},
      {R"([5])", "kline row is not an array"},
      {R"([[1,"1","1","1","1","1"]])", "kline row too short"},
      {R"([[1.7e12,"1","1","1","1","1",2]])", "kline open time"},
      {R"([["1","1","1","1","1","1",2]])", "kline open time"},
      {R"([[-1,"1","1","1","1","1",2]])", "kline open time"},
      {R"([[1,"abc","1","1","1","1",2]])", "kline open"},
      {R"([[1,"1",null,"1","1","1",2]])", "kline high"},
      {R"([[1,"1","1","","1","1",2]])", "kline low"},
      {R"([[1,"1","1","1",true,"1",2]])", "kline close"},
      {R"([[1,"1","1","1","1","1",2.5]])", "kline close time"},
      {R"([[1,"1","1","1","1","1",99999999999999],[1,"1","1","1","1","1"]])", "kline row too short"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(kl::parse_klines(parsed(text), 100).error(), error) << text;
  EXPECT_TRUE(kl::parse_klines(parsed("[]"), 0)->empty());
}

TEST(Klines, FundingRows) {
  // The rate may be a text or a number and may be negative, but the time must be a non-negative
  // JSON integer: the same digits as a text are refused.
  EXPECT_EQ(kl::parse_funding_row(parsed(R"({"fundingTime":1700000000000,"fundingRate":"0.00010000"})")),
            (std::pair<std::uint64_t, double>{1700000000000, 0.0001}));
  EXPECT_EQ(kl::parse_funding_row(parsed(R"({"fundingTime":5,"fundingRate":-0.5})"))->second, -0.5);
  for (const char* bad : {R"({"fundingTime":"1700000000000","fundingRate":"0.0001"})", R"({"fundingRate":"0.0001"})",
                          R"({"fundingTime":1,"fundingRate":"x"})", R"([1,"0.1"])", R"({"fundingTime":-1,"fundingRate":1})"})
    EXPECT_FALSE(kl::parse_funding_row(parsed(bad))) << bad;
}

class KlineRequests : public BinanceWorld {};

TEST_F(KlineRequests, QueriesHostsAndSymbolCheck) {
  const auto& http = manager.client();
  // The caller asks for 1000 rows and the query carries 500, so a large limit is cut without an
  // error. With no start time the parameter is left out.
  auto futures = kl::klines_request(http, true, "BTCUSDT", std::nullopt, 1000);
  ASSERT_TRUE(futures);
  EXPECT_TRUE(futures->url.ends_with("/fapi/v1/klines?symbol=BTCUSDT&interval=1m&limit=500")) << futures->url;
  auto reply = http.send(*futures);
  ASSERT_TRUE(reply);
  auto rows = kl::parse_klines(parsed(reply->body), providers::binance_http::now_ms());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_FALSE(rows->empty());

  auto spot = kl::klines_request(http, false, "ETHUSDT", 1700000000000, 20);
  EXPECT_TRUE(spot->url.ends_with("/api/v3/klines?symbol=ETHUSDT&interval=1m&limit=20&startTime=1700000000000"));
  ASSERT_TRUE(http.send(*spot));
  EXPECT_EQ(count(kSpot, "GET", "/api/v3/klines"), 1u);

  ::setenv("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com", 1);
  ASSERT_TRUE(http.send(*kl::klines_request(http, true, "BTCUSDT", std::nullopt, 5)));
  EXPECT_EQ(binance.requests(FakeBinance::kFuturesTestnet, "GET", "/fapi/v1/klines").size(), 1u);
  ::unsetenv("VELMORA_BINANCE_FUTURES_BASE");

  auto funding = kl::funding_request(http, "BTCUSDT", 1, 2);
  EXPECT_TRUE(funding->url.ends_with("/fapi/v1/fundingRate?symbol=BTCUSDT&startTime=1&endTime=2&limit=100"));
  const auto body = http.send(*funding);
  ASSERT_TRUE(body);
  EXPECT_TRUE(kl::parse_funding_row(parsed(body->body).at(0)));

  // The symbol is checked while the request is built, so a bad one yields no request to send.
  for (const char* bad : {"BTCUSDT&side=BUY", "../x", "BTC USDT", ""}) {
    EXPECT_EQ(kl::klines_request(http, true, bad, std::nullopt, 5).error(), BinanceError::rejected(0, "invalid symbol"));
    EXPECT_EQ(kl::funding_request(http, bad, 1, 2).error(), BinanceError::rejected(0, "invalid symbol"));
  }
}

}  // namespace
}  // namespace velmora::exchange
