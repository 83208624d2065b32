// Protective orders, position mode, margin, leverage and the resting orders of a symbol against the fake.
#include "exchange/protective.hpp"

#include <gtest/gtest.h>

#include "exchange/binance_world.hpp"
#include "exchange/market_orders.hpp"
#include "json/text.hpp"

namespace velmora::exchange {
namespace {

using testing::BinanceWorld;

class Protective : public BinanceWorld {
 protected:
  Protective() {
    binance.account().enable();
    binance.set_price(kFutures, "BTCUSDT", 100.0);
    binance.account().set_position("BTCUSDT", 1, 100);
  }
  static fakes::FakeReply refusal(int code) {
    return {400, R"({"code":)" + std::to_string(code) + R"(,"msg":"refused"})"};
  }
};

TEST(ProtectiveForms, QueryAndReaders) {
  EXPECT_EQ(live_orders::protective_query("BTCUSDT", true, false, 0.000123, 9),
            "algoType=CONDITIONAL&symbol=BTCUSDT&side=SELL&type=STOP_MARKET&triggerPrice=0.000123&closePosition=true"
            "&workingType=CONTRACT_PRICE&timestamp=9");
  EXPECT_NE(live_orders::protective_query("BTCUSDT", false, true, 250, 9).find("side=BUY&type=TAKE_PROFIT_MARKET&triggerPrice=250&"),
            std::string::npos);
  EXPECT_TRUE(json::read_text<RawAlgoOutcome>(R"({"actualOrderId":"12","algoStatus":"FINISHED"})"));
  EXPECT_TRUE(json::read_text<RawAlgoOutcome>(R"({"actualOrderId":12})"));
  EXPECT_FALSE(json::read_text<RawOrderClient>(R"({"clientOrderId":5})"));
}

TEST_F(Protective, PlacedStopRestsFiresAndIsRecorded) {
  const auto id = orders::place_protective(manager, hmac, "BTCUSDT", 95, true, false);
  ASSERT_TRUE(id) << id.error().diagnostic();
  ASSERT_EQ(manager.own_orders().snapshot().size(), 1u);
  EXPECT_EQ(manager.own_orders().snapshot()[0].kind, OwnOrderKind::Algo);
  EXPECT_EQ(*orders::algo_status(manager, hmac, "BTCUSDT", *id), "NEW");
  EXPECT_EQ(*orders::open_orders(manager, hmac, "BTCUSDT"), 1u);
  binance.set_price(kFutures, "BTCUSDT", 94.0);
  EXPECT_EQ(*orders::algo_status(manager, hmac, "BTCUSDT", *id), "FINISHED");
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.0);
  EXPECT_EQ(*orders::open_orders(manager, hmac, "BTCUSDT"), 0u);
  // Refused as unknown (-2011), and no open list shows it: it is gone.
  EXPECT_TRUE(orders::cancel_protective(manager, hmac, "BTCUSDT", *id));

  binance.script(kFutures, "POST", "/fapi/v1/algoOrder", {{200, R"({"algoId":0,"algoStatus":"NEW"})"}});
  EXPECT_EQ(*orders::place_protective(manager, hmac, "BTCUSDT", 95, true, false), 0);
  EXPECT_EQ(manager.own_orders().snapshot().size(), 1u);
}

// A placement whose reply is lost finds its order in the listing; with the listing unreadable too it is placed,
// unconfirmed, under its request's key; a refusal because one rests answers an own one at the trigger.
TEST_F(Protective, APlacementWithoutItsAnswerLooksItsOrderUp) {
  for (const bool long_side : {true, false}) {
    SCOPED_TRACE(long_side ? "long" : "short");
    binance.account().set_position("BTCUSDT", long_side ? 1 : -1, 100);
    const double level = long_side ? 95 : 105;
    binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", fakes::FakeReply{.drop = true});
    const auto found = orders::place_protective(manager, hmac, "BTCUSDT", level, long_side, false);
    ASSERT_TRUE(found) << found.error().diagnostic();
    ASSERT_EQ(binance.account().resting().size(), 1u);
    EXPECT_EQ(*found, binance.account().resting()[0].id);

    // One of that direction rests (-4130): the application's own at the trigger is the answer.
    const auto again = orders::place_protective(manager, hmac, "BTCUSDT", level, long_side, false);
    ASSERT_TRUE(again) << again.error().diagnostic();
    EXPECT_EQ(*again, *found);
    EXPECT_EQ(binance.account().resting().size(), 1u);
    ASSERT_TRUE(orders::cancel_all(manager, hmac, "BTCUSDT"));

    binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", fakes::FakeReply{.drop = true});
    binance.script(kFutures, "GET", "/fapi/v1/openAlgoOrders", {{503, "{}"}});
    const auto unconfirmed = orders::place_protective(manager, hmac, "BTCUSDT", level, long_side, false);
    binance.clear_script(kFutures, "GET", "/fapi/v1/openAlgoOrders");
    ASSERT_FALSE(unconfirmed);
    const auto key = orders::unconfirmed_key(unconfirmed.error());
    ASSERT_TRUE(key) << unconfirmed.error().diagnostic();
    EXPECT_EQ(*key % 10, 0);  // a stop's request
    EXPECT_EQ(binance.account().resting().size(), 1u);
    // The next listing knows the order by that request.
    const auto listing = orders::own_protectives(manager, hmac, "BTCUSDT", ListingAsk{.named = {*key}});
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->orders.size(), 1u);
    EXPECT_EQ(listing->orders[0].id, binance.account().resting()[0].id);
    ASSERT_TRUE(orders::cancel_all(manager, hmac, "BTCUSDT"));
  }
}

TEST_F(Protective, ACancelRefusedAsUnknownWhileTheStopStillRestsKeepsIt) {
  for (const int code : {-2011, -2013}) {
    const auto id = orders::place_protective(manager, hmac, "BTCUSDT", 95, true, false);
    ASSERT_TRUE(id);
    binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", refusal(code));
    const auto refused = orders::cancel_protective(manager, hmac, "BTCUSDT", *id);
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error().code, code);
    EXPECT_EQ(*orders::algo_status(manager, hmac, "BTCUSDT", *id), "NEW");
    // A list that cannot be read leaves it undecided: kept as well.
    binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", refusal(code));
    binance.account().refuse_next("GET", "/fapi/v1/openAlgoOrders", refusal(-1000));
    EXPECT_FALSE(orders::cancel_protective(manager, hmac, "BTCUSDT", *id)) << code;
    ASSERT_TRUE(orders::cancel_protective(manager, hmac, "BTCUSDT", *id));
    EXPECT_EQ(*orders::algo_status(manager, hmac, "BTCUSDT", *id), "CANCELED");
  }
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/openAlgoOrders"), 4u);
}

TEST_F(Protective, StatusRetriesNotFoundTwice) {
  const auto id = *orders::place_protective(manager, hmac, "BTCUSDT", 110, true, true);
  binance.account().algo_not_found_reads(2);
  EXPECT_EQ(*orders::algo_status(manager, hmac, "BTCUSDT", id), "NEW");
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/algoOrder"), 3u);
  binance.account().algo_not_found_reads(3);
  EXPECT_EQ(orders::algo_status(manager, hmac, "BTCUSDT", id).error().code, -2013);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/algoOrder"), 6u);
  binance.script(kFutures, "GET", "/fapi/v1/algoOrder", {{200, R"({"algoId":5})"}});
  EXPECT_EQ(orders::algo_status(manager, hmac, "BTCUSDT", id).error().kind, Kind::NetworkUnavailable);
}

TEST_F(Protective, ModeMarginLeverage) {
  EXPECT_EQ(*orders::position_mode(manager, hmac, "BTCUSDT"), false);
  binance.account().set_dual_side(true);
  EXPECT_EQ(*orders::position_mode(manager, hmac, "BTCUSDT"), true);
  for (const char* body : {"{}", R"({"dualSidePosition":"true"})", "no"}) {
    binance.script(kFutures, "GET", "/fapi/v1/positionSide/dual", {{200, body}});
    EXPECT_EQ(orders::position_mode(manager, hmac, "BTCUSDT").error().kind, Kind::NetworkUnavailable) << body;
  }

  EXPECT_TRUE(orders::set_isolated_margin(manager, hmac, "BTCUSDT"));
  EXPECT_TRUE(orders::set_isolated_margin(manager, hmac, "BTCUSDT"));  // -4046 the second time
  EXPECT_EQ(binance.account().margin_types().at("BTCUSDT"), "ISOLATED");
  binance.script(kFutures, "POST", "/fapi/v1/marginType", {refusal(-4047)});
  EXPECT_EQ(orders::set_isolated_margin(manager, hmac, "BTCUSDT").error().code, -4047);
  EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/marginType"), 3u);

  EXPECT_TRUE(orders::set_leverage(manager, hmac, "BTCUSDT", 7));
  EXPECT_EQ(binance.account().leverages().at("BTCUSDT"), 7);
  binance.script(kFutures, "POST", "/fapi/v1/leverage", {refusal(-1000), {200, "{}"}});
  EXPECT_TRUE(orders::set_leverage(manager, hmac, "BTCUSDT", 7));
  binance.script(kFutures, "POST", "/fapi/v1/leverage", {refusal(-1000)});
  EXPECT_EQ(orders::set_leverage(manager, hmac, "BTCUSDT", 7).error().code, -1000);
  binance.script(kFutures, "POST", "/fapi/v1/leverage", {refusal(-4028)});
  EXPECT_EQ(orders::set_leverage(manager, hmac, "BTCUSDT", 7).error().code, -4028);
  EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/leverage"), 6u);
}

TEST_F(Protective, OpenOrdersAndCancelAll) {
  (void)orders::place_protective(manager, hmac, "BTCUSDT", 95, true, false);
  (void)orders::place_protective(manager, hmac, "BTCUSDT", 110, true, true);
  binance.script(kFutures, "GET", "/fapi/v1/openOrders", {{200, R"([{"orderId":1}])"}});
  EXPECT_EQ(*orders::open_orders(manager, hmac, "BTCUSDT"), 3u);
  binance.script(kFutures, "GET", "/fapi/v1/openOrders", {{200, R"({"orders":[]})"}});
  EXPECT_EQ(*orders::open_orders(manager, hmac, "BTCUSDT"), 2u);
  binance.script(kFutures, "GET", "/fapi/v1/openOrders", {{200, R"({"total":1})"}});
  EXPECT_EQ(orders::open_orders(manager, hmac, "BTCUSDT").error().kind, Kind::Unknown);
  binance.script(kFutures, "GET", "/fapi/v1/openOrders", {refusal(-1003)});
  const std::size_t algo_reads = count(kFutures, "GET", "/fapi/v1/openAlgoOrders");
  EXPECT_EQ(orders::open_orders(manager, hmac, "BTCUSDT").error().code, -1003);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/openAlgoOrders"), algo_reads);

  binance.script(kFutures, "DELETE", "/fapi/v1/allOpenOrders", {refusal(-1001)});
  EXPECT_EQ(orders::cancel_all(manager, hmac, "BTCUSDT").error().code, -1001);
  EXPECT_EQ(count(kFutures, "DELETE", "/fapi/v1/algoOpenOrders"), 1u);
  binance.clear_script(kFutures, "DELETE", "/fapi/v1/allOpenOrders");
  binance.clear_script(kFutures, "GET", "/fapi/v1/openOrders");
  EXPECT_EQ(*orders::open_orders(manager, hmac, "BTCUSDT"), 0u);  // the algo cancel went through
  binance.script(kFutures, "DELETE", "/fapi/v1/algoOpenOrders", {refusal(-1002)});
  EXPECT_EQ(orders::cancel_all(manager, hmac, "BTCUSDT").error().code, -1002);
}

}  // namespace
}  // namespace velmora::exchange
