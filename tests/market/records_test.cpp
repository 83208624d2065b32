#include "market/records.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace velmora::market {
namespace {

TEST(ComboCatalogue, AnEntryWithOnlyIdAndNameIsWrittenWithAllSevenMembers) {
  const auto c = ComboEntry::from_json(R"( [{"id":"c1","name":"Trend"}] )");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(json::to_text(ComboEntry::serialize(*c)),
            R"([{"id":"c1","name":"Trend","description":"","sequenceHuman":"","status":"",)"
            R"("live":{"n":0,"winRate":0.0,"avgPnl":0.0},"backtest":{"n":0,"winRate":0.0,"avgPnl":0.0}}])");
}

TEST(ComboCatalogue, SnakeCaseAliasesComeBackInCamelCaseAndUnknownMembersAreDropped) {
  const auto c = ComboEntry::from_json(
      R"([{"id":"c1","name":"N","sequence_human":"RSI → MACD","extra":{"x":[1]},)"
      R"("live":{"n":12,"win_rate":0.5,"avg_pnl":-1,"other":null},"backtest":{"n":3,"winRate":0.25,"avgPnl":2.5}}])");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(json::to_text(ComboEntry::serialize(*c)),
            R"([{"id":"c1","name":"N","description":"","sequenceHuman":"RSI → MACD","status":"",)"
            R"("live":{"n":12,"winRate":0.5,"avgPnl":-1.0},"backtest":{"n":3,"winRate":0.25,"avgPnl":2.5}}])");
}

TEST(ComboCatalogue, OrderIsKeptAndAnEmptyArrayIsAnEmptyCatalogue) {
  const auto c = ComboEntry::from_json(R"([{"id":"b","name":"B"},{"id":"a","name":"A"}])");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].id, "b");
  EXPECT_EQ((*c)[1].id, "a");
  const auto empty = ComboEntry::from_json(" []\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(ComboEntry::serialize(*empty), json::Value::array());
}

TEST(ComboCatalogue, ArrayFormOfAnEntryReadsByPosition) {
  const auto c = ComboEntry::from_json(R"([["c1","N","d","seq","live",[4,0.5,1.5]]])");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ((*c)[0].sequence_human, "seq");
  EXPECT_EQ((*c)[0].live, (ComboRecord{4, 0.5, 1.5}));
}

TEST(ComboCatalogue, RefusedWhole) {
  for (const char* body : {
           R"([{"id":"c1","name":"N","sequenceHuman":"a","sequence_human":"b"}])",  // name and alias
           R"([{"id":"c1","name":"N","live":{"winRate":1,"win_rate":1}}])",
           R"([{"id":"c1","name":"N","name":"M"}])",
           R"([{"id":"c1","name":"N","description":null}])",
           R"([{"id":"c1","name":"N","status":5}])",
           R"([{"id":"c1"}])",
           R"([{"name":"N"}])",
           R"([{"id":"ok","name":"N"},{"id":"c1","name":"N","live":{"n":-1}}])",  // no partial list
           R"([{"id":"c1","name":"N","live":{"n":2.5}}])",
           R"([{"id":"c1","name":"N","live":{"n":4294967296}}])",
           R"([{"id":"c1","name":"N","live":{"avgPnl":null}}])",
           R"([{"id":"c1","name":"N","live":{"winRate":"0.5"}}])",
           R"([{"id":"c1","name":"N","live":null}])",
           R"([{"id":"c1","name":"N","backtest":7}])",
           R"([1])",
           R"({"items":[]})",
           R"([] x)",
       })
    EXPECT_FALSE(ComboEntry::from_json(body)) << body;
}

TEST(ComboCatalogue, LargestCountAndNonFiniteFloatsAreWritten) {
  const auto c = ComboEntry::from_json(R"([{"id":"c1","name":"N","live":{"n":4294967295}}])");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0].live.n, 4294967295u);
  ComboEntry e{.id = "x", .name = "y"};
  e.live.win_rate = std::numeric_limits<double>::quiet_NaN();
  e.backtest.avg_pnl = std::numeric_limits<double>::infinity();
  const std::string text = json::to_text(ComboEntry::serialize({e}));
  EXPECT_NE(text.find(R"("live":{"n":0,"winRate":null,"avgPnl":0.0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("backtest":{"n":0,"winRate":0.0,"avgPnl":null})"), std::string::npos) << text;
}

TEST(MarketRecords, FundingAvailabilityAndStaleness) {
  const auto absent = json::read_text<FundingRatesResponse>(R"({})");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->usable());
  EXPECT_FALSE(absent->stale);
  const auto null = json::read_text<FundingRatesResponse>(R"({"available":null})");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->usable());
  const auto off = json::read_text<FundingRatesResponse>(
      R"({"rates":[{"symbol":"BTCUSDT","rate":0.01,"next_funding":"t","annualized":10.95}],"available":false})");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->usable());
  EXPECT_EQ(off->rates.at(0), (FundingRate{"BTCUSDT", 0.01, "t", 10.95}));
  const auto arr = json::read_text<FundingRatesResponse>(R"([[["ETHUSDT",-0.02]],true,true])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_TRUE(arr->stale);
  EXPECT_EQ(arr->rates.at(0).rate, -0.02);
}

TEST(MarketRecords, Unreadable) {
  for (const char* body : {R"({"rates":[{"symbol":"BTCUSDT"}]})", R"({"rates":[{"symbol":"BTCUSDT","rate":"0.1"}]})",
                           R"({"stale":null})", R"({"stale":true,"stale":false})", R"({} {})"})
    EXPECT_FALSE(json::read_text<FundingRatesResponse>(body)) << body;
  for (const char* body : {R"({"symbol":"X","bid_depth_usd":1})", R"({"symbol":"X","bid_depth_usd":1,"ask_depth_usd":null})",
                           R"(["X",1])"})
    EXPECT_FALSE(json::read_text<DepthAnalysis>(body)) << body;
  for (const char* body : {R"({"price":1})", R"({"trend":"up"})", R"({"price":1,"trend":"up","btcd_veto_long":null})"})
    EXPECT_FALSE(json::read_text<BtcMacro>(body)) << body;
}

TEST(MarketRecords, MacroDefaultsAndArrayForm) {
  const auto m = json::read_text<BtcMacro>(R"([65000.5,-1.2,"down"])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, (BtcMacro{.price = 65000.5, .change_pct = -1.2, .trend = "down"}));
  const auto d = json::read_text<DepthAnalysis>(R"({"symbol":"X","bid_depth_usd":1,"ask_depth_usd":2,"ignored":[]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->source, "");
  EXPECT_FALSE(d->truncated);
}

}  // namespace
}  // namespace velmora::market
