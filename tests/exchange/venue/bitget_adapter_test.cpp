// The adapter against the Bitget fake in demo trading: the real client, every signature and passphrase checked,
// the demo account's own names translated both ways.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/bitget.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::FaultKind;
using Kind = BinanceError::Kind;

class BitgetAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    const platform::EndpointTable table{{"https://api.bitget.com", fake.server().base_url()}};
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      auto c = std::make_unique<rest::RestClient>(bitget::descriptor(), std::move(creds), http, table);
      if (demo) (void)c->set_sandbox_mode(true);
      return c;
    });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  vault::ExchangeCredential credential(std::string secret = "bg-secret-1", std::string passphrase = "bg-pass-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "bitget";
    c.api_key = platform::SecretString("bg-key-1");
    c.api_secret = platform::SecretString(secret);
    c.passphrase = platform::SecretString(passphrase);
    return c;
  }

  bool demo = true;
  fakes::venues::FakeBitget fake{"bg-key-1", "bg-secret-1", "bg-pass-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST_F(BitgetAdapter, TradesOnTheDemoAccountUnderItsOwnNames) {
  const auto cred = credential();
  // BTCUSDT resolves to the demo contract; the fixed live names of the mode request reach the demo account.
  const auto rules = adapter->symbol_rules(manager, cred, "BTCUSDT", {});
  ASSERT_TRUE(rules) << rules.error().diagnostic();
  EXPECT_DOUBLE_EQ(rules->tick_size, 0.1);
  EXPECT_DOUBLE_EQ(rules->step_size, 0.001);
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);
  const auto mode_request = fake.server().requests("GET", "/api/v2/mix/account/account").front();
  EXPECT_EQ(mode_request.query, "symbol=SBTCSUSDT&productType=SUSDT-FUTURES&marginCoin=SUSDT");
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 4, {}));
  EXPECT_TRUE(fake.account().isolated());
  EXPECT_EQ(fake.account().leverage("BTCUSDT"), 4);

  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-bg1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  // Read back under the live name: the position of BTC/USDT:USDT.
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->positions.size(), 1u);
  EXPECT_EQ(snap->positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, 0.01);

  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto plan = Value::parse(fake.server().requests("POST", "/api/v2/mix/order/place-tpsl-order").front().body);
  EXPECT_EQ(plan["planType"], "loss_plan");
  EXPECT_EQ(plan["productType"], "SUSDT-FUTURES");
  EXPECT_EQ(plan["clientOid"], "vk" + std::to_string(*stop));
  // The resting check lists the plans with "planType" "profit_loss".
  EXPECT_NE(fake.server().requests("GET", "/api/v2/mix/order/orders-plan-pending").front().query.find(
                "planType=profit_loss"),
            std::string::npos);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 1u);

  // A new stop, then the old one cancelled.
  const auto moved = adapter->move_stop(manager, cred, "BTCUSDT", *stop, 48000, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  EXPECT_NE(*moved, *stop);
  const auto resting = fake.account().open_orders("BTCUSDT");
  ASSERT_EQ(resting.size(), 1u);
  EXPECT_DOUBLE_EQ(resting[0].trigger, 48000);

  fake.account().set_price("BTCUSDT", 47900);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *moved, {}), "FINISHED");
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 0);
  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_EQ((*trades)[1].price, "47900");
  EXPECT_EQ((*trades)[1].commission_asset, "USDT");
  EXPECT_EQ((*trades)[1].commission, "0.26345");
}

TEST_F(BitgetAdapter, AfterAMoveTheOldStopIsNotReadAsTheNewOneAndANotFoundCancelKeepsAStopThatRests) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto moved = adapter->move_stop(manager, cred, "BTCUSDT", *stop, 48000, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  // Only the new stop rests: the old id is not answered by it.
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "CANCELED");
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *moved, {}), "NEW");
  const auto plan_cancels = [&] {
    return fake.server().requests("POST", "/api/v2/mix/order/cancel-plan-order").size();
  };
  const std::size_t before = plan_cancels();
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *stop, {}));
  EXPECT_EQ(plan_cancels(), before);  // nothing of its own listed: nothing sent
  EXPECT_EQ(fake.account().open_orders("BTCUSDT").size(), 1u);

  // The venue answers not found while the stop still rests: the refusal stands.
  fake.account().add_fault("/api/v2/mix/order/cancel-plan-order", {FaultKind::NotFound});
  const auto refused = adapter->cancel_protective(manager, cred, "BTCUSDT", *moved, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -2013);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *moved, {}), "NEW");
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *moved, {}));
  EXPECT_TRUE(fake.account().open_orders("BTCUSDT").empty());
}

TEST_F(BitgetAdapter, PositionModeTable) {
  const auto cred = credential();
  struct Case {
    const char* mode;
    bool hedged;
  };
  for (const Case c : {Case{"one_way_mode", false}, Case{"hedge_mode", true}}) {
    fake.set_pos_mode(c.mode);
    EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), c.hedged) << c.mode;
  }
  EXPECT_EQ(hedge_mode_of("bitget", Value::parse(R"({"data":{}})")), HedgeAnswer::NotTold);
}

TEST_F(BitgetAdapter, CancelAllTakesPlansAndOrdersAndKeyChecksRefuseBadCredentials) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  ASSERT_TRUE(adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {}));
  ASSERT_TRUE(adapter->place_protective(manager, cred, "BTCUSDT", 60000, true, true, {}));
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 2u);
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  EXPECT_TRUE(fake.account().open_orders("BTCUSDT").empty());

  EXPECT_EQ(adapter->key_flags(manager, cred, {}), (KeyFlags{true, false, false}));
  fake.set_authorities(R"(["coow","wwow","wtow",7])");
  EXPECT_EQ(adapter->key_flags(manager, cred, {}), (KeyFlags{false, true, true}));
  EXPECT_EQ(verdict_of_error(adapter->key_flags(manager, credential("bg-secret-1", "nope"), {}).error()).code,
            "keyRejected|AuthenticationError: bitget 40012: apikey/password is incorrect");
  EXPECT_EQ(verdict_of_error(adapter->key_flags(manager, credential("nope"), {}).error()).code,
            "keyRejected|AuthenticationError: bitget 40009: sign signature error");
  // Without the demo header a demo key is refused, never let through.
  demo = false;
  manager.venue_pool().clear();
  EXPECT_EQ(verdict_of_error(adapter->key_flags(manager, cred, {}).error()).code,
            "keyRejected|AuthenticationError: bitget 40099: exchange environment is incorrect");
}

TEST_F(BitgetAdapter, ALostCreateIsFoundByClientIdAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  fake.account().add_fault("/api/v2/mix/order/place-order", {FaultKind::DropAfterApply});
  EXPECT_EQ(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-lost", {}).error(),
            BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_EQ(fake.server().requests("POST", "/api/v2/mix/order/place-order").size(), 1u);

  fake.account().plan_fills({0.5});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-part", {});
  ASSERT_TRUE(partial);
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.005);
  for (const FaultKind kind : {FaultKind::ServerError, FaultKind::Maintenance}) {
    fake.account().add_fault("/api/v2/mix/account/accounts", {kind});
    EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  }
  fake.account().add_fault("/api/v2/mix/account/accounts", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("/api/v2/mix/account/accounts", {FaultKind::Code, "45001", "System maintenance"});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
}

TEST(KeyPermissionReaders, ReadEachVenuesReply) {
  struct Case {
    const char* name;
    std::optional<KeyFlags> flags;
  };
  const auto parse = [](const char* text) { return Value::parse(text); };
  // OKX: never unreadable.
  EXPECT_EQ(okx_key_flags(parse(R"({"data":[{"perm":"read_only,trade"}]})")), (KeyFlags{true, false, false}));
  EXPECT_EQ(okx_key_flags(parse(R"({"data":[{"perm":"read_only,trade,withdraw"}]})")), (KeyFlags{true, true, false}));
  EXPECT_EQ(okx_key_flags(parse(R"({"data":[{"perm":"read_only,TRADE"}]})")), (KeyFlags{}));
  EXPECT_EQ(okx_key_flags(parse(R"({"data":[]})")), (KeyFlags{}));
  EXPECT_EQ(okx_key_flags(parse(R"({"data":{}})")), (KeyFlags{}));
  // Bitget.
  EXPECT_EQ(bitget_key_flags(parse(R"({"data":{"authorities":["coow","cpow"]}})")), (KeyFlags{true, false, false}));
  EXPECT_EQ(bitget_key_flags(parse(R"({"data":{"authorities":["coow"]}})")), (KeyFlags{}));
  EXPECT_EQ(bitget_key_flags(parse(R"({"data":{"authorities":"coow"}})")), std::nullopt);
  EXPECT_EQ(bitget_key_flags(parse(R"({"data":[]})")), std::nullopt);
  // WOO X: rows inside data, data itself, or the reply's rows; the entry of this key.
  for (const Case& c :
       {Case{R"({"data":{"rows":[{"apiKey":"k","permission":"READ,TRADE"}]}})", KeyFlags{true, false, false}},
        Case{R"({"data":[{"api_key":"x","permission":"trade"},{"api_key":"k","permissions":["Trade","Read"]}]})",
             KeyFlags{true, false, false}},
        Case{R"({"rows":[{"key":"k","permission":null,"permissions":"withdraw,transfer"}]})",
             KeyFlags{false, true, true}},
        Case{R"({"data":{"rows":[{"apiKey":"other","permission":"trade"}]}})", std::nullopt},
        Case{R"({"data":{"rows":[]}})", std::nullopt},
        Case{R"({"data":{"rows":[{"apiKey":"k","permission":{}}]}})", std::nullopt},
        Case{R"({"data":{}})", std::nullopt}})
    EXPECT_EQ(woo_key_flags(parse(c.name), "k"), c.flags) << c.name;
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
