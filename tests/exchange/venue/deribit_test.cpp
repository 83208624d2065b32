// Deribit through the real client against the Deribit fake, which checks every signature its own way.
#include "exchange/venue/deribit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/key_readers.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/deribit.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::FaultKind;

// One market goes by three names here: this one towards the fake, BTC/USDC:USDC inside the client,
// and BTCUSDT in calls to the adapter.
constexpr const char* kPerp = "BTC_USDC-PERPETUAL";

// The fixed time and nonce make the header repeatable, and the digests come from another tool, so
// an error shared by signer and fake still shows.
TEST(DeribitSigner, MatchesVectorsMadeWithOpenssl) {
  // printf '1700000000000\nabcd1234abcd1234\nGET\n<uri>\n\n' | openssl dgst -sha256 -hmac 'deribit-secret-1'
  EXPECT_EQ(deribit::authorization("deribit-key-1", "deribit-secret-1", 1700000000000, "abcd1234abcd1234", "GET",
                                   "/api/v2/private/get_account_summary?currency=USDC", ""),
            "deri-hmac-sha256 id=deribit-key-1,ts=1700000000000,"
            "sig=61d1bb90e758b95a30aba1fe456d032c90754a3037be401d2ba2e53665e31498,nonce=abcd1234abcd1234");
  // printf '1700000000000\n0123456789abcdef\n' | openssl dgst -sha256 -hmac 'deribit-secret-1'
  using Params = std::vector<std::pair<std::string, std::string>>;
  // The login signs only time, nonce and data, without method or path. The comparison is between
  // vectors, so the order of the pairs counts as well as their values.
  EXPECT_EQ(deribit_auth_params("deribit-key-1", "deribit-secret-1", 1700000000000, "0123456789abcdef"),
            (Params{{"grant_type", "client_signature"},
                    {"client_id", "deribit-key-1"},
                    {"timestamp", "1700000000000"},
                    {"nonce", "0123456789abcdef"},
                    {"data", ""},
                    {"signature", "a3446e0900784f23cc49144e73b6d00a6a683179e0e854332b95be976d529c36"}}));
}

TEST(DeribitSigner, MatchesTheDocumentedClientSignatureExample) {
  // Deribit's authentication example: client AMANDA, secret AMANDASECRECT, timestamp 1576074319000, nonce
  // 1iqt2wls, empty data, and the signature it prints.
  const auto params = deribit_auth_params("AMANDA", "AMANDASECRECT", 1576074319000, "1iqt2wls");
  ASSERT_EQ(params.size(), 6u);
  EXPECT_EQ(params[5], (std::pair<std::string, std::string>{
                           "signature", "56590594f97921b09b18f166befe0d1319b198bbcdad7ca73382de2f88fe9aa1"}));
}

TEST(DeribitReaders, KeyScopesAndMappers) {
  struct Case {
    const char* scope;
    KeyFlags flags;
  };
  // The first flag needs trade:read_write and the other two follow wallet:read_write; plain read
  // sets none. Words are matched whole, so trade:read_writer grants nothing, while the plural
  // wallets and a tab between words are accepted.
  for (const Case& c : {Case{"account:read trade:read_write wallet:read", {true, false, false}},
                        Case{"trade:read wallet:read_write", {false, true, true}},
                        Case{"wallets:read_write\ttrade:read_write", {true, true, true}},
                        Case{"trade:read_writer mainaccount", {false, false, false}}, Case{"", {false, false, false}}})
    EXPECT_EQ(deribit::key_flags_of(Value{{"result", {{"scope", c.scope}}}}), c.flags) << c.scope;
  EXPECT_EQ(deribit::key_flags_of(Value{{"result", {{"scope", 7}}}}), KeyFlags{});
  // A boolean or an absent scope gives nullopt, which means that no scope could be read. All-false
  // flags, as for the number 7 above, mean a scope that grants nothing.
  EXPECT_EQ(deribit::key_flags_of(Value{{"result", {{"scope", true}}}}), std::nullopt);
  EXPECT_EQ(deribit::key_flags_of(Value{{"result", Value::object()}}), std::nullopt);

  // The two mappers are tested as a chain: market_of puts Deribit's fields into the client's
  // common form, and venue_market_of reads that form into typed values.
  const Value market = deribit::market_of(Value{{"instrument_name", kPerp},
                                                {"settlement_period", "perpetual"},
                                                {"base_currency", "BTC"},
                                                {"quote_currency", "USDC"},
                                                {"settlement_currency", "USDC"},
                                                {"instrument_type", "linear"},
                                                {"min_trade_amount", 0.0001},
                                                {"tick_size", 1},
                                                {"is_active", true}});
  const VenueMarket m = venue_market_of(market);
  EXPECT_EQ(m.symbol, "BTC/USDC:USDC");
  EXPECT_EQ(m.market_id, kPerp);
  EXPECT_DOUBLE_EQ(m.step_size, 0.0001);
  EXPECT_DOUBLE_EQ(m.tick_size, 1);
  EXPECT_TRUE(m.tradable);
  EXPECT_EQ(order_status_text(deribit::order_of(Value{{"order_state", "untriggered"}}, "BTC/USDC:USDC")), "NEW");
  // A cancelled order that has filled 0.001 must not look empty, so the filled amount outweighs
  // the state in the status text.
  EXPECT_EQ(order_status_text(deribit::order_of(Value{{"order_state", "cancelled"}, {"filled_amount", 0.001}}, "")),
            "PARTIALLY_FILLED");
}

// A call runs from the adapter through the manager's venue pool and a RestClient to the fake's
// HTTP server. Members are destroyed in reverse order, so the manager, whose factory uses http,
// goes before both http and fake.
class DeribitAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    const platform::EndpointTable table{{"https://www.deribit.com", fake.server().base_url()}};
    // The table is captured by value because the factory outlives SetUp, and this is captured to
    // reach http. The VenueSpec is ignored, so whatever venue is asked of this pool gets a Deribit
    // client.
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(deribit::descriptor(), std::move(creds), http, table);
    });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  // Passing another secret keeps the key id valid and makes only the signature wrong, which is how
  // the refusal tests use it.
  vault::ExchangeCredential credential(std::string secret = "deribit-secret-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "deribit";
    c.api_key = platform::SecretString("deribit-key-1");
    c.api_secret = platform::SecretString(secret);
    return c;
  }

  fakes::venues::FakeDeribit fake{"deribit-key-1", "deribit-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST_F(DeribitAdapter, ReadsTheUsdcAccountAndAsksNothingOfModeMarginOrLeverage) {
  const auto cred = credential();
  fake.account().set_position(kPerp, -0.002, 50000);
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap) << snap.error().diagnostic();
  EXPECT_DOUBLE_EQ(snap->total_wallet_balance, 1000);
  ASSERT_EQ(snap->positions.size(), 1u);
  EXPECT_EQ(snap->positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, -0.002);

  // Emptying the log after the snapshot makes the checks below cover only the calls that follow.
  // Whatever market data these need must be held by now, since a request for it would fail the
  // test.
  fake.server().clear_requests();
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);
  EXPECT_TRUE(fake.server().requests().empty());
  EXPECT_EQ(adapter->position_mode(manager, cred, "ETHUSDT", {}).error(),
            BinanceError::rejected(-1121, "ETHUSDT: unknown on deribit"));
  // The two settings answer differently: isolated margin is refused with an error, while leverage
  // reports success and sends nothing.
  EXPECT_EQ(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}).error(),
            BinanceError::rejected(0, "deribit: no per-position isolated margin"));
  EXPECT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 5, {}));
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(DeribitAdapter, AReduceCancelsAFullSizeStopAndCancelAllLeavesNothing) {
  const auto cred = credential();
  fake.account().set_position(kPerp, 0.002, 50000);
  fake.account().place(kPerp, "sell", 0.002, true, "vk17000000000000", 45000.0, false, "stop", 1);
  fake.account().place(kPerp, "sell", 0.002, true, "vk17000000000001", 60000.0, true, "take", 1);
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 2u);

  // Half: both full-size orders are replaced by ones for what is left.
  const auto half = adapter->market_order(manager, cred, "BTCUSDT", 0.001, false, true, "", {});
  // Selling 0.001 of 0.002 leaves 0.001, which is the size both protective orders must have
  // afterwards.
  ASSERT_TRUE(half) << half.error().diagnostic();
  auto resting = fake.account().open_orders(kPerp);
  ASSERT_EQ(resting.size(), 2u);
  for (const auto& o : resting) {
    EXPECT_DOUBLE_EQ(o.qty, 0.001);
    EXPECT_TRUE(o.reduce_only);
  }
  // The rest: flat, so the protectives are only cancelled.
  const auto rest = adapter->market_order(manager, cred, "BTCUSDT", 0.001, false, true, "", {});
  ASSERT_TRUE(rest);
  EXPECT_TRUE(fake.account().open_orders(kPerp).empty());
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->positions.empty());

  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  // set_position put the position in place without a trade, so only the two closing sells are
  // listed.
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_EQ((*trades)[0].side, "SELL");
  EXPECT_EQ((*trades)[0].commission_asset, "USDC");
}

TEST_F(DeribitAdapter, ALostPlacementIsFoundByLabelAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  // The fake carries out the order and then drops the reply, so the caller cannot tell whether it
  // was placed. The error has to be unknown and not a rejection, which would invite a second
  // order.
  fake.account().add_fault("private/buy", {FaultKind::DropAfterApply});
  EXPECT_EQ(adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-lost", {}).error(),
            BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  // One request shows that the client did not retry the placement by itself; a repeat would have
  // bought twice.
  EXPECT_EQ(fake.server().requests("GET", "/api/v2/private/buy").size(), 1u);
  // The hyphen is replaced by x on the way out, and the lookup above must apply the same change to
  // find the order.
  EXPECT_EQ(fake.account().orders().front().client_id, "vqxlost");

  // Half of 0.001 fills; the call succeeds and reports 0.0005, so callers must read the executed
  // quantity and not assume the one they asked for.
  fake.account().plan_fills({0.5});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-part", {});
  ASSERT_TRUE(partial) << partial.error().diagnostic();
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.0005);

  fake.account().add_fault("private/get_account_summary", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("private/get_account_summary", {FaultKind::ServerError});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  fake.account().add_fault("private/get_account_summary", {FaultKind::Maintenance});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
}

TEST_F(DeribitAdapter, KeyCheckLogsInWithTheClientSignatureAndReadsTheScope) {
  const auto flags = adapter->key_flags(manager, credential(), {});
  ASSERT_TRUE(flags) << flags.error().diagnostic();
  EXPECT_EQ(*flags, (KeyFlags{true, false, false}));
  const auto logins = fake.server().requests("GET", "/api/v2/public/auth");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].query.find("grant_type=client_signature"), std::string::npos);
  // The login carries its signature in the query, so the header used by other private calls must
  // be absent.
  EXPECT_FALSE(logins[0].header("Authorization"));
  fake.set_scope("trade:read_write wallet:read_write");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}), (KeyFlags{true, true, true}));
  // The right key id with a wrong secret fails at login with 13004; the same secret on a private
  // call below fails with 13009. Both must end as an authentication error.
  const auto refused = adapter->key_flags(manager, credential("wrong-secret"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(verdict_of_error(refused.error()).code,
            "keyRejected|AuthenticationError: deribit 13004: invalid_credentials (invalid signature)");
  // A private call signed with the wrong secret is refused the same way.
  EXPECT_EQ(
      adapter->account_snapshot(manager, credential("wrong-secret"), {}).error(),
      BinanceError::invalid_credentials(0, "AuthenticationError: deribit 13009: unauthorized (invalid signature)"));
}

// A creation time past the signed range reads as none, which the `since` filter keeps like an order without a
// time; a readable time before `since` is dropped.
TEST_F(DeribitAdapter, TimesPastTheSignedRangeReadAsNoneInTheSinceFilter) {
  // The bool says whether the order survives since = 1. Zero and the lowest signed value are
  // readable and earlier, so they go; 2^63-1 is the last readable time and stays; 2^63 and 2^64-1
  // fit no signed 64-bit integer and stay as orders without a time.
  const std::pair<const char*, bool> cases[] = {{"0", false},
                                                {"-9223372036854775808", false},
                                                {"9223372036854775807", true},
                                                {"9223372036854775808", true},
                                                {"18446744073709551615", true}};
  std::string list;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The reply is put together as text so that the large integers reach the parser digit for
    // digit. An order's id is its index in cases, so 2, 3 and 4 are expected.
    list += std::string(i ? "," : "") + R"({"order_id":")" + std::to_string(i) + R"(","instrument_name":")" +
            kPerp + R"(","order_state":"filled","creation_timestamp":)" + cases[i].first + "}";
    if (cases[i].second) want.push_back(std::to_string(i));
  }
  fake.server().reply("GET", "/api/v2/private/get_order_history_by_instrument",
                      {.body = R"({"jsonrpc":"2.0","result":[)" + list + "]}"});
  rest::RestClient c(deribit::descriptor(),
                     rest::Credentials{platform::SecretString("deribit-key-1"), platform::SecretString("deribit-secret-1"), {}},
                     http, platform::EndpointTable{{"https://www.deribit.com", fake.server().base_url()}});
  ASSERT_TRUE(c.load_markets(false, Value::object()));
  const auto kept = c.fetch_closed_orders("BTC/USDC:USDC", 1, std::nullopt, Value::object());
  ASSERT_TRUE(kept) << kept.error().message;
  std::vector<std::string> ids;
  for (const Value& o : *kept) ids.push_back(o["id"].get<std::string>());
  EXPECT_EQ(ids, want);
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
