#include "bot/strategy/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/record_cases.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy {
namespace {

using json::testing::Case;

TEST(StrategyEnums, NameOrSingleNullMember) {
  for (const Case& c : std::vector<Case>{
           {R"("long")", R"("long")"},
           {R"({"long":null})", R"("long")"},
           {R"({"neutral":null})", R"("neutral")"},
           {R"("Long")", "!unknown variant `Long`, expected one of `long`, `short`, `neutral`"},
           {R"({"flat":null})", "!unknown variant `flat`, expected one of `long`, `short`, `neutral`"},
           {R"({"long":1})", "!invalid type: integer `1`, expected unit variant"},
           {R"({})", "!invalid value: map, expected map with a single key"},
           {R"({"long":null,"short":null})", "!invalid value: map, expected map with a single key"},
           {"0", "!invalid type: integer `0`, expected string or map"},
           {"null", "!invalid type: null, expected string or map"},
           {"true", "!invalid type: boolean `true`, expected string or map"},
           {R"(["long"])", "!invalid type: sequence, expected string or map"},
       })
    json::testing::check<Side>(c);

  // Lists of two are still "one of": the strategy model's messages name every variant alike.
  json::testing::check<MarketKind>({R"("perp")", "!unknown variant `perp`, expected one of `futures`, `spot`"});
  json::testing::check<StrategyKind>({R"("DCA")", "!unknown variant `DCA`, expected one of `dca`, `grid`"});
  json::testing::check<GridSpacing>({R"({"geom":null})", R"("geom")"});
  json::testing::check<GridSpacing>({R"("log")", "!unknown variant `log`, expected one of `arith`, `geom`"});
  json::testing::check<CrossDirection>({R"("left")", "!unknown variant `left`, expected one of `up`, `down`"});
  json::testing::check<FillKind>({R"("fee")", "!unknown variant `fee`, expected one of `fill`, `funding`, `liquidation`"});
  json::testing::check<Liquidity>({R"("mid")", "!unknown variant `mid`, expected one of `maker`, `taker`"});
  json::testing::check<Liquidity>({R"({"taker":null})", R"("taker")"});
}

TEST(StrategyEnums, ExitReasonsByExactName) {
  const std::vector<std::string> names{"tp",         "trail",  "sl",     "liq",         "stop",
                                       "gridTp",     "timeout", "ddstop", "portfolioDd", "dailyStop",
                                       "remoteKill", "manual", "keyResetBookClose", "end", "sizeDown"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(exit_reason_name(static_cast<ExitReason>(i)), names[i]);
    json::testing::check<ExitReason>({"\"" + names[i] + "\"", "\"" + names[i] + "\""});
  }
  json::testing::check<ExitReason>(
      {R"("gridtp")",
       "!unknown variant `gridtp`, expected one of `tp`, `trail`, `sl`, `liq`, `stop`, `gridTp`, `timeout`, "
       "`ddstop`, `portfolioDd`, `dailyStop`, `remoteKill`, `manual`, `keyResetBookClose`, `end`, `sizeDown`"});
}

TEST(StrategyEnums, KindNames) {
  const std::vector<StrategyKind> kinds{StrategyKind::Grid, StrategyKind::Dca, StrategyKind::Grid};
  EXPECT_EQ(kind_names(kinds), (std::vector<std::string>{"grid", "dca", "grid"}));
  EXPECT_TRUE(kind_names({}).empty());
}

TEST(OrderRecords, WrittenWithEveryMemberInOrder) {
  PlannedOrder o{.client_id = "vqabc-2-so2",
                 .role = OrderRole::safety(2),
                 .side = OrderSide::Buy,
                 .kind = OrderType::Limit,
                 .price = 95.5,
                 .qty = 0.25,
                 .active_from_leg = 3,
                 .state = OrderState::Open};
  EXPECT_EQ(json::write_text(o),
            R"({"clientId":"vqabc-2-so2","role":{"role":"safety","index":2},"side":"buy","kind":"limit",)"
            R"("price":95.5,"qty":0.25,"activeFromLeg":3,"state":"open"})");

  struct Row {
    OrderRole role;
    std::string text;
  };
  for (const Row& r : std::vector<Row>{
           {OrderRole::base(), R"({"role":"base"})"},
           {OrderRole::take_profit(), R"({"role":"takeProfit"})"},
           {OrderRole::stop_loss(), R"({"role":"stopLoss"})"},
           {OrderRole::grid_buy(0), R"({"role":"gridBuy","index":0})"},
           {OrderRole::grid_sell(65535), R"({"role":"gridSell","index":65535})"},
           {OrderRole::close(), R"({"role":"close"})"},
       })
    EXPECT_EQ(json::write_text(r.role), r.text);

  o.kind = OrderType::StopMarket;
  o.state = OrderState::PartiallyFilled;
  o.price = NAN;
  EXPECT_NE(json::write_text(o).find(R"("kind":"stopMarket","price":null,"qty":0.25,"activeFromLeg":3,"state":"partiallyFilled")"),
            std::string::npos);

  StrategyNote n{.at_ms = 5, .bot_id = "sb_1", .symbol = "BTCUSDT", .key = "priceStale", .detail = std::nullopt};
  EXPECT_EQ(json::write_text(n), R"({"atMs":5,"botId":"sb_1","symbol":"BTCUSDT","key":"priceStale","detail":null})");
  n.detail = "x";
  EXPECT_EQ(json::write_text(n), R"({"atMs":5,"botId":"sb_1","symbol":"BTCUSDT","key":"priceStale","detail":"x"})");
}

TEST(OrderRecords, FillAndUtilisationRequireEveryMember) {
  const std::string fill =
      R"({"clientId":"vqab-1-base","ts":1700000000000,"price":100.0,"qty":-0.5,"liquidity":"taker",)"
      R"("feeQuote":0.025,"realizedQuote":-1.5,"barOpenMs":1699999980000,"leg":4,"kind":"fill"})";
  for (const Case& c : std::vector<Case>{
           {fill, fill},
           {R"(["c",1,2,3,"maker",0,0,4,5,"funding"])",
            R"({"clientId":"c","ts":1,"price":2.0,"qty":3.0,"liquidity":"maker","feeQuote":0.0,"realizedQuote":0.0,)"
            R"("barOpenMs":4,"leg":5,"kind":"funding"})"},
           {R"({"clientId":"c","ts":1,"price":2,"qty":3,"liquidity":"maker","feeQuote":0,"realizedQuote":0,"barOpenMs":4,"kind":"fill"})",
            "!missing field `leg`"},
           {R"(["c",1,2,3,"maker",0,0,4,5])", "!invalid length 9, expected struct Fill with 10 elements"},
           {R"({"clientId":"c","ts":-1})", "!invalid value: integer `-1`, expected u64"},
       })
    json::testing::check<Fill>(c);

  for (const Case& c : std::vector<Case>{
           {"[1,2,3]", R"({"marginBars":1.0,"commitBars":2.0,"bars":3.0})"},
           {R"({"marginBars":1,"commitBars":2})", "!missing field `bars`"},
           {"[1,2]", "!invalid length 2, expected struct Utilisation with 3 elements"},
           {"[1,2,3,4]", "!invalid length 4, expected fewer elements in array"},
       })
    json::testing::check<Utilisation>(c);
}

TEST(StrategyRiskRecord, ObjectOrShortArray) {
  for (const Case& c : std::vector<Case>{
           {R"({"portfolioDdPct":10})", R"({"portfolioDdPct":10.0,"budgetCapPct":null})"},
           {R"({"budgetCapPct":50,"portfolioDdPct":12.5,"x":1})", R"({"portfolioDdPct":12.5,"budgetCapPct":50.0})"},
           {"[10]", R"({"portfolioDdPct":10.0,"budgetCapPct":null})"},
           {"[10,null]", R"({"portfolioDdPct":10.0,"budgetCapPct":null})"},
           {"[10,40]", R"({"portfolioDdPct":10.0,"budgetCapPct":40.0})"},
           {R"({"budgetCapPct":50})", "!missing field `portfolioDdPct`"},
           {"[]", "!invalid length 0, expected struct StrategyRisk with 2 elements"},
           {"[10,40,1]", "!invalid length 3, expected fewer elements in array"},
           {R"({"portfolioDdPct":10,"portfolioDdPct":11})", "!duplicate field `portfolioDdPct`", true},
           {R"({"portfolioDdPct":null})", "!invalid type: null, expected f64"},
       })
    json::testing::check<StrategyRisk>(c);
}

}  // namespace
}  // namespace velmora::bot::strategy
