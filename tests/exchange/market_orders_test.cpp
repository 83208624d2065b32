// Market orders, their confirmation and the chunked close, as tables and against the fake futures account.
#include "exchange/market_orders.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "bot/engine/live_id.hpp"
#include "exchange/binance_world.hpp"

namespace velmora::exchange {
namespace {

using fakes::FakeReply;
using testing::BinanceWorld;
namespace lo = live_orders;

// format_decimal drops the sign, rounds to 8 decimals and trims trailing zeros, so -0.002 gives
// 0.002 and 0.000000004 gives 0.
TEST(MarketOrderForms, DecimalAndClientId) {
  const std::pair<double, const char*> decimals[] = {{100, "100"},     {0.5, "0.5"},   {-0.002, "0.002"},
                                                      {0.000000004, "0"}, {0.0015, "0.0015"}, {-3.25, "3.25"},
                                                      {0.123456789, "0.12345679"}, {12, "12"}};
  for (const auto& [v, text] : decimals) EXPECT_EQ(lo::format_decimal(v), text) << v;
  // Characters such as - and _ are left out, and the id is cut to 36 characters in all: 2 for the
  // prefix and 34 of the 40 x's below.
  EXPECT_EQ(bot::engine::live::client_order_id("pos-1_a"), "vqpos1a");
  EXPECT_EQ(bot::engine::live::client_order_id(""), "vq");
  EXPECT_EQ(bot::engine::live::client_order_id(std::string(40, 'x') + "é"), "vq" + std::string(34, 'x'));
  EXPECT_EQ(lo::market_order_query("BTCUSDT", true, 0.5, "vqa", 7),
            "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.5&newClientOrderId=vqa&newOrderRespType=RESULT&timestamp=7");
  // The same flag gives opposite sides in the two queries: true buys in a market order, but in a
  // reducing one it says that the position is long, which is closed by a SELL.
  EXPECT_EQ(lo::reduce_order_query("BTCUSDT", true, 2, 7),
            "symbol=BTCUSDT&side=SELL&type=MARKET&quantity=2&reduceOnly=true&newOrderRespType=RESULT&timestamp=7");
}

TEST(MarketOrderForms, FillRule) {
  struct Case {
    const char* reply;
    std::optional<MarketFill> fill;
  };
  // A price of zero doesn't count, so the first reply is priced from its quote total: 150.5 / 0.5
  // = 301. Quantities must be JSON texts, and a repeated member or trailing characters spoil the
  // whole reply. The array form is read by position, with the id first and the quantity last.
  const Case cases[] = {
      {R"({"orderId":5,"executedQty":"0.5","avgPrice":"0.00","cumQuote":"150.5"})", MarketFill{5, 301, 0.5}},
      {R"({"orderId":5,"executedQty":"0.5","avgPrice":"100.0"})", MarketFill{5, 100, 0.5}},
      {R"({"orderId":5,"executedQty":"0.5"})", std::nullopt},
      {R"({"orderId":5,"executedQty":"abc","avgPrice":"100"})", std::nullopt},
      {R"({"orderId":5,"executedQty":0.5,"avgPrice":"100"})", std::nullopt},
      {R"({"orderId":5,"orderId":5,"executedQty":"0.5","avgPrice":"100"})", std::nullopt},
      {R"([5,"100","50","0.5"])", MarketFill{5, 100, 0.5}},
      {R"({"orderId":5,"executedQty":"0.5","avgPrice":"100"} x)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lo::fill_from_reply(c.reply), c.fill) << c.reply;
  EXPECT_EQ(lo::reply_order_id(R"({"orderId":"123"})"), std::nullopt);
  EXPECT_EQ(lo::reply_order_id(R"({"orderId":123,"executedQty":"x"})"), 123);
  EXPECT_EQ(lo::open_order_count("[]"), 0u);
  EXPECT_EQ(lo::open_order_count(R"({"orders":[1,2]})"), 2u);
  EXPECT_EQ(lo::open_order_count(R"({"total":2})"), std::nullopt);
  using Ids = std::optional<std::vector<std::int64_t>>;
  // An empty list means that the reply was understood and held no such id, while nullopt means
  // that it was unreadable. An object without a usable integer id is skipped; a row that isn't an
  // object, such as 7, spoils the whole reply.
  const std::vector<std::tuple<const char*, const char*, Ids>> listed = {
      {R"([{"algoId":7},{"algoId":9,"orderId":1}])", "algoId", Ids{{7, 9}}},
      {R"({"orders":[{"orderId":3},{"clientOrderId":"x"}]})", "orderId", Ids{{3}}},
      {R"([{"orderId":"3"}])", "orderId", Ids{std::vector<std::int64_t>{}}},
      {R"([])", "algoId", Ids{std::vector<std::int64_t>{}}},
      {R"([7])", "algoId", std::nullopt},
      {R"({"total":2})", "algoId", std::nullopt},
      {R"(not json)", "algoId", std::nullopt},
  };
  for (const auto& [reply, member, ids] : listed) EXPECT_EQ(lo::open_order_ids(reply, member), ids) << reply;
}

// An id is a JSON integer of the signed 64-bit range: an unsigned one past it reads as none, never as a negative id.
TEST(MarketOrderForms, IdsPastTheSignedRangeReadAsNone) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    EXPECT_EQ(lo::reply_order_id(std::string(R"({"orderId":)") + text + "}"), id) << text;
    // The good id 7 behind the tested one shows that an out-of-range id costs its own row and not
    // the rest of the list.
    const auto ids = lo::open_order_ids(std::string(R"([{"algoId":)") + text + R"(},{"algoId":7}])", "algoId");
    const std::vector<std::int64_t> want = id ? std::vector<std::int64_t>{*id, 7} : std::vector<std::int64_t>{7};
    EXPECT_EQ(ids, want) << text;
  }
}

TEST(MarketOrderForms, Outcome) {
  auto progress = [](const char* status, double qty) {
    return providers::binance_http::BinanceResult<OrderProgress>(
        OrderProgress{qty > 0, MarketFill{1, qty > 0 ? 100.0 : 0.0, qty}, status});
  };
  // A filled quantity decides for filled even when the status is CANCELED. With nothing filled the
  // status decides: EXPIRED is final and NEW is still open. A failed read proves neither, so it
  // leaves the order unsettled.
  EXPECT_TRUE(std::holds_alternative<OrderFailed>(lo::order_outcome(progress("EXPIRED", 0))));
  EXPECT_EQ(lo::order_outcome(progress("PARTIALLY_FILLED", 0.3)), OrderFate(OrderFilled{MarketFill{1, 100, 0.3}}));
  EXPECT_TRUE(std::holds_alternative<OrderFilled>(lo::order_outcome(progress("CANCELED", 0.3))));
  EXPECT_TRUE(std::holds_alternative<OrderUnsettled>(lo::order_outcome(progress("NEW", 0))));
  EXPECT_TRUE(std::holds_alternative<OrderUnsettled>(
      lo::order_outcome(providers::binance_http::failure(providers::binance_http::BinanceError::rejected(-2013, "")))));
}

TEST(MarketOrderForms, SplitCloseQty) {
  SymbolRules rules{120.0, 0.001, 0.001, 0.1, 5, true};
  // A quantity above the market maximum is sent in pieces: 250 with a maximum of 120 gives 120,
  // 120 and 10. An exact multiple such as 240 leaves no empty piece at the end.
  EXPECT_EQ(lo::split_close_qty(250, rules), (std::vector<double>{120, 120, 10}));
  EXPECT_EQ(lo::split_close_qty(240, rules), (std::vector<double>{120, 120}));
  EXPECT_EQ(lo::split_close_qty(0, rules), std::vector<double>{});
  EXPECT_EQ(lo::split_close_qty(250, std::nullopt), std::vector<double>{250});
  SymbolRules big_min = rules;
  // A maximum below the minimum quantity can't give valid pieces, so the quantity stays whole, as
  // it does without rules.
  big_min.min_qty = 200;
  EXPECT_EQ(lo::split_close_qty(250, big_min), std::vector<double>{250});
  // Taking 0.3 from 1 three times in binary leaves a value slightly off 0.1, so this exact
  // comparison needs the rest to be rounded onto the step.
  SymbolRules small{0.3, 0.1, 0.1, 0.1, 0, true};
  EXPECT_EQ(lo::split_close_qty(1, small), (std::vector<double>{0.3, 0.3, 0.3, 0.1}));
  SymbolRules twelve{12.0, 0.001, 0.001, 0.1, 0, true};
  // 650 / 12 would need 55 pieces, but the plan stops at 51: 50 full ones make 600, and the last
  // carries the remaining 50 even though that is above the maximum.
  const auto plan = lo::split_close_qty(650, twelve);
  ASSERT_EQ(plan.size(), 51u);
  EXPECT_EQ(plan.back(), 50);
}

// Adds an enabled futures account and a BTCUSDT price of 100 to the fake Binance of the base
// class.
class MarketOrders : public BinanceWorld {
 protected:
  MarketOrders() {
    binance.account().enable();
    binance.set_price(kFutures, "BTCUSDT", 100.0);
  }
  std::size_t reads() const { return count(kFutures, "GET", "/fapi/v1/order"); }
};

TEST_F(MarketOrders, AFilledReplySendsNoReadAndIsRecorded) {
  const auto fill = orders::market_order(manager, hmac, "BTCUSDT", true, 0.5, "vqpos1");
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_EQ(fill->avg_price, 100.0);
  EXPECT_EQ(fill->executed_qty, 0.5);
  EXPECT_EQ(reads(), 0u);
  ASSERT_EQ(manager.own_orders().snapshot().size(), 1u);
  EXPECT_EQ(manager.own_orders().snapshot()[0].id, fill->order_id);
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.5);
  const auto status = orders::order_status(manager, hmac, "BTCUSDT", "vqpos1");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, "FILLED");
  EXPECT_TRUE(std::holds_alternative<OrderFilled>(lo::order_outcome(status)));
  // An id the account has never seen gives a failed read, which counts as unsettled and not as a
  // failed order.
  EXPECT_EQ(lo::order_outcome(orders::order_status(manager, hmac, "BTCUSDT", "vqnone")), OrderFate(OrderUnsettled{}));
}

TEST_F(MarketOrders, TwoFailedReadsThenAFill) {
  // The POST reply has a quantity of 0 and doesn't settle the order, so the reads start. The 503
  // and the unreadable body each use up one of three, and the last read is priced 50 / 0.5 = 100.
  binance.script(kFutures, "POST", "/fapi/v1/order", {{200, R"({"orderId":0,"executedQty":"0"})"}});
  binance.script(kFutures, "GET", "/fapi/v1/order",
                 {{503, "busy"}, {200, "not json"},
                  {200, R"({"orderId":0,"status":"FILLED","executedQty":"0.5","cumQuote":"50"})"}});
  const auto fill = orders::market_order(manager, hmac, "BTCUSDT", true, 0.5, "vq1");
  ASSERT_TRUE(fill);
  EXPECT_EQ(*fill, (MarketFill{0, 100, 0.5}));
  EXPECT_EQ(reads(), 3u);
  EXPECT_TRUE(manager.own_orders().snapshot().empty());  // id 0 is not recorded
}

TEST_F(MarketOrders, ThreeNewReadsAreUnknown) {
  // The order is accepted but nothing fills, so three reads find it open. The result is Unknown
  // and not a refusal, because the order may still fill later.
  binance.account().plan_fills({0});
  const auto fill = orders::market_order(manager, hmac, "BTCUSDT", true, 0.5, "vq1");
  ASSERT_FALSE(fill);
  EXPECT_EQ(fill.error().kind, Kind::Unknown);
  EXPECT_EQ(reads(), 3u);
}

// An id past the signed range is no id: read as one, it would be recorded and asked after as a negative number.
TEST_F(MarketOrders, AReplyWithoutIdIsUnknownAtOnce) {
  for (const char* reply : {R"({"executedQty":"x"})", R"({"orderId":9223372036854775808,"status":"NEW","executedQty":"0"})"}) {
    binance.script(kFutures, "POST", "/fapi/v1/order", {{200, reply}});
    EXPECT_EQ(orders::market_order(manager, hmac, "BTCUSDT", true, 0.5, "vq1").error().kind, Kind::Unknown) << reply;
    EXPECT_EQ(reads(), 0u) << reply;
    EXPECT_TRUE(manager.own_orders().snapshot().empty()) << reply;
  }
}

TEST_F(MarketOrders, ALostReplyIsUnknownAndNeverResent) {
  // On a kept connection the order follows a read that left the connection open for it.
  for (const bool kept : {false, true})
    for (FakeReply fault : {FakeReply{.drop = true}, FakeReply{.delay = std::chrono::milliseconds(1500)}}) {
      SCOPED_TRACE(kept ? "kept connection" : "connection per request");
      binance.server(kFutures).keep_connections(kept);
      // The fake books the order first and then drops or delays the reply, so the order exists
      // although the client sees a failure. The delay of 1,500 ms is well past the client's 400 ms
      // timeout.
      binance.account().fault_after_apply("POST", "/fapi/v1/order", fault);
      platform::HttpClientOptions opts = exchange_client_options();
      opts.timeout = std::chrono::milliseconds(400);
      ExchangeManager quick(platform::SystemClock::instance(), opts);
      const std::size_t before = binance.account().orders().size();
      const std::size_t sent = count(kFutures, "POST", "/fapi/v1/order");
      (void)orders::order_status(quick, hmac, "BTCUSDT", "vqnone");
      // The number of orders so far makes the client id new in each round. The account starts
      // empty, so the first one is vqlost0, the id looked up at the end.
      const auto fill = orders::market_order(quick, hmac, "BTCUSDT", true, 0.5, "vqlost" + std::to_string(before));
      ASSERT_FALSE(fill);
      EXPECT_EQ(fill.error().kind, Kind::Unknown);
      // One more order and one more POST: a resend after a lost reply could open the position
      // twice.
      EXPECT_EQ(binance.account().orders().size(), before + 1);
      EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/order"), sent + 1);
    }
  // The caller settles it by the client order id.
  EXPECT_TRUE(std::holds_alternative<OrderFilled>(
      lo::order_outcome(orders::order_status(manager, hmac, "BTCUSDT", "vqlost0"))));
}

TEST_F(MarketOrders, ChunkedCloseWeightsTheAverage) {
  binance.account().set_position("BTCUSDT", 250, 90);
  binance.script(kFutures, "POST", "/fapi/v1/order",
                 {{200, R"({"orderId":1,"executedQty":"120","avgPrice":"100"})"},
                  {200, R"({"orderId":2,"executedQty":"120","avgPrice":"101"})"},
                  {200, R"({"orderId":3,"executedQty":"10","avgPrice":"102"})"}});
  const auto fill = orders::close_position(manager, hmac, "BTCUSDT", 250, true);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->order_id, 3);
  EXPECT_EQ(fill->executed_qty, 250);
  // The average is weighted by quantity: (120 * 100 + 120 * 101 + 10 * 102) / 250 = 25,140 / 250 =
  // 100.56. The order id is that of the last piece.
  EXPECT_NEAR(fill->avg_price, 100.56, 1e-9);
  const auto sent = binance.requests(kFutures, "POST", "/fapi/v1/order");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].query.find("side=SELL&type=MARKET&quantity=120&reduceOnly=true"), std::string::npos);

  // The second piece is refused after the first has closed 120. The refusal is returned in place
  // of a fill and the third piece isn't sent, so the POST count goes from 3 to 5.
  binance.script(kFutures, "POST", "/fapi/v1/order",
                 {{200, R"({"orderId":1,"executedQty":"120","avgPrice":"100"})"},
                  {400, R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})"}});
  const auto refused = orders::close_position(manager, hmac, "BTCUSDT", 250, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), BinanceError::rejected(-2022, "ReduceOnly Order is rejected."));
  EXPECT_EQ(binance.requests(kFutures, "POST", "/fapi/v1/order").size(), 5u);
}

TEST_F(MarketOrders, RoutesByExchangeId) {
  for (const char* id : {"Binance", "kraken"}) {
    const auto c = testing::credential(id, "hmac-key", "hmac-secret");
    EXPECT_EQ(orders::market_order(manager, c, "BTCUSDT", true, 1, "vq").error().msg,
              "no order path for this exchange");
    EXPECT_EQ(orders::close_position(manager, c, "BTCUSDT", 1, true).error().msg, "no order path for this exchange");
  }
  // The & would start a new query parameter, so the symbol is checked first. Like an exchange id
  // without a route, it fails before anything is sent.
  EXPECT_EQ(orders::market_order(manager, hmac, "BTC&USDT", true, 1, "vq").error().msg, "invalid symbol");
  EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/order"), 0u);
}

}  // namespace
}  // namespace velmora::exchange
