#include "exchange/venue/bybit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/venue/bitget.hpp"
#include "exchange/venue/client.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/pool.hpp"
#include "exchange/venue/rest.hpp"
#include "fakes/venues/bybit.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue {
namespace {

using client::ErrorClass;
using client::Value;

rest::Credentials creds(std::string_view key, std::string_view secret) {
  return rest::Credentials{platform::SecretString(key), platform::SecretString(secret), std::nullopt};
}

platform::EndpointTable table_for(const fakes::FakeHttpServer& server) {
  return {{"https://api-testnet.bybit.com", server.base_url()}, {"https://api.bybit.com", server.base_url()}};
}

TEST(BybitSigner, MatchesVectorsMadeWithOpenssl) {
  // printf '%s' '<timestamp><key><recv window><payload>' | openssl dgst -sha256 -hmac 'bybit-secret-1'
  EXPECT_EQ(
      bybit::signature("bybit-secret-1", "1700000000000", "bybit-key-1", "5000", "category=linear&symbol=BTCUSDT"),
      "0ba0d4d3a3d480be628e82e5c809cdb6d9c9706814308423eb01a9b070ac78a4");
  EXPECT_EQ(bybit::signature("bybit-secret-1", "1700000000001", "bybit-key-1", "5000",
                             R"({"category":"linear","symbol":"BTCUSDT","side":"Buy"})"),
            "53c5a640f7f26ea0289b3d599fb87df7116502c855eb6d751042f734b7a1dc7d");
}

TEST(BybitSigner, SignsTheDocumentedTextOfAGet) {
  // Bybit's example text of a GET: timestamp, key, receive window and query, joined as they are; the documentation
  // shows no secret, so the signature is of that text under a test secret (made with openssl as above).
  EXPECT_EQ(bybit::signature("bybit-secret-1", "1658384314791", "XXXXXXXXXX", "5000",
                             "category=option&symbol=BTC-29JUL22-25000-C"),
            "790104d2c0ddf4a1f6ebabf21b17695ddb6f4a6515bcfcc7f5c66b0a1a51b99a");
}

TEST(ClientErrorTree, DerivationsFollowTheClientHierarchy) {
  struct Case {
    ErrorClass cls, base;
    bool is;
  };
  for (const Case c : {Case{ErrorClass::OrderNotFound, ErrorClass::InvalidOrder, true},
                       Case{ErrorClass::OrderNotFound, ErrorClass::ExchangeError, true},
                       Case{ErrorClass::PermissionDenied, ErrorClass::AuthenticationError, true},
                       Case{ErrorClass::RateLimitExceeded, ErrorClass::DDoSProtection, true},
                       Case{ErrorClass::OnMaintenance, ErrorClass::NetworkError, true},
                       Case{ErrorClass::RequestTimeout, ErrorClass::NetworkError, true},
                       Case{ErrorClass::BadSymbol, ErrorClass::BadRequest, true},
                       Case{ErrorClass::NetworkError, ErrorClass::ExchangeError, false},
                       Case{ErrorClass::ExchangeError, ErrorClass::OrderNotFound, false}})
    EXPECT_EQ(client::is_a(c.cls, c.base), c.is) << client::class_name(c.cls) << " / " << client::class_name(c.base);
  const auto thrown = client::contained([]() -> client::ClientResult<int> { throw std::out_of_range("index 7"); });
  EXPECT_EQ(thrown.error(), (client::ClientError{ErrorClass::ExchangeError, "index 7"}));
  const auto bare = client::contained([]() -> client::ClientResult<int> { throw 5; });
  EXPECT_EQ(bare.error().message, "panic");
}

TEST(BybitFills, ALinearFillWithoutAFeeCoinIsChargedInTheSettleCoin) {
  const Value bare{{"execId", "e1"}, {"execFee", "0.02"}};
  for (const auto& [fee_currency, expected] : {std::pair{Value(), "USDT"}, std::pair{Value(""), "USDT"},
                                               std::pair{Value("BTC"), "BTC"}}) {
    Value t = bare;
    if (!fee_currency.is_null()) t["feeCurrency"] = fee_currency;
    EXPECT_EQ(bybit::trade_of(t, "BTC/USDT:USDT", "USDT")["fee"]["currency"], expected) << t.dump();
  }
}

// A time that is no 64-bit integer reads as missing, as if the venue had sent none (the 93 digits came from a fuzz
// run); a fraction of a millisecond is dropped.
TEST(BybitOrders, ATimePastTheIntegerRangeReadsAsMissing) {
  const std::pair<Value, Value> cases[] = {
      {"1706666666666", 1706666666666},
      {"1706666666666.9", 1706666666666},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", nullptr},
      {"17" + std::string(91, '6'), nullptr},
      {"1e300", nullptr},
      {"-1e300", nullptr},
      {"soon", nullptr},
  };
  for (const auto& [time, want] : cases) {
    const Value order =
        bybit::order_of(Value{{"orderId", "1"}, {"createdTime", time}, {"updatedTime", time}}, "BTC/USDT:USDT");
    EXPECT_EQ(order["timestamp"], want) << time;
    EXPECT_EQ(order["lastUpdateTimestamp"], want) << time;
    EXPECT_EQ(bybit::trade_of(Value{{"execId", "e1"}, {"execTime", time}}, "BTC/USDT:USDT", "USDT")["timestamp"], want)
        << time;
  }
}

TEST(DatedContracts, GetNamesOfTheirOwnOnEveryVenueThatListsThem) {
  struct Case {
    const char* what;
    Value market;
    const char* symbol;
  };
  const Value bybit_dated{{"symbol", "BTCUSDT-26DEC25"}, {"contractType", "LinearFutures"},
                          {"baseCoin", "BTC"},           {"quoteCoin", "USDT"},
                          {"settleCoin", "USDT"},        {"deliveryTime", "1766736000000"}};
  Value bybit_undated = bybit_dated;
  bybit_undated.erase("deliveryTime");
  for (const Case& c : {
           Case{"bybit perpetual",
                bybit::market_of(Value{{"symbol", "BTCUSDT"}, {"contractType", "LinearPerpetual"}, {"baseCoin", "BTC"},
                                       {"quoteCoin", "USDT"}, {"settleCoin", "USDT"}, {"deliveryTime", "0"}}),
                "BTC/USDT:USDT"},
           Case{"bybit dated", bybit::market_of(bybit_dated), "BTC/USDT:USDT-251226"},
           Case{"bybit dated, no delivery time", bybit::market_of(bybit_undated), "BTC/USDT:USDT-BTCUSDT-26DEC25"},
           Case{"bitget perpetual",
                bitget::market_of(Value{{"symbol", "BTCUSDT"}, {"baseCoin", "BTC"}, {"quoteCoin", "USDT"},
                                        {"symbolType", "perpetual"}, {"deliveryTime", ""}},
                                  false),
                "BTC/USDT:USDT"},
           Case{"bitget delivery",
                bitget::market_of(Value{{"symbol", "BTCUSDT1226"}, {"baseCoin", "BTC"}, {"quoteCoin", "USDT"},
                                        {"symbolType", "delivery"}, {"deliveryTime", "1766736000000"}},
                                  false),
                "BTC/USDT:USDT-251226"},
           Case{"deribit dated",
                deribit::market_of(Value{{"instrument_name", "BTC_USDC-26DEC25"}, {"settlement_period", "month"},
                                         {"base_currency", "BTC"}, {"quote_currency", "USDC"},
                                         {"settlement_currency", "USDC"}, {"expiration_timestamp", 1766736000000}}),
                "BTC/USDC:USDC-251226"},
       }) {
    EXPECT_EQ(c.market["symbol"], c.symbol) << c.what;
    EXPECT_EQ(c.market["swap"], std::string_view(c.symbol).find('-') == std::string_view::npos) << c.what;
  }
}

class BybitClient : public ::testing::Test {
 protected:
  fakes::venues::FakeBybit fake{"bybit-key-1", "bybit-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(1500)}};

  std::unique_ptr<rest::RestClient> make(std::string_view secret = "bybit-secret-1") {
    auto c = std::make_unique<rest::RestClient>(bybit::descriptor(), creds("bybit-key-1", secret), http,
                                                table_for(fake.server()));
    EXPECT_TRUE(c->set_sandbox_mode(true));
    return c;
  }
};

TEST_F(BybitClient, LoadsMarketsInTheUnifiedShape) {
  auto c = make();
  ASSERT_TRUE(c->load_markets(false, Value()));
  const auto m = c->market("BTC/USDT:USDT");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["id"], "BTCUSDT");
  EXPECT_EQ((*m)["swap"], true);
  EXPECT_EQ((*m)["linear"], true);
  EXPECT_DOUBLE_EQ((*m)["precision"]["amount"].get<double>(), 0.001);
  EXPECT_DOUBLE_EQ((*m)["precision"]["price"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ((*m)["limits"]["amount"]["max"].get<double>(), 50);
  EXPECT_EQ(c->market("DOGE/USDT:USDT").error().cls, ErrorClass::BadSymbol);
}

TEST_F(BybitClient, SignedCallsPassTheFakesCheckAndABadSecretIsAnAuthenticationError) {
  auto good = make();
  const auto balance = good->fetch_balance(Value{{"type", "swap"}});
  ASSERT_TRUE(balance) << balance.error().message;
  EXPECT_DOUBLE_EQ((*balance)["USDT"]["total"].get<double>(), 1000.0);

  auto bad = make("another-secret");
  const auto refused = bad->fetch_balance(Value{{"type", "swap"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cls, ErrorClass::AuthenticationError);
  EXPECT_EQ(refused.error().message, "bybit 10004: error sign!");

  fake.set_time_offset_ms(60'000);  // the venue's clock a minute ahead: outside the receive window
  EXPECT_EQ(good->fetch_balance(Value()).error().cls, ErrorClass::InvalidNonce);
}

TEST_F(BybitClient, TransportFailuresSplitByWhetherTheRequestMayHaveArrived) {
  auto c = make();
  ASSERT_TRUE(c->load_markets(false, Value()));
  fake.account().add_fault("/v5/account/wallet-balance", {fakes::venues::FaultKind::ServerError});
  EXPECT_EQ(c->fetch_balance(Value()).error().cls, ErrorClass::ExchangeNotAvailable);
  fake.account().add_fault("/v5/account/wallet-balance", {fakes::venues::FaultKind::Maintenance});
  EXPECT_EQ(c->fetch_balance(Value()).error().cls, ErrorClass::OnMaintenance);
  fake.account().add_fault("/v5/account/wallet-balance", {fakes::venues::FaultKind::RateLimit});
  EXPECT_EQ(c->fetch_balance(Value()).error().cls, ErrorClass::RateLimitExceeded);

  // Applied, then the connection dropped: the order exists, the client says the outcome is unknown.
  fake.account().add_fault("/v5/order/create", {fakes::venues::FaultKind::DropAfterApply});
  const auto dropped = c->create_order("BTC/USDT:USDT", "market", "buy", 0.01, std::nullopt,
                                       Value{{"reduceOnly", false}, {"clientOrderId", "vqabc"}});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().cls, ErrorClass::RequestTimeout);
  EXPECT_EQ(fake.account().orders().size(), 1u);

  // An accepted placement whose reply cannot be read answers an order without id, never a refusal.
  fake.server().reply("POST", "/v5/order/create", fakes::FakeReply{200, "not json"});
  const auto unread = c->create_order("BTC/USDT:USDT", "market", "buy", 0.01, std::nullopt, Value::object());
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->contains("id"));

  rest::RestClient nowhere(bybit::descriptor(), creds("k", "s"), http,
                           platform::EndpointTable{{"https://api.bybit.com", "http://127.0.0.1:1"}});
  EXPECT_EQ(nowhere.fetch_balance(Value()).error().cls, ErrorClass::NetworkError);
}

TEST(VenueClientsLanded, EveryAdapterVenueHasAClient) {
  const platform::HttpClient http;
  adapter::VenuePool pool(adapter::rest_client_factory(http));
  for (const char* venue : {"bybit", "okx", "bitget", "gate", "bingx", "woo", "deribit"}) {
    vault::ExchangeCredential c;
    c.exchange_id = venue;
    c.api_key = platform::SecretString("k");
    c.api_secret = platform::SecretString("s");
    const auto built = pool.venue_client(c);
    EXPECT_TRUE(built) << venue;
  }
}

}  // namespace
}  // namespace velmora::exchange::venue
