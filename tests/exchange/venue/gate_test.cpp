// Gate through the real client against the Gate fake, which checks every signature its own way.
#include "exchange/venue/gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/gate.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::FaultKind;

// The body goes in as its own SHA-512 hash, then the joined lines are signed with HMAC. A request
// without a body signs the hash of the empty string, so that line is not left blank.
TEST(GateSigner, MatchesVectorsMadeWithOpenssl) {
  // printf '' | openssl dgst -sha512
  EXPECT_EQ(gate::body_hash(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // printf 'POST\n/api/v4/futures/usdt/orders\n\n<sha512 of the body>\n1700000000' | openssl dgst -sha512 -hmac ...
  const std::string body =
      R"({"contract":"BTC_USDT","size":-5,"price":"0","tif":"ioc","text":"t-vk17000000000000","reduce_only":true})";
  // The exact text of the body is signed, down to spacing and field order, so the text sent must
  // be the one that was hashed.
  EXPECT_EQ(gate::signature("gate-secret-1", "POST", "/api/v4/futures/usdt/orders", "", body, "1700000000"),
            "89aba6be54779f2f3c44bc2a57f2ff3e5be05553fe339761551f0497e04741d4"
            "1c9d53232c07a62490b3ce5acb5f9bdb5ee77c9fe26c4bcca5ad3d1bad400758");
  EXPECT_EQ(gate::signature("gate-secret-1", "GET", "/api/v4/futures/usdt/orders", "contract=BTC_USDT&status=open", "",
                            "1700000001"),
            "7c3583dbdc0f7633fd2d8f679636d676594ba13ac3436a0e753347e5b3c6b658"
            "0ae323cef2da711816b05815590a49fc5516d838326c6d4284041bf8e47d809b");
  // The fake's verifier, written apart, agrees.
  EXPECT_EQ(fakes::venues::gate_reference_signature("gate-secret-1", "POST", "/api/v4/futures/usdt/orders", "", body,
                                                    "1700000000"),
            gate::signature("gate-secret-1", "POST", "/api/v4/futures/usdt/orders", "", body, "1700000000"));
}

TEST(GateSigner, MatchesTheDocumentedExamples) {
  // Gate's two signature examples (secret "secret", timestamp 1541993715): a futures order listing and an order.
  EXPECT_EQ(gate::signature("secret", "GET", "/api/v4/futures/orders", "contract=BTC_USD&status=finished&limit=50", "",
                            "1541993715"),
            "55f84ea195d6fe57ce62464daaa7c3c02fa9d1dde954e4c898289c9a2407a3d6fb3faf24deff16790d726b66ac9f74526668b13bd"
            "01029199cc4fcc522418b8a");
  const std::string body = R"({"contract":"BTC_USD","type":"limit","size":100,"price":6800,"time_in_force":"gtc"})";
  EXPECT_EQ(gate::body_hash(body),
            "ad3c169203dc3026558f01b4df307641fa1fa361f086b2306658886d5708767b1854797c68d9e62fef2f991645aa82673622ebf4"
            "17e091d0bd22bafe5d956cca");
  EXPECT_EQ(gate::signature("secret", "POST", "/api/v4/futures/orders", "", body, "1541993715"),
            "eae42da914a590ddf727473aff25fc87d50b64783941061f47a3fdb92742541fc4c2c14017581b4199a1418d54471c269c03a38d"
            "788d802e2c306c37636389f0");
}

TEST(GateReaders, KeyPermissionsAndMappers) {
  // Another key comes first with no permissions, so a reader that just took the first entry would
  // miss the ones under test.
  const auto keys = [](Value perms) {
    return Value::array({Value{{"key", "other"}, {"perms", Value::array()}}, Value{{"key", "k"}, {"perms", perms}}});
  };
  // nullopt means the listing says nothing readable about this key; all-false flags mean it was
  // found and holds none of the three rights. The adapter turns the first into an error, so the
  // two must not be mixed up.
  struct Case {
    Value reply;
    std::optional<KeyFlags> flags;
  };
  // Names are matched without regard to case, and false, "FALSE" and 0 all count as not read-only.
  // futures sets the first flag, withdraw the second and wallet the third. The list may also sit
  // under data, and the key may be named api_key; perms that are no array make the entry
  // unreadable.
  const std::vector<Case> cases{
      {keys(Value::array({{{"name", "Futures"}, {"read_only", false}}})), KeyFlags{true, false, false}},
      {keys(Value::array({{{"name", "futures"}, {"read_only", "FALSE"}}})), KeyFlags{true, false, false}},
      {keys(Value::array({{{"name", "futures"}, {"read_only", 0}}})), KeyFlags{true, false, false}},
      // A read_only that is missing or unreadable grants nothing.
      {keys(Value::array({{{"name", "futures"}}})), KeyFlags{false, false, false}},
      {keys(Value::array({{{"name", "futures"}, {"read_only", "no"}}})), KeyFlags{false, false, false}},
      {keys(Value::array({{{"name", "futures"}, {"read_only", true}}})), KeyFlags{false, false, false}},
      {keys(Value::array({{{"name", "withdraw"}, {"read_only", false}}, {{"name", "wallet"}, {"read_only", false}}})),
       KeyFlags{false, true, true}},
      {Value{{"data", keys(Value::array({{{"name", "futures"}, {"read_only", false}}}))}},
       KeyFlags{true, false, false}},
      {Value::array({Value{{"api_key", "k"}, {"perms", Value::array()}}}), KeyFlags{}},
      {Value::array(), std::nullopt},
      {Value::array({Value{{"key", "other"}, {"perms", Value::array()}}}), std::nullopt},
      {Value::array({Value{{"key", "k"}, {"perms", "futures"}}}), std::nullopt},
      {Value{{"label", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gate::key_flags_of(c.reply, "k"), c.flags) << c.reply.dump();

  // The listing masks the key: its visible start must begin this key and the shown text be no longer than it.
  const Value futures = Value::array({{{"name", "futures"}, {"read_only", false}}});
  // futures and wallet set different flags, so the result shows which entry was chosen.
  const Value wallet = Value::array({{{"name", "wallet"}, {"read_only", false}}});
  const auto entry = [](const char* key, const Value& perms) { return Value{{"key", key}, {"perms", perms}}; };
  struct Shown {
    Value listing;
    std::optional<KeyFlags> flags;
  };
  // For the eight-character key abcd1234: abcd**** fits by its start, abcd***** has nine
  // characters, ******** shows no start to compare, and ab**34** shows text again after the mask.
  // An entry that shows the key in full wins over a masked one that also fits.
  const std::vector<Shown> shown{
      {Value::array({entry("abcd1234", futures)}), KeyFlags{true, false, false}},
      {Value::array({entry("abcd****", futures)}), KeyFlags{true, false, false}},
      {Value::array({entry("abcd***", futures)}), KeyFlags{true, false, false}},  // a mask shorter than the rest
      {Value::array({entry("abce****", futures)}), std::nullopt},
      {Value::array({entry("abcd*****", futures)}), std::nullopt},  // longer than the key
      {Value::array({entry("********", futures)}), std::nullopt},
      {Value::array({entry("ab**34**", futures)}), std::nullopt},
      {Value::array({entry("zzzz****", wallet), entry("abcd****", futures)}), KeyFlags{true, false, false}},
      // Two masked entries fit: which one is this key cannot be told.
      {Value::array({entry("abcd****", futures), entry("ab******", wallet)}), std::nullopt},
      {Value::array({entry("ab******", wallet), entry("abcd1234", futures)}), KeyFlags{true, false, false}},
      // The key detail as the one key's object.
      {entry("abcd****", futures), KeyFlags{true, false, false}},
  };
  for (const Shown& c : shown) EXPECT_EQ(gate::key_flags_of(c.listing, "abcd1234"), c.flags) << c.listing.dump();

  // Gate counts sizes in contracts and VenueMarket in coins, so the multiplier scales them: 1
  // contract becomes 0.0001 as step and minimum, and 1000000 contracts become a maximum of 100.
  // Values arrive both as text and as JSON numbers.
  const Value market = gate::market_of(Value{{"name", "BTC_USDT"},
                                             {"quanto_multiplier", "0.0001"},
                                             {"order_price_round", "0.1"},
                                             {"order_size_min", 1},
                                             {"order_size_max", 1000000},
                                             {"in_delisting", false}});
  const VenueMarket m = venue_market_of(market);
  EXPECT_EQ(m.symbol, "BTC/USDT:USDT");
  EXPECT_DOUBLE_EQ(m.contract_size, 0.0001);
  EXPECT_DOUBLE_EQ(m.step_size, 0.0001);
  EXPECT_DOUBLE_EQ(m.min_qty, 0.0001);
  EXPECT_DOUBLE_EQ(m.max_qty.value_or(0), 100);
  EXPECT_DOUBLE_EQ(m.tick_size, 0.1);
  EXPECT_TRUE(m.tradable);
  EXPECT_FALSE(venue_market_of(gate::market_of(Value{{"name", "X_USDT"}, {"in_delisting", true}})).tradable);

  // A market order that Gate finished by its time in force after a partial fill.
  const Value partial = gate::order_of(
      Value{
          {"id", 7}, {"size", -10}, {"left", -4}, {"fill_price", "100"}, {"status", "finished"}, {"finish_as", "ioc"}},
      "BTC/USDT:USDT");
  // Size -10 with -4 left is 6 filled, and the minus sign means a sell. The status finished alone
  // would suggest a full fill, so it cannot decide the text by itself.
  EXPECT_EQ(order_status_text(partial), "PARTIALLY_FILLED");
  EXPECT_EQ(partial["filled"], 6);
  EXPECT_EQ(partial["side"], "sell");
  // A trigger order keeps its size and id under initial and its price under trigger. A sell that
  // fires at or below 45000 protects a long, so the price is reported as a stop loss and the
  // take-profit stays null.
  const Value stop =
      gate::trigger_order_of(Value{{"id", 8},
                                   {"status", "open"},
                                   {"initial", {{"size", -5}, {"text", "t-vk1"}, {"is_reduce_only", true}}},
                                   {"trigger", {{"price", "45000"}, {"rule", 2}}}},
                             "BTC/USDT:USDT");
  EXPECT_EQ(stop["stopLossPrice"], 45000.0);
  EXPECT_TRUE(stop["takeProfitPrice"].is_null());
  EXPECT_EQ(stop["clientOrderId"], "t-vk1");
}

// Gate's times are seconds with a fraction, kept to the nearest millisecond; one whose milliseconds are no 64-bit
// integer reads as missing.
TEST(GateReaders, TimesToTheNearestMillisecondOrMissing) {
  // .9996 s goes up to the next full second and .0004 s goes down. -9.2e15 s is -9.2e18 ms, still
  // above the lowest 64-bit value near -9.22e18; 9.3e15 s would be 9.3e18 ms, which is past the
  // highest, so it reads as null.
  const std::pair<Value, Value> cases[] = {
      {1706666666.9996, 1706666667000},
      {"1706666666.0004", 1706666666000},
      {1706666666, 1706666666000},
      {-9.2e15, -9'200'000'000'000'000'000},
      {9.3e15, nullptr},
      {1e300, nullptr},
      {"-1e300", nullptr},
      {"", nullptr},
  };
  for (const auto& [seconds, want] : cases) {
    const Value order =
        gate::order_of(Value{{"id", 7}, {"create_time", seconds}, {"finish_time", seconds}}, "BTC/USDT:USDT");
    EXPECT_EQ(order["timestamp"], want) << seconds;
    EXPECT_EQ(order["lastUpdateTimestamp"], want) << seconds;
    EXPECT_EQ(gate::trade_of(Value{{"id", 9}, {"create_time", seconds}}, "BTC/USDT:USDT")["timestamp"], want)
        << seconds;
  }
}

// A call goes from the adapter through the manager's pool to a real RestClient, and over HTTP to
// the fake, which keeps the account. Tests can therefore check both ends: what the adapter answers
// in coins and what the fake holds in contracts. The members' order matters, since the manager and
// its clients must be gone before http and fake are.
class GateAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    // The descriptor keeps Gate's production address, and this table turns it into the fake's,
    // known only at run time.
    const platform::EndpointTable table{{"https://api.gateio.ws", fake.server().base_url()}};
    // The lambda is used after SetUp has returned, so it holds its own copy of table; http is
    // reached through this and must outlive the clients made here.
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(gate::descriptor(), std::move(creds), http, table);
    });
    // Waits end at once, so retries and repeated reads of an order do not slow the tests.
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  vault::ExchangeCredential credential(std::string secret = "gate-secret-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "gate";
    c.api_key = platform::SecretString("gate-key-1");
    c.api_secret = platform::SecretString(secret);
    return c;
  }

  fakes::venues::FakeGate fake{"gate-key-1", "gate-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

// One position is followed from opening to flat. The steps build on each other: the sizes, ids and
// trade list checked later depend on the earlier orders.
TEST_F(GateAdapter, OpensProtectsResizesAndClosesAPosition) {
  const auto cred = credential();
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);
  fake.set_dual_mode(true);
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), true);
  fake.set_dual_mode(false);
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 5, {}));
  EXPECT_EQ(fake.account().leverage("BTC_USDT"), 5);
  EXPECT_TRUE(fake.account().isolated());
  // Exactly one request to this path means that set_isolated_margin did not post a leverage of its
  // own; the value travels in the query.
  const auto leverage = fake.server().requests("POST", "/api/v4/futures/usdt/positions/BTC_USDT/leverage");
  ASSERT_EQ(leverage.size(), 1u);
  EXPECT_EQ(leverage[0].query, "leverage=5");

  // 0.001 BTC is 10 contracts of 0.0001.
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-pos1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  EXPECT_DOUBLE_EQ(fill->executed_qty, 0.001);
  // The caller's id vq-pos1 is sent with a t- prefix and its hyphen replaced by x; lookups by the
  // caller's id must make the same change.
  EXPECT_EQ(fake.account().orders().front().client_id, "t-vqxpos1");
  EXPECT_DOUBLE_EQ(fake.account().position("BTC_USDT").size, 10);

  // No quantity is passed: the size comes from the position, 10 contracts, as the check on
  // resting[0] shows. The returned number is the caller's handle to the order and also forms the
  // end of its id at the venue.
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 60000, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  auto resting = fake.account().open_orders("BTC_USDT");
  ASSERT_EQ(resting.size(), 2u);
  EXPECT_TRUE(resting[0].trigger_order && resting[0].reduce_only);
  EXPECT_FALSE(resting[0].rises);  // rule 2: at or below
  EXPECT_TRUE(resting[1].rises);
  EXPECT_DOUBLE_EQ(resting[0].qty, 10);
  EXPECT_EQ(resting[0].client_id, "t-vk" + std::to_string(*stop));
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 2u);

  // A first chunk of the close: the full-size stops are replaced by ones for the 5 contracts left.
  const auto half = adapter->market_order(manager, cred, "BTCUSDT", 0.0005, false, true, "", {});
  ASSERT_TRUE(half) << half.error().diagnostic();
  resting = fake.account().open_orders("BTC_USDT");
  ASSERT_EQ(resting.size(), 2u);
  for (const auto& o : resting) EXPECT_DOUBLE_EQ(o.qty, 5) << o.client_id;
  EXPECT_NE(resting[0].client_id, "t-vk" + std::to_string(*stop));

  // The resize gave the stop a new id at the venue, yet the caller still passes the first number;
  // the adapter has to lead it to the order that replaced it.
  const auto moved = adapter->move_stop(manager, cred, "BTCUSDT", *stop, 48000, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  resting = fake.account().open_orders("BTC_USDT");
  ASSERT_EQ(resting.size(), 2u);
  // The moved stop must take the old one's place: one order at 48000, none at 45000, and the take
  // beside it makes two.
  EXPECT_EQ(std::count_if(resting.begin(), resting.end(), [](const auto& o) { return o.trigger == 48000; }), 1);
  EXPECT_EQ(std::count_if(resting.begin(), resting.end(), [](const auto& o) { return o.trigger == 45000; }), 0);

  fake.account().set_price("BTC_USDT", 51000);
  const auto rest = adapter->market_order(manager, cred, "BTCUSDT", 0.0005, false, true, "", {});
  ASSERT_TRUE(rest);
  EXPECT_DOUBLE_EQ(fake.account().position("BTC_USDT").size, 0);
  EXPECT_TRUE(fake.account().open_orders("BTC_USDT").empty());  // flat: the stops went with it
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));

  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  ASSERT_EQ(trades->size(), 3u);
  EXPECT_EQ((*trades)[0].side, "BUY");
  EXPECT_DOUBLE_EQ(std::stod((*trades)[0].qty), 0.001);
  EXPECT_EQ((*trades)[2].price, "51000");
  EXPECT_EQ((*trades)[2].commission_asset, "USDT");
  EXPECT_EQ((*trades)[2].commission, "0.014025");  // 5 contracts of 0.0001 at 51000, 0.055 %
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->positions.empty());
  // The fake keeps the balance at 1000 through fees and the gain on the last half, so this checks
  // the reading only.
  EXPECT_DOUBLE_EQ(snap->total_wallet_balance, 1000);
}

TEST_F(GateAdapter, AnEntryStillFillingAnswersItsPartAndItsStopIsFittedToTheRestLater) {
  const auto cred = credential();
  // Half of the order fills and the other 5 contracts stay open instead of being cancelled, so the
  // adapter's reads end before the order does.
  fake.account().leave_rest_open();
  fake.account().plan_fills({0.5});
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-slow", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->executed_qty, 0.0005);  // what had filled when the reads ran out
  // The stop can cover only what is held now, 5 contracts; whatever fills later is unprotected
  // until the sizes are fitted again.
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  // Only trigger orders are counted, since the entry's own open rest may be in the same list.
  const auto stops = [&] {
    std::vector<double> sizes;
    for (const auto& o : fake.account().open_orders("BTC_USDT"))
      if (o.trigger_order) sizes.push_back(o.qty);
    return sizes;
  };
  EXPECT_EQ(stops(), std::vector<double>{5});

  fake.account().fill_rest("BTC_USDT", 1);
  const auto replaced = adapter->fit_protectives(manager, cred, "BTCUSDT", {});
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->empty());  // placed again under the id the position knows it by
  // A single 10 shows that the old stop of 5 was removed and not merely joined by another.
  EXPECT_EQ(stops(), std::vector<double>{10});
  const auto entry = adapter->order_status(manager, cred, "BTCUSDT", "vq-slow", {});
  ASSERT_TRUE(entry) << entry.error().diagnostic();
  EXPECT_EQ(entry->status, "FILLED");
  EXPECT_DOUBLE_EQ(entry->fill.executed_qty, 0.001);
}

TEST_F(GateAdapter, SnapshotCountsContractsInCoins) {
  // A short of 30 contracts at 0.0001 each is -0.003 coins, with the sign kept.
  fake.account().set_position("BTC_USDT", -30, 50000);
  const auto snap = adapter->account_snapshot(manager, credential(), {});
  ASSERT_TRUE(snap) << snap.error().diagnostic();
  ASSERT_EQ(snap->positions.size(), 1u);
  EXPECT_EQ(snap->positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, -0.003);
}

TEST_F(GateAdapter, ALostPlacementReplyIsFoundByClientIdAndNothingIsSentTwice) {
  const auto cred = credential();
  // The order takes effect and only the reply is lost, so the adapter must report an unknown
  // result and leave it to the caller to look.
  fake.account().add_fault("create", {FaultKind::DropAfterApply});
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-lost", {});
  EXPECT_EQ(fill.error(), BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_DOUBLE_EQ(found->fill.executed_qty, 0.001);
  EXPECT_EQ(fake.server().requests("POST", "/api/v4/futures/usdt/orders").size(), 1u);
  // An id that was not sent gets -2013, order does not exist, which differs from unknown: here the
  // caller learns that nothing was placed.
  EXPECT_EQ(adapter->order_status(manager, cred, "BTCUSDT", "vq-never", {}).error().code, -2013);
}

// A count of whole contracts past the 64-bit range (a huge amount, or a tiny contract size) is refused before
// anything is sent; -2^63 itself is still a count.
TEST_F(GateAdapter, ASizePastTheContractRangeIsRefusedBeforeItIsSent) {
  rest::RestClient c(gate::descriptor(),
                     rest::Credentials{platform::SecretString("gate-key-1"), platform::SecretString("gate-secret-1"),
                                       std::nullopt},
                     http, platform::EndpointTable{{"https://api.gateio.ws", fake.server().base_url()}});
  ASSERT_TRUE(c.load_markets(false, Value()));
  // The amounts are in coins and a contract is 0.0001, which makes the count 10000 times larger:
  // 2^63 coins are far past the range. Sells are covered because their counts are negative, and
  // infinity because it has no integer value.
  const std::pair<const char*, double> cases[] = {
      {"buy", 0x1p63}, {"sell", 0x1p64}, {"buy", 1e300}, {"sell", INFINITY}};
  for (const auto& [side, amount] : cases) {
    const auto r = c.create_order("BTC/USDT:USDT", "market", side, amount, std::nullopt, Value::object());
    ASSERT_FALSE(r) << side << " " << amount;
    EXPECT_EQ(r.error().cls, client::ErrorClass::InvalidOrder) << side << " " << amount;
    EXPECT_EQ(r.error().message, "gate size past the contract range");
  }
  EXPECT_TRUE(fake.server().requests("POST", "/api/v4/futures/usdt/orders").empty());
}

TEST_F(GateAdapter, APartialFillAnswersThePartAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  fake.account().plan_fills({0.4});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-part", {});
  ASSERT_TRUE(partial) << partial.error().diagnostic();
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.0004);

  fake.account().add_fault("GET /futures/usdt/accounts", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("GET /futures/usdt/accounts", {FaultKind::ServerError});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  fake.account().add_fault("GET /futures/usdt/accounts", {FaultKind::Maintenance});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  // A refusal with the venue's own code is certain, so it becomes rejected and carries the venue's
  // text, unlike a server error, which leaves the result open.
  fake.account().add_fault("create", {FaultKind::Code, "INSUFFICIENT_AVAILABLE", "Insufficient balance"});
  EXPECT_EQ(adapter->market_order(manager, cred, "BTCUSDT", 0.001, true, false, "vq-poor", {}).error(),
            BinanceError::rejected(0, "InsufficientFunds: gate INSUFFICIENT_AVAILABLE: Insufficient balance"));
  // The offset stays in force once set, so this check comes last; a clock two minutes apart makes
  // the fake refuse the signed timestamp.
  fake.set_time_offset_s(120);
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error().kind, BinanceError::Kind::Rejected);
}

TEST_F(GateAdapter, KeyCheckReadsThePermissionsAndABadSignatureIsRejected) {
  const auto flags = adapter->key_flags(manager, credential(), {});
  ASSERT_TRUE(flags) << flags.error().diagnostic();
  EXPECT_EQ(*flags, (KeyFlags{true, false, false}));
  fake.set_key_perms(R"([{"name":"futures","read_only":false},{"name":"withdraw","read_only":false}])");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}), (KeyFlags{true, true, false}));
  // Text where a list belongs must give an error, not flags that are all false, which would pass
  // for a key without rights.
  fake.set_key_perms(R"("none")");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}).error(),
            BinanceError::rejected(0, "key permissions unreadable"));
  // The listing shows the key masked; a listing of another key does not vouch for this one.
  fake.set_key_perms(R"([{"name":"futures","read_only":false}])");
  // The permissions are readable again, so only the shown key can cause the refusal. gatf******
  // has the same ten characters in length as gate-key-1, and its visible start differs only in the
  // fourth letter.
  fake.set_shown_key("gatf******");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}).error(),
            BinanceError::rejected(0, "key permissions unreadable"));
  // The shown key still does not match, yet the error names the signature: the request is refused
  // before a listing can be read.
  const auto refused = adapter->key_flags(manager, credential("wrong-secret"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(verdict_of_error(refused.error()).code,
            "keyRejected|AuthenticationError: gate INVALID_SIGNATURE: Signature mismatch");
}

// A fill time past the signed range reads as none, which the `since` filter keeps like a fill without a time;
// a readable time before `since` is dropped. Gate's times are seconds, so a time in range is one in milliseconds.
TEST_F(GateAdapter, TimesPastTheSignedRangeReadAsNoneInTheSinceFilter) {
  // The filter starts at 1706666667 s. One second earlier is dropped and the exact second is kept,
  // so the bound is inclusive. The largest and smallest signed values fit as seconds but not once
  // multiplied by 1000, so they read as none and are kept, even the negative one.
  const std::pair<const char*, bool> cases[] = {{"0", false},
                                                {"-9223372036854775808", true},
                                                {"9223372036854775807", true},
                                                {"9223372036854775808", true},
                                                {"18446744073709551615", true},
                                                {"1706666666", false},
                                                {"1706666667", true}};
  std::string list;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Text keeps the large integers exact; a trade's id is its index in cases, which makes the
    // expected result 1, 2, 3, 4 and 6.
    list += std::string(i ? "," : "") + R"({"trade_id":)" + std::to_string(i) +
            R"(,"contract":"BTC_USDT","order_id":"1","size":1,"price":"50000","fee":"0","create_time":)" +
            cases[i].first + "}";
    if (cases[i].second) want.push_back(std::to_string(i));
  }
  fake.server().reply("GET", "/api/v4/futures/usdt/my_trades_timerange", {.body = "[" + list + "]"});
  rest::RestClient c(gate::descriptor(),
                     rest::Credentials{platform::SecretString("gate-key-1"), platform::SecretString("gate-secret-1"), {}},
                     http, platform::EndpointTable{{"https://api.gateio.ws", fake.server().base_url()}});
  ASSERT_TRUE(c.load_markets(false, Value::object()));
  const auto kept = c.fetch_my_trades("BTC/USDT:USDT", 1706666667000, std::nullopt, Value::object());
  ASSERT_TRUE(kept) << kept.error().message;
  std::vector<std::string> ids;
  for (const Value& t : *kept) ids.push_back(t["id"].get<std::string>());
  EXPECT_EQ(ids, want);
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
