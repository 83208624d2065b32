// The adapter against the WOO X fake on its staging host: the real client, every signature checked, client
// order ids as numbers, stops that carry the position's full size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/woo.hpp"
#include "fakes/venues/woo.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::FaultKind;

class WooAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    const platform::EndpointTable table{{"https://api.staging.woox.io", fake.server().base_url()}};
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      auto c = std::make_unique<rest::RestClient>(woo::descriptor(), std::move(creds), http, table);
      (void)c->set_sandbox_mode(true);
      return c;
    });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  vault::ExchangeCredential credential(std::string secret = "woo-secret-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "woo";
    c.api_key = platform::SecretString("woo-key-1");
    c.api_secret = platform::SecretString(secret);
    return c;
  }

  fakes::venues::FakeWoo fake{"woo-key-1", "woo-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST(WooSigner, MatchesTheDocumentedRequestExample) {
  // WOO X's request example (secret, timestamp, both requests), signed once with
  // printf '%s' '<prehash>' | openssl dgst -sha256 -hmac 'QHKRXHPAW1MC9YGZMAT8YDJG2HPR'
  const char* secret = "QHKRXHPAW1MC9YGZMAT8YDJG2HPR";
  const auto sign = [&](std::string_view method, std::string_view path, std::string_view query,
                        std::string_view body) {
    return prehash::signature(secret, prehash::prehash_text("1578565539808", method, path, query, body),
                              prehash::Encoding::HexLower);
  };
  EXPECT_EQ(sign("GET", "/v3/algo/orders", "algoType=STOP", ""),
            "fddab579aff8c193f920c2d4f0cda6a21a60f06fd9c3916541ecc4f6461f5977");
  EXPECT_EQ(sign("POST", "/v3/algo/order", "",
                 R"({"symbol": "PERP_BTC_USDT", "side": "BUY", "reduceOnly": false, "type": "MARKET", )"
                 R"("quantity": "1", "algoType": "TRAILING_STOP", "callbackRate": "100"})"),
            "d2d18e208166bb9bc79d836bd4a8e80ba310abe75821079c18c51aa877f4b737");
}

TEST_F(WooAdapter, ANamedIdBecomesOneNumberOnPlacementAndLookup) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 3, {}));
  EXPECT_EQ(fake.account().leverage("BTCUSDT"), 3);
  // The leverage is a PUT with its JSON body, for the isolated margin the orders use.
  const auto leverage = fake.server().requests("PUT", "/v3/futures/leverage");
  ASSERT_EQ(leverage.size(), 1u);
  EXPECT_EQ(Value::parse(leverage[0].body), (Value{{"symbol", "PERP_BTC_USDT"}, {"leverage", 3}, {"marginMode", "ISOLATED"}}));
  EXPECT_EQ(leverage[0].query, "");
  const std::string number = venue_client_id(ClientIdStyle::Numeric, "vq-woo-1");
  ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos);

  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-woo-1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  EXPECT_TRUE(fake.account().isolated());
  const auto body = Value::parse(fake.server().requests("POST", "/v3/trade/order").front().body);
  EXPECT_EQ(body["clientOrderId"].dump(), number);
  EXPECT_EQ(body["marginMode"], "ISOLATED");
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-woo-1", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_EQ(fake.server().requests("GET", "/v3/trade/order").back().query, "clientOrderId=" + number);
}

TEST_F(WooAdapter, AReduceInTwoChunksResizesTheStopBeforeCancellingTheOldOne) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");
  const auto old_id = fake.account().open_orders("BTCUSDT").at(0).id;
  // A top-level conditional order: a STOP with its trigger, reduce-only, for the position's size.
  const auto placed = Value::parse(fake.server().requests("POST", "/v3/trade/algoOrder").at(0).body);
  EXPECT_EQ(placed["algoType"], "STOP");
  EXPECT_EQ(placed["type"], "MARKET");
  EXPECT_EQ(placed["side"], "SELL");
  EXPECT_EQ(placed["triggerPrice"], "45000");
  EXPECT_EQ(placed["quantity"], "0.01");
  EXPECT_EQ(placed["reduceOnly"], true);
  EXPECT_FALSE(placed.contains("marginMode"));

  fake.server().clear_requests();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.004, false, true, "", {}));
  const auto resting = fake.account().open_orders("BTCUSDT");
  ASSERT_EQ(resting.size(), 1u);
  EXPECT_DOUBLE_EQ(resting[0].qty, 0.006);
  EXPECT_DOUBLE_EQ(resting[0].trigger, 45000);
  // The smaller stop is placed first, then the old one cancelled.
  std::vector<std::string> steps;
  for (const auto& r : fake.server().requests())
    if (r.path == "/v3/trade/algoOrder") steps.push_back(r.method);
  EXPECT_EQ(steps, (std::vector<std::string>{"POST", "DELETE"}));
  EXPECT_EQ(fake.account().find(old_id, false)->status, "canceled");
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");  // the re-sized stop is its own

  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.006, false, true, "", {}));
  EXPECT_TRUE(fake.account().open_orders("BTCUSDT").empty());
  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  EXPECT_EQ(trades->size(), 3u);
}

TEST_F(WooAdapter, AStopAndATakeProfitRestAsStopsToldApartByTheirTags) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 56000, true, true, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  ASSERT_TRUE(take) << take.error().diagnostic();
  const auto placed = fake.server().requests("POST", "/v3/trade/algoOrder");
  ASSERT_EQ(placed.size(), 2u);
  for (const auto& r : placed) EXPECT_EQ(Value::parse(r.body)["algoType"], "STOP") << r.body;
  EXPECT_EQ(Value::parse(placed[0].body)["algoOrderTag"], "stopLoss");
  EXPECT_EQ(Value::parse(placed[1].body)["algoOrderTag"], "takeProfit");

  // The take-profit fires on the rise and closes the position.
  fake.account().set_price("BTCUSDT", 56500);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "FINISHED");
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 0);
  const auto fills = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(fills);
  ASSERT_EQ(fills->size(), 2u);
  EXPECT_DOUBLE_EQ(std::stod(fills->back().price), 56500);
  const auto read = fake.server().requests("GET", "/v3/trade/transactionHistory");
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back().query, "symbol=PERP_BTC_USDT&startTime=0&limit=100");
}

TEST_F(WooAdapter, TheFakeRefusesWhatTheDocumentationDoesNotDescribe) {
  // Through the real client and signer: a wrong method, parameters in the wrong place or not on the page, and
  // order types WOO X does not have, each answered in WOO X's error shape.
  rest::RestClient client(woo::descriptor(), {platform::SecretString("woo-key-1"), platform::SecretString("woo-secret-1"), {}},
                          http, platform::EndpointTable{{"https://api.staging.woox.io", fake.server().base_url()}});
  ASSERT_TRUE(client.set_sandbox_mode(true));
  const Value order{{"symbol", "PERP_BTC_USDT"}, {"side", "BUY"}, {"type", "MARKET"}, {"quantity", "0.01"}};
  const auto with = [](Value v, const char* name, Value value) {
    v[name] = std::move(value);
    return v;
  };
  const Value stop{{"symbol", "PERP_BTC_USDT"}, {"side", "SELL"}, {"algoType", "STOP"}, {"type", "MARKET"},
                   {"triggerPrice", "45000"}, {"quantity", "0.01"}, {"reduceOnly", true}};
  struct Case {
    rest::Operation op;
    Value params;
    const char* message;
  };
  const std::vector<Case> cases{
      {{"x", "POST", "/v3/futures/leverage", true, true}, Value{{"symbol", "PERP_BTC_USDT"}, {"leverage", 3}},
       "woo -1000: POST is not a method of /v3/futures/leverage"},
      {{"x", "PUT", "/v3/futures/leverage", true, true, true}, Value{{"symbol", "PERP_BTC_USDT"}, {"leverage", 3}},
       "woo -1004: parameters of a PUT go in the JSON body"},
      {{"x", "POST", "/v3/trade/order", true, true, true}, order, "woo -1004: parameters of a POST go in the JSON body"},
      {{"x", "POST", "/v3/trade/order", true, true}, with(order, "type", "STOP_MARKET"), "woo -1005: type is invalid"},
      {{"x", "POST", "/v3/trade/order", true, true}, with(order, "stopPrice", "1"),
       "woo -1004: Unknown parameter: stopPrice"},
      {{"x", "POST", "/v3/trade/algoOrder", true, true}, with(stop, "algoType", "STOP_LOSS"),
       "woo -1005: algoType is invalid"},
      {{"x", "POST", "/v3/trade/algoOrder", true, true}, with(stop, "marginMode", "ISOLATED"),
       "woo -1004: Unknown parameter: marginMode"},
      {{"x", "DELETE", "/v3/trade/algoOrder", true, true}, Value{{"symbol", "PERP_BTC_USDT"}, {"orderId", "1"}},
       "woo -1004: Unknown parameter: orderId"},
      {{"x", "GET", "/v3/trade/transactionHistory", true, false}, Value{{"symbol", "PERP_BTC_USDT"}, {"size", 100}},
       "woo -1004: Unknown parameter: size"},
  };
  for (const Case& c : cases) {
    const auto reply = client.send(c.op, c.params);
    ASSERT_FALSE(reply) << c.message;
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_TRUE(client.send({"x", "POST", "/v3/trade/order", true, true}, order)) << "the well-formed order is taken";
}

TEST_F(WooAdapter, PositionModeAndKeyCheck) {
  const auto cred = credential();
  struct Case {
    const char* mode;
    bool hedged;
  };
  for (const Case c : {Case{"ONE_WAY", false}, Case{"HEDGE_MODE", true}}) {
    fake.set_position_mode(c.mode);
    EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), c.hedged) << c.mode;
  }
  EXPECT_EQ(adapter->key_flags(manager, cred, {}), (KeyFlags{true, false, false}));
  fake.set_permissions(R"(["READ","TRADE","WITHDRAWAL"])");
  EXPECT_EQ(adapter->key_flags(manager, cred, {}), (KeyFlags{true, true, false}));
  EXPECT_EQ(verdict_of_error(adapter->key_flags(manager, credential("nope"), {}).error()).code,
            "keyRejected|AuthenticationError: woo -1001: The request signature is invalid.");
}

TEST_F(WooAdapter, ALostCreateIsFoundByClientIdAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  fake.account().add_fault("/v3/trade/order", {FaultKind::DropAfterApply});
  EXPECT_EQ(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-lost", {}).error(),
            BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_EQ(fake.server().requests("POST", "/v3/trade/order").size(), 1u);

  fake.account().plan_fills({0.5});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {});
  ASSERT_TRUE(partial);
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.005);
  for (const FaultKind kind : {FaultKind::ServerError, FaultKind::Maintenance}) {
    fake.account().add_fault("/v3/asset/balances", {kind});
    EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  }
  fake.account().add_fault("/v3/asset/balances", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
