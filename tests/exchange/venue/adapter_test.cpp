#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>
#include <thread>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "exchange/protective_ids.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/pool.hpp"
#include "exchange/venue/values.hpp"
#include "fakes/venues/scripted_client.hpp"
#include "exchange/manager.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "vault/commands.hpp"
#include "vault/credential.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

// Times and ids as the venues write them: whole numbers exact to the last digit, others truncated, none past range.
TEST(VenueValues, WholeNumbers) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  for (const Row& r : std::vector<Row>{
           {"9223372036854775807", kMax},
           {"\"9223372036854775807\"", kMax},
           {"9223372036854775808", std::nullopt},
           {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
           {"9007199254740993", 9007199254740993},
           {"\"1706666666666.9\"", 1706666666666},
           {"\"1e300\"", std::nullopt},
           {"1e300", std::nullopt},
           {"\"17666666666666666666666666666\"", std::nullopt},
           {"\"soon\"", std::nullopt},
           {"null", std::nullopt},
       }) {
    EXPECT_EQ(whole_of(json::Value::parse(r.text)), r.want) << r.text;
  }
}

// A fill row as Binance's record: its time whole or none (a record keeps 0 for none or a time before 1970).
TEST(VenueValues, AFillRowKeepsItsTimeOrNone) {
  const auto row = [](const char* time) {
    return trade_row(json::Value{{"id", "7"}, {"order", "9"}, {"side", "buy"}, {"price", 100.0}, {"amount", 2.0},
                                 {"timestamp", json::Value::parse(time)}},
                     0.5);
  };
  const TradeRow fine = row("1706666666666");
  EXPECT_EQ(fine.time, 1706666666666);
  EXPECT_EQ(fine.trade.time, 1706666666666u);
  EXPECT_EQ(fine.trade.id, 7u);
  EXPECT_EQ(fine.trade.qty, "1");
  for (const char* bad : {"\"1e300\"", "null", "-5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(row(bad).trade.time, 0u);
  }
  EXPECT_FALSE(row("\"1e300\"").time);
}

using client::ErrorClass;
using client::Value;
using fakes::venues::error;
using fakes::venues::reply;
using fakes::venues::Script;
using fakes::venues::thrown;
using fakes::venues::unified_market;
using Kind = BinanceError::Kind;

vault::ExchangeCredential credential(std::string venue, std::string key = "key-1", std::string secret = "secret-1") {
  vault::ExchangeCredential c;
  c.exchange_id = std::move(venue);
  c.api_key = platform::SecretString(key);
  c.api_secret = platform::SecretString(secret);
  return c;
}

Value order(std::string id, std::string status, double filled, std::optional<double> average,
            std::optional<double> price = std::nullopt) {
  return Value{{"id", id},
               {"status", status},
               {"filled", filled},
               {"average", average ? Value(*average) : Value()},
               {"price", price ? Value(*price) : Value()}};
}

// A pool whose clients are scripted; every client of one venue shares the venue's script.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("VELMORA_VENUE_SANDBOX"); }

  std::map<std::string, std::shared_ptr<Script>> scripts;
  int built = 0;
  std::vector<std::chrono::milliseconds> waits;
  VenuePool pool{[this](const VenueSpec& spec, rest::Credentials) -> std::unique_ptr<client::Client> {
    ++built;
    return std::make_unique<fakes::venues::ScriptedClient>(script(std::string(spec.id)));
  }};

  std::shared_ptr<Script> script(const std::string& venue) {
    auto& s = scripts[venue];
    if (!s) {
      s = std::make_shared<Script>();
      const std::string margin = venue == "deribit" ? "USDC" : "USDT";
      s->markets = {unified_market("BTC", venue == "gate" ? 0.0001 : 0.001, 1, 0.1, margin),
                    unified_market("ETH", 0.01, 1, 0.01, margin)};
    }
    return s;
  }

  void SetUpPool() {
    pool.set_sleeper([this](std::chrono::milliseconds ms, std::stop_token) { waits.push_back(ms); });
  }
};

TEST(VenueIds, FollowTheVenueStyles) {
  EXPECT_EQ(sanitize_client_id("vq-abc_1", 32), "vqxabcx1");
  EXPECT_EQ(sanitize_client_id(std::string(40, 'a'), 32), std::string(32, 'a'));
  EXPECT_EQ(sanitize_client_id("\xC3\xA9"
                               "1",
                               32),
            "x1");
  EXPECT_EQ(venue_client_id(ClientIdStyle::TPrefixed, "t-ab_c"), "t-abc");
  EXPECT_EQ(venue_client_id(ClientIdStyle::TPrefixed, "ab_c"), "t-abxc");
  EXPECT_EQ(venue_client_id(ClientIdStyle::TPrefixed, std::string(40, 'a')), "t-" + std::string(28, 'a'));
  EXPECT_EQ(venue_client_id(ClientIdStyle::Numeric, "12345678901234"), "12345678901234");
  EXPECT_NE(venue_client_id(ClientIdStyle::Numeric, "123456789012345"), "123456789012345");
  EXPECT_LE(venue_client_id(ClientIdStyle::Numeric, "12a").size(), 14u);
  EXPECT_EQ(venue_client_id(ClientIdStyle::Numeric, ""), "14015179671618");
  EXPECT_EQ(venue_client_id(ClientIdStyle::Numeric, "abc"), "15882690596948");
  EXPECT_EQ(order_id_number("-5"), -5);
  EXPECT_EQ(order_id_number("+7"), 7);
  EXPECT_EQ(order_id_number("abc"), 8327104087692716965);
  EXPECT_EQ(order_id_number(""), 7347990519673328018);
  EXPECT_GE(order_id_number("9223372036854775808"), 0);
  EXPECT_NE(order_id_number("9223372036854775808"), 9223372036854775807);
  EXPECT_EQ(decimals_of(0.001), 3u);
  EXPECT_EQ(decimals_of(0.5), 1u);
  EXPECT_EQ(decimals_of(25), 0u);
  EXPECT_EQ(decimals_of(0.30000000000000004), 1u);
  EXPECT_EQ(decimals_of(1e-13), 0u);
  EXPECT_EQ(format_to_step(0.123456, 0.001), "0.123");
  EXPECT_EQ(format_to_step(12.5, 0), "12.5");
  EXPECT_EQ(contracts_for(0.015, 0.01, 1), 1);
  EXPECT_EQ(contracts_for(0.3, 0.1, 1), 3);
  EXPECT_EQ(contracts_for(0.5, 0, 0), 0.5);
  EXPECT_EQ(contracts_for(0.0001, 0.01, 1), 0);
  EXPECT_EQ(order_status_text(Value{{"status", "canceled"}, {"filled", 0.002}}), "PARTIALLY_FILLED");
  EXPECT_EQ(order_status_text(Value{{"status", "canceled"}}), "CANCELED");
  EXPECT_EQ(order_status_text(Value{{"status", "cancelled"}}), "NEW");
  EXPECT_EQ(order_status_text(Value{{"status", "Closed"}}), "NEW");
  EXPECT_EQ(order_status_text(Value{{"status", "closed"}}), "FILLED");
  EXPECT_EQ(order_status_text(Value{{"status", "open"}, {"filled", "1"}}), "PARTIALLY_FILLED");
}

TEST(VenueErrors, MapByClassWithSubclassesBeforeTheNetworkRow) {
  struct Case {
    ErrorClass cls;
    BinanceError want;
  };
  for (const Case& c : {
           Case{ErrorClass::OrderNotFound, BinanceError::rejected(-2013, "OrderNotFound: m")},
           Case{ErrorClass::PermissionDenied, BinanceError::invalid_credentials(0, "PermissionDenied: m")},
           Case{ErrorClass::AccountSuspended, BinanceError::invalid_credentials(0, "AccountSuspended: m")},
           Case{ErrorClass::RateLimitExceeded, BinanceError::rate_limited()},
           Case{ErrorClass::DDoSProtection, BinanceError::rate_limited()},
           Case{ErrorClass::RequestTimeout, BinanceError::unknown()},
           Case{ErrorClass::OnMaintenance, BinanceError::unknown()},
           Case{ErrorClass::ExchangeNotAvailable, BinanceError::unknown()},
           Case{ErrorClass::NetworkError, BinanceError::network_unavailable()},
           Case{ErrorClass::InsufficientFunds, BinanceError::rejected(0, "InsufficientFunds: m")},
           Case{ErrorClass::ExchangeError, BinanceError::rejected(0, "ExchangeError: m")},
       })
    EXPECT_EQ(map_error({c.cls, "m"}), c.want) << client::class_name(c.cls);
}

TEST(VenueMarkets, ReadContractSizeStepsAndTradable) {
  Value m = unified_market("BTC", 1, 1);
  m["contractSize"] = "0.01";
  EXPECT_DOUBLE_EQ(venue_market_of(m).contract_size, 0.01);
  EXPECT_DOUBLE_EQ(venue_market_of(m).step_size, 0.01);
  EXPECT_DOUBLE_EQ(*venue_market_of(m).max_qty, 10);
  for (const Value& size : {Value(0), Value(-2), Value("x"), Value()}) {
    m["contractSize"] = size;
    EXPECT_DOUBLE_EQ(venue_market_of(m).contract_size, 1) << size.dump();
  }
  m["precision"].erase("amount");
  EXPECT_DOUBLE_EQ(venue_market_of(m).step_size, venue_market_of(m).min_qty);
  m["limits"]["amount"].erase("min");
  EXPECT_EQ(venue_market_of(m).step_size, 0);
  m.erase("linear");
  EXPECT_TRUE(venue_market_of(m).tradable);
  m["linear"] = false;
  EXPECT_FALSE(venue_market_of(m).tradable);
  m["linear"] = true;
  m["active"] = false;
  EXPECT_FALSE(venue_market_of(m).tradable);
}

TEST(VenueReaders, PositionModesAndKeyPermissions) {
  const auto bybit = [](Value list) { return bybit_hedge_mode_of(Value{{"result", {{"list", list}}}}); };
  EXPECT_EQ(bybit(Value::array()), HedgeAnswer::NotTold);
  EXPECT_EQ(bybit(Value::array({{{"positionIdx", 1}}, {{"positionIdx", 2}}})), HedgeAnswer::Hedged);
  EXPECT_EQ(bybit(Value::array({{{"positionIdx", "0"}}})), HedgeAnswer::OneWay);
  EXPECT_EQ(bybit(Value::array({{{"positionIdx", "x"}}})), HedgeAnswer::OneWay);
  EXPECT_EQ(bybit(Value::array({{{"positionIdx", 0}}, {{"positionIdx", "2"}}})), HedgeAnswer::Hedged);
  EXPECT_EQ(bybit_hedge_mode_of(Value{{"result", {}}}), HedgeAnswer::NotTold);
  EXPECT_EQ(hedge_mode_of("woo", Value{{"data", {{"positionMode", "ONE_WAY"}}}}), HedgeAnswer::OneWay);
  EXPECT_EQ(hedge_mode_of("woo", Value{{"data", {{"positionMode", "HEDGE"}}}}), HedgeAnswer::Hedged);
  EXPECT_EQ(hedge_mode_of("woo", Value{{"data", {}}}), HedgeAnswer::NotTold);
  EXPECT_EQ(hedge_mode_of("bitget", Value{{"data", {{"posMode", "hedge_mode"}}}}), HedgeAnswer::Hedged);
  EXPECT_EQ(hedge_mode_of("bitget", Value{{"data", {{"posMode", "one_way_mode"}}}}), HedgeAnswer::OneWay);
  EXPECT_EQ(hedge_mode_of("gate", Value{{"position_mode", "single"}}), HedgeAnswer::OneWay);
  EXPECT_EQ(hedge_mode_of("gate", Value{{"in_dual_mode", true}}), HedgeAnswer::Hedged);
  EXPECT_EQ(hedge_mode_of("gate", Value{{"in_dual_mode", false}}), HedgeAnswer::OneWay);
  EXPECT_EQ(hedge_mode_of("gate", Value::object()), HedgeAnswer::NotTold);

  const auto perms = [](Value read_only, Value groups) {
    return bybit_key_permissions(Value{{"result", {{"readOnly", read_only}, {"permissions", groups}}}});
  };
  EXPECT_FALSE(perms(1, {{"ContractTrade", {"Order"}}}).trade);
  EXPECT_TRUE(perms("0", {{"Derivatives", {"DerivativesTrade"}}}).trade);
  EXPECT_EQ(perms(0, {{"Wallet", {"Withdraw", "AccountTransfer"}}}), (BybitKeyPermissions{false, true, true}));
  EXPECT_FALSE(perms(0, {{"Wallet", {"withdraw"}}}).withdraw);
  EXPECT_EQ(plain_symbol_of("BTC/USDC:USDC"), "BTCUSDT");
}

// Only the linear perpetual in the venue's margin currency reads as the signal symbol; any other contract of the
// base keeps its own name.
TEST(VenueAccount, OnlyTheMarginPerpetualIsTheSignalSymbol) {
  for (const char* id : {"bybit", "okx", "bitget", "gate", "bingx", "woo", "deribit"}) {
    SCOPED_TRACE(id);
    const MarginCurrency margin = venue_spec(id)->margin;
    const std::string own = margin == MarginCurrency::Usdc ? "BTC/USDC:USDC" : "BTC/USDT:USDT";
    const std::string other = margin == MarginCurrency::Usdc ? "BTC/USDT:USDT" : "BTC/USDC:USDC";
    EXPECT_EQ(position_symbol_of(own, margin), "BTCUSDT");
    for (const std::string& foreign : {std::string("BTC/USD:BTC"), other, own + "-251226", std::string("/USDT:USDT"),
                                       std::string("BTC/USDT"), std::string("")})
      EXPECT_EQ(position_symbol_of(foreign, margin), foreign);
  }
}

TEST(VenueProtectives, KindOwnershipAndForeignIds) {
  const VenueSpec& gate = *venue_spec("gate");
  VenueOrder o;
  o.stop_loss_price = 90;
  o.take_profit_price = 120;
  EXPECT_EQ(protective_kind(o, std::nullopt)->kind, ProtectiveKind::StopLoss);
  VenueOrder t;
  t.trigger_price = 95;
  t.side = "sell";
  const VenuePosition long_pos{1.0, 100.0};
  EXPECT_EQ(protective_kind(t, long_pos)->kind, ProtectiveKind::StopLoss);
  t.trigger_price = 100;
  EXPECT_EQ(protective_kind(t, long_pos)->kind, ProtectiveKind::TakeProfit);
  t.side = "buy";
  EXPECT_FALSE(protective_kind(t, long_pos));
  t.side.reset();
  t.reduce_only = false;
  EXPECT_FALSE(protective_kind(t, long_pos));
  EXPECT_EQ(kind_of_id(17000000000001), ProtectiveKind::TakeProfit);
  EXPECT_EQ(kind_of_id(17000000000007), ProtectiveKind::StopLoss);
  EXPECT_EQ(kind_of_id(-11), ProtectiveKind::StopLoss);

  for (const auto& [id, foreign] : std::vector<std::pair<std::string, bool>>{{"vk123", false},
                                                                             {"t-vk1", false},
                                                                             {"0xab", false},
                                                                             {"12345", false},
                                                                             {"t-", false},
                                                                             {"abc", true},
                                                                             {"vq12", true},
                                                                             {"v", true}})
    EXPECT_EQ(is_foreign(id), foreign) << id;

  std::vector<VenueOrder> orders;
  for (const auto& [id, client_id] : std::vector<std::pair<std::string, std::string>>{
           {"1", protective_client_id(gate, 170, 3)}, {"1", "dup"}, {"2", "mine"}, {"3", ""}}) {
    VenueOrder r;
    r.id = id;
    r.client_order_id = client_id;
    r.stop_loss_price = 90;
    orders.push_back(r);
  }
  const auto records = protective_records(gate, orders, long_pos, 170);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].own);
  EXPECT_EQ(records[0].slot, 3u);
  EXPECT_EQ(protective_client_id(gate, 170, 3), "t-vk170r3");
  EXPECT_TRUE(records[1].foreign);
  EXPECT_FALSE(records[2].foreign);
  EXPECT_TRUE(records[2].anonymous);
  EXPECT_EQ(find_order(records, ProtectiveKind::StopLoss, {}, 170)->id, "1");
}

// The BTCUSDT perpetual of a venue with a tick of 0.01, and a time its requests are made at.
VenueMarket btc_market() {
  VenueMarket m;
  m.symbol = "BTC/USDT:USDT";
  m.tick_size = 0.01;
  return m;
}
constexpr std::uint64_t kRequestAt = 1'700'000'000'000;

VenueOrder stop_order(std::string id, std::string client_id, double stop, std::uint64_t at) {
  VenueOrder o;
  o.id = std::move(id);
  o.client_order_id = std::move(client_id);
  o.stop_loss_price = stop;
  o.timestamp = static_cast<std::int64_t>(at);
  return o;
}

// On a venue that may list its own orders without a client id (BingX).
TEST(VenueProtectives, TheLookUpTakesTheOwnClientIdElseAnUnnamedOrderAnsweringAStoredRequest) {
  const VenueSpec& bingx = *venue_spec("bingx");
  const VenueMarket market = btc_market();
  // After a move on a place-then-cancel venue: the new stop rests first in the list, the old one after it.
  const VenueOrder moved = stop_order("new", protective_client_id(bingx, 250, 0), 100, kRequestAt + 60'000);
  const VenueOrder old_own = stop_order("old", protective_client_id(bingx, 170, 0), 90, kRequestAt);
  const VenueOrder old_unnamed = stop_order("old", "", 90, kRequestAt + 300);
  const VenueOrder other_unnamed = stop_order("hand", "", 91, kRequestAt + 300);
  const auto unnamed_at = [](std::uint64_t at) { return stop_order("old", "", 90, at); };
  struct Case {
    const char* name;
    std::vector<VenueOrder> listed;
    std::optional<double> requested;  // the stored request of id 170, made at kRequestAt
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"own client id, wherever it is listed", {moved, old_own}, 90, "old"},
      {"own client id, no request stored", {moved, old_own}, std::nullopt, "old"},
      {"only the new stop rests", {moved}, 90, std::nullopt},
      {"unnamed at the requested trigger", {moved, other_unnamed, old_unnamed}, 90, "old"},
      {"unnamed within half a tick", {moved, old_unnamed}, 90.004, "old"},
      {"unnamed at another trigger", {moved, other_unnamed}, 90, std::nullopt},
      {"unnamed, no request stored", {old_unnamed}, std::nullopt, std::nullopt},
      {"unnamed, as early as the clock may lag", {unnamed_at(kRequestAt - kRequestClockSlackMs)}, 90, "old"},
      {"unnamed, made before the request", {unnamed_at(kRequestAt - kRequestClockSlackMs - 1)}, 90, std::nullopt},
      {"unnamed, at the window's end", {unnamed_at(kRequestAt + kRequestWindowMs)}, 90, "old"},
      {"unnamed, made after the window", {unnamed_at(kRequestAt + kRequestWindowMs + 1)}, 90, std::nullopt},
      {"unnamed, listed without a time", {unnamed_at(0)}, 90, std::nullopt},
  };
  for (const Case& c : cases) {
    ProtectiveRequests requests;
    if (c.requested) requests.record({"bingx", "BTCUSDT", false, *c.requested, kRequestAt, 170, std::nullopt});
    const auto records = protective_records(bingx, c.listed, std::nullopt, 170);
    const RestingProtective* r =
        find_order(records, ProtectiveKind::StopLoss, placed_ids(bingx, market, records, &requests), 170);
    EXPECT_EQ(r ? std::optional<std::string>(r->id) : std::nullopt, c.found) << c.name;
  }
}

// Where every own order is listed with its client id (Gate, WOO X), one listed without any is someone else's,
// whatever request it would answer; a named id still tells a numeric client id with no request stored.
TEST(VenueProtectives, WhereOwnOrdersCarryTheirClientIdOneWithoutIsNeverOwn) {
  const VenueMarket market = btc_market();
  for (const char* venue : {"gate", "woo"}) {
    const VenueSpec& spec = *venue_spec(venue);
    ProtectiveRequests requests;
    requests.record({venue, "BTCUSDT", false, 90, kRequestAt, 170, std::nullopt});
    const std::vector<VenueOrder> listed{stop_order("hand", "", 90, kRequestAt + 300),
                                         stop_order("own", protective_client_id(spec, 250, 2), 90, kRequestAt)};
    const auto records = protective_records(spec, listed, std::nullopt, std::nullopt);
    ASSERT_EQ(records.size(), 2u) << venue;
    EXPECT_TRUE(records[0].anonymous) << venue;
    const std::vector<std::int64_t> named{250};
    EXPECT_EQ(placed_ids(spec, market, records, &requests, named),
              (std::vector<std::optional<std::int64_t>>{std::nullopt, 250}))
        << venue;
  }
}

// On a venue whose listing names no client ids, two own stops at one trigger: each answers its own request, the
// newest order the newest request; a third made long after both answers none. Every match is kept with its
// request, and a fresh registry reading what the first one stored gives the same answers.
TEST(VenueProtectives, TwoUnnamedStopsAtOneTriggerEachAnswerTheirOwnRequest) {
  const VenueSpec& bingx = *venue_spec("bingx");
  const VenueMarket market = btc_market();
  std::string stored;
  ProtectiveRequests requests;
  requests.load(std::nullopt, [&](const std::string& text) {
    stored = text;
    return true;
  });
  requests.record({"bingx", "BTCUSDT", false, 90, kRequestAt, 170, std::nullopt});
  requests.record({"bingx", "BTCUSDT", false, 90, kRequestAt + 5'000, 250, std::nullopt});
  requests.record({"bingx", "ETHUSDT", false, 90, kRequestAt + 5'000, 330, std::nullopt});
  const std::vector<VenueOrder> listed = {stop_order("11", "", 90, kRequestAt + 100),
                                          stop_order("12", "", 90, kRequestAt + 5'100),
                                          stop_order("13", "", 90, kRequestAt + 30'000)};
  const auto records = protective_records(bingx, listed, std::nullopt, std::nullopt);
  const std::vector<std::optional<std::int64_t>> want = {170, 250, std::nullopt};
  EXPECT_EQ(placed_ids(bingx, market, records, &requests), want);
  EXPECT_EQ(requests.of("bingx")[0].order_id, 11);
  EXPECT_EQ(requests.of("bingx")[1].order_id, 12);
  ProtectiveRequests after_restart;
  after_restart.load(stored, {});
  EXPECT_EQ(placed_ids(bingx, market, records, &after_restart), want);
  // Without the stored requests nothing listed without a client id is the application's own.
  EXPECT_EQ(placed_ids(bingx, market, records, nullptr), (std::vector<std::optional<std::int64_t>>(3)));
}

TEST_F(AdapterTest, PoolsOneClientPerKeyAndRefusesWhatItCannotServe) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(symbol_rules(pool, credential("bybit"), "BTCUSDT"));
  EXPECT_EQ(built, 1);
  EXPECT_EQ(script("bybit")->count("loadMarkets"), 1u);
  // A corrected secret under the same key is a new client, not the one built from the old secret.
  ASSERT_TRUE(symbol_rules(pool, credential("bybit", "key-1", "secret-2"), "BTCUSDT"));
  EXPECT_EQ(built, 2);
  for (const char* venue : {"binance", "Bybit", "mexc"})
    EXPECT_EQ(pool.venue_client(credential(venue)).error(), BinanceError::rejected(0, "unsupported exchange"));
  const auto pem = pool.venue_client(credential("okx", "k", "-----BEGIN PRIVATE KEY-----\nMC4\n"));
  EXPECT_EQ(pem.error(), BinanceError::rejected(0, "venue setup failed"));
  EXPECT_EQ(pool.size(), 2u);
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
}

TEST_F(AdapterTest, SandboxSwitchFailureLeavesNothingPooled) {
  ::setenv("VELMORA_VENUE_SANDBOX", "1", 1);
  script("gate")->on("setSandboxMode", {thrown("no test host"), reply(Value())});
  EXPECT_EQ(pool.venue_client(credential("gate")).error(), BinanceError::rejected(0, "venue setup failed"));
  EXPECT_EQ(pool.size(), 0u);
  ASSERT_TRUE(pool.venue_client(credential("gate")));
  EXPECT_TRUE(script("gate")->sandbox);
  ::unsetenv("VELMORA_VENUE_SANDBOX");
}

TEST_F(AdapterTest, MarketsLoadAgainAfterAFailureAndSymbolsResolve) {
  auto s = script("deribit");
  s->on("loadMarkets", {error(ErrorClass::ExchangeNotAvailable), reply(Value())});
  EXPECT_EQ(symbol_rules(pool, credential("deribit"), "BTCUSDT").error(), BinanceError::unknown());
  ASSERT_TRUE(symbol_rules(pool, credential("deribit"), "BTCUSDT"));  // BTC/USDC:USDC
  EXPECT_EQ(s->count("loadMarkets"), 2u);
  for (const char* bad : {"USDT", "BTCUSD", "BTCUSDC", "btcusdt"})
    EXPECT_EQ(symbol_rules(pool, credential("deribit"), bad).error(),
              BinanceError::rejected(-1121, std::string(bad) + ": not a USDT signal symbol"));
  EXPECT_EQ(symbol_rules(pool, credential("deribit"), "DOGEUSDT").error(),
            BinanceError::rejected(-1121, "DOGEUSDT: unknown on deribit"));
}

TEST_F(AdapterTest, AContainedThrowBecomesARejection) {
  script("bitget")->on("fetchBalance", {thrown("index out of range")});
  EXPECT_EQ(account_snapshot(pool, credential("bitget")).error(),
            BinanceError::rejected(0, "ExchangeError: index out of range"));
}

TEST_F(AdapterTest, SnapshotRowsAndPositionSize) {
  auto s = script("deribit");
  s->on("fetchBalance", {reply(Value{{"USDC", {{"total", 100}, {"free", "40"}}}})});
  s->on("fetchPositions",
        {reply(Value::array({{{"symbol", "BTC/USDC:USDC"},
                              {"contracts", 2},
                              {"contractSize", 0.01},
                              {"side", "short"},
                              {"unrealizedPnl", 1.5}},
                             {{"symbol", "ETH/USDC:USDC"}, {"contracts", "0"}, {"unrealizedPnl", 9}},
                             {{"symbol", "ETH/USDC:USDC"}, {"contracts", -3}, {"side", "long"}, {"unrealizedPnl", 1}},
                             {{"symbol", "ETH/USDC:USDC"}, {"contracts", 5}, {"side", "SHORT"}}}))});
  const auto snap = account_snapshot(pool, credential("deribit"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->total_wallet_balance, 100);
  EXPECT_EQ(snap->available_balance, 40);
  ASSERT_EQ(snap->positions.size(), 3u);
  EXPECT_EQ(snap->positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, -0.02);
  EXPECT_DOUBLE_EQ(snap->positions[1].position_amt, -3);
  EXPECT_DOUBLE_EQ(snap->positions[2].position_amt, 5);
  EXPECT_DOUBLE_EQ(snap->total_unrealized_pnl, 2.5);
  EXPECT_EQ(position_of(Value::array({{{"symbol", "X"}, {"contracts", 0}}, {{"symbol", "X"}, {"contracts", 2}}}), "X"),
            (VenuePosition{2, 0}));
}

TEST_F(AdapterTest, MarketOrderPollsUntilAFillAndGivesUpAfterFour) {
  SetUpPool();
  auto s = script("bybit");
  s->on("createOrder", {reply(Value{{"id", "77"}})});
  s->on("fetchOrder",
        {error(ErrorClass::NetworkError), error(ErrorClass::NetworkError), reply(order("77", "closed", 3, 50000.0))});
  const auto fill = market_order(pool, credential("bybit"), "BTCUSDT", 0.003, true, false, "vq-1");
  ASSERT_TRUE(fill);
  EXPECT_EQ(*fill, (MarketFill{77, 50000, 0.003}));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(0), std::chrono::milliseconds(300),
                                                           std::chrono::milliseconds(600)}));
  EXPECT_EQ(
      s->calls_of("createOrder")[0].args,
      Value::array({"BTC/USDT:USDT", "market", "buy", 3, nullptr, {{"reduceOnly", false}, {"clientOrderId", "vqx1"}}}));

  waits.clear();
  s->on("fetchOrder", {reply(order("77", "canceled", 0, std::nullopt))});
  EXPECT_EQ(market_order(pool, credential("bybit"), "BTCUSDT", 0.003, true, true, std::nullopt).error(),
            BinanceError::unknown());
  EXPECT_EQ(waits.size(), 4u);
  EXPECT_EQ(s->calls_of("createOrder")[1].args[5], (Value{{"reduceOnly", true}}));

  s->on("createOrder", {reply(order("78", "closed", 3, std::nullopt, 50000.0))});
  EXPECT_EQ(market_order(pool, credential("bybit"), "BTCUSDT", 0.003, false, false, std::nullopt)->avg_price, 50000);
  s->on("createOrder", {reply(Value::object())});
  EXPECT_EQ(market_order(pool, credential("bybit"), "BTCUSDT", 0.003, false, false, std::nullopt).error(),
            BinanceError::unknown());

  const std::size_t sent = s->count("createOrder");
  EXPECT_EQ(market_order(pool, credential("okx"), "ETHUSDT", 0.0001, true, false, std::nullopt).error(),
            BinanceError::rejected(0, "ETHUSDT: 0.0001 is below one contract"));
  EXPECT_EQ(s->count("createOrder"), sent);
  script("okx")->on("createOrder", {reply(order("5", "closed", 1, 3000.0))});
  ASSERT_TRUE(market_order(pool, credential("okx"), "ETHUSDT", 0.01, true, false, "vq2"));
  EXPECT_EQ(script("okx")->calls_of("createOrder")[0].args[5],
            (Value{{"marginMode", "isolated"}, {"reduceOnly", false}, {"clientOrderId", "vq2"}}));
}

TEST_F(AdapterTest, AnOperationHoldsItsClientAcrossItsPollsSoAnotherWaits) {
  auto s = script("bitget");
  s->on("createOrder", {reply(Value{{"id", "1"}})});
  s->on("fetchOrder", {reply(order("1", "open", 0, std::nullopt)), reply(order("1", "open", 0, std::nullopt)),
                       reply(order("1", "closed", 1, 3000.0))});
  std::atomic<bool> release{false};
  pool.set_sleeper([&](std::chrono::milliseconds, std::stop_token) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::thread first([&] { EXPECT_TRUE(market_order(pool, credential("bitget"), "ETHUSDT", 0.01, true, false, "a")); });
  while (s->count("createOrder") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The order holds the pooled client in its first poll's wait; the snapshot asks for it after.
  const auto client = pool.venue_client(credential("bitget"));
  ASSERT_TRUE(client);
  const std::uint64_t before = (*client)->lock.arrivals();
  std::thread second([&] { EXPECT_TRUE(account_snapshot(pool, credential("bitget"))); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((*client)->lock.arrivals() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT((*client)->lock.arrivals(), before) << "the snapshot never asked for the client";
  release = true;
  first.join();
  second.join();
  std::vector<std::string> ops;
  for (const auto& c : s->calls) ops.push_back(c.op);
  // The snapshot's requests come only after the order's polls, never between them.
  const auto balance = std::find(ops.begin(), ops.end(), "fetchBalance");
  ASSERT_NE(balance, ops.end());
  EXPECT_EQ(std::count(balance, ops.end(), "fetchOrder"), 0);
}

// The clock the venue code reads, a minute later once the position has been read: a slow open and position read
// without a wait.
class AfterThePositionRead final : public platform::Clock {
 public:
  AfterThePositionRead(std::shared_ptr<Script> s, std::uint64_t t0) : s_(std::move(s)), t0_(t0) {}
  std::uint64_t wall_ms() const override { return t0_ + (s_->count("fetchPositions") > 0 ? 60'000 : 0); }
  std::uint64_t mono_ms() const override { return wall_ms(); }

 private:
  std::shared_ptr<Script> s_;
  std::uint64_t t0_;
};

// A stop's request is dated when it is sent, after the session opened and the position was read, not when its id
// was chosen: an order the venue makes of it lies within its match window however slow the steps before were.
TEST_F(AdapterTest, AProtectiveRequestIsDatedJustBeforeItIsSent) {
  auto s = script("gate");
  s->on("fetchPositions", {reply(Value::array({{{"symbol", "BTC/USDT:USDT"},
                                                {"contracts", 5},
                                                {"contractSize", 0.0001},
                                                {"side", "long"},
                                                {"entryPrice", 50000}}}))});
  s->on("createOrder", {reply(Value{{"id", "new"}})});
  s->on("fetchOpenOrders", {reply(Value::array())});
  constexpr std::uint64_t kT0 = 1'700'000'000'000;
  const AfterThePositionRead clock(s, kT0);
  bh::use_clock(&clock);
  // Ids made earlier in the process from the real clock lie above this one's.
  protective_ids::reset();
  const std::unique_ptr<const platform::Clock, void (*)(const platform::Clock*)> restore(
      &clock, [](const platform::Clock*) { bh::use_clock(nullptr); });
  ExchangeManager manager;
  manager.venue_pool().set_factory([this](const VenueSpec& spec, rest::Credentials) -> std::unique_ptr<client::Client> {
    return std::make_unique<fakes::venues::ScriptedClient>(script(std::string(spec.id)));
  });
  const auto placed =
      make_multi_venue_adapter()->place_protective(manager, credential("gate"), "BTCUSDT", 45000, true, false, {});
  EXPECT_FALSE(placed);  // the scripted listing never shows it
  ASSERT_EQ(s->count("createOrder"), 1u);
  const auto requests = manager.protective_requests().of("gate");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(*requests[0].protective_id / 10, static_cast<std::int64_t>(kT0));
  EXPECT_EQ(requests[0].at_ms, kT0 + 60'000);
}

TEST_F(AdapterTest, GateResizesItsFullSizeStopsAfterAReduce) {
  SetUpPool();
  auto s = script("gate");
  // BTC on this Gate: 0.0001 coins per contract, amount step 1; the position left is 5 contracts.
  s->on("createOrder", {reply(order("9", "closed", 5, 50000.0)), reply(Value{{"id", "new"}})});
  s->on("fetchPositions", {reply(Value::array({{{"symbol", "BTC/USDT:USDT"},
                                                {"contracts", 5},
                                                {"contractSize", 0.0001},
                                                {"side", "long"},
                                                {"entryPrice", 50000}}}))});
  const auto stop = [](std::string id, double amount, std::string client_id) {
    return Value{
        {"id", id}, {"status", "open"}, {"amount", amount}, {"stopLossPrice", 45000}, {"clientOrderId", client_id}};
  };
  s->on("fetchOpenOrders",
        {reply(Value::array({stop("a", 5.4, "t-vk10"), stop("b", 5.6, "t-vk20"), stop("c", 9, "manual")})),
         reply(Value::array())});
  // The placement's own check lists the new stop as resting.
  s->on("cancelOrder", {reply(Value())});
  ASSERT_TRUE(market_order(pool, credential("gate"), "BTCUSDT", 0.0005, false, true, std::nullopt));
  const auto created = s->calls_of("createOrder");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1].args[2], "sell");
  EXPECT_EQ(created[1].args[3], 5);
  EXPECT_EQ(created[1].args[5]["stopLossPrice"], 45000);
  // The new stop did not show in the scripted listing, so the placement failed and the old one stays.
  EXPECT_EQ(s->count("cancelOrder"), 0u);

  // Flat: the stops are only cancelled, nothing is placed; the foreign one is left alone.
  s->on("createOrder", {reply(order("10", "closed", 5, 50000.0))});
  s->on("fetchPositions", {reply(Value::array())});
  s->on("fetchOpenOrders",
        {reply(Value::array({stop("a", 5.4, "t-vk10"), stop("c", 9, "manual")})), reply(Value::array())});
  ASSERT_TRUE(market_order(pool, credential("gate"), "BTCUSDT", 0.0005, false, true, std::nullopt));
  EXPECT_EQ(s->count("createOrder"), 3u);
  const auto cancels = s->calls_of("cancelOrder");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args[0], "a");
  EXPECT_EQ(cancels[0].args[2], (Value{{"trigger", true}}));
}

TEST_F(AdapterTest, GateReplacesAStopOfTheWrongSizeThenCancelsIt) {
  SetUpPool();
  auto s = script("gate");
  s->on("createOrder", {reply(order("9", "closed", 5, 50000.0)), reply(Value{{"id", "n"}})});
  s->on("fetchPositions",
        {reply(Value::array(
            {{{"symbol", "BTC/USDT:USDT"}, {"contracts", 5}, {"contractSize", 0.0001}, {"entryPrice", 50000}}}))});
  const Value wrong{
      {"id", "b"}, {"status", "open"}, {"amount", 5.6}, {"stopLossPrice", 45000}, {"clientOrderId", "t-vk2"}};
  const Value right{
      {"id", "a"}, {"status", "open"}, {"amount", 5.4}, {"stopLossPrice", 45000}, {"clientOrderId", "t-vk1"}};
  const Value placed{{"id", "n"}, {"status", "open"}, {"amount", 5}, {"stopLossPrice", 45000}};
  s->on("fetchOpenOrders", {reply(Value::array({right, wrong})), reply(Value::array()),
                            reply(Value::array({right, wrong, placed})), reply(Value::array())});
  ASSERT_TRUE(market_order(pool, credential("gate"), "BTCUSDT", 0.0005, false, true, std::nullopt));
  ASSERT_EQ(s->count("createOrder"), 2u);
  const auto cancels = s->calls_of("cancelOrder");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].args[0], "b");
}

TEST_F(AdapterTest, LookupFallsBackToOrderListsExceptOnBybitAndOkx) {
  script("gate")->on("fetchOrderByClientId", {error(ErrorClass::OrderNotFound, "gone")});
  script("gate")->on("fetchClosedOrders", {reply(Value{{"not", "a list"}})});
  EXPECT_EQ(order_by_client_id(pool, credential("gate"), "BTCUSDT", "vq1").error(),
            BinanceError::rejected(-2013, "order not found by client id"));
  Value partial = order("4", "open", 2, 50000.0);
  partial["clientOrderId"] = "t-vq1";
  script("gate")->on("fetchOpenOrders", {reply(Value::array({partial})), reply(Value::array())});
  const auto found = order_by_client_id(pool, credential("gate"), "BTCUSDT", "vq1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "PARTIALLY_FILLED");
  EXPECT_DOUBLE_EQ(found->fill.executed_qty, 0.0002);

  script("bybit")->on("fetchOrderByClientId", {error(ErrorClass::OrderNotFound, "gone")});
  EXPECT_EQ(order_by_client_id(pool, credential("bybit"), "BTCUSDT", "vq1").error(),
            BinanceError::rejected(-2013, "OrderNotFound: gone"));
  EXPECT_EQ(script("bybit")->count("fetchClosedOrders"), 0u);
}

TEST_F(AdapterTest, CancelAllWorksThroughEveryOrderAndAnswersItsFirstErrorLast) {
  auto s = script("bingx");
  const auto o = [](std::string id) { return Value{{"id", id}, {"status", "open"}}; };
  s->on("fetchOpenOrders", {reply(Value::array({o("1"), o("2"), o(""), o("3")})), reply(Value::array({o("1")}))});
  // Order 1: trigger cancel refused as bad request, the plain one finds it gone. Order 2 fails, order 3 too.
  s->on("cancelOrder",
        {error(ErrorClass::BadRequest), error(ErrorClass::OrderNotFound), error(ErrorClass::InsufficientFunds, "first"),
         error(ErrorClass::ExchangeError, "second"), reply(Value())});
  EXPECT_EQ(cancel_all(pool, credential("bingx"), "BTCUSDT").error(),
            BinanceError::rejected(0, "InsufficientFunds: first"));
  const auto cancels = s->calls_of("cancelOrder");
  ASSERT_EQ(cancels.size(), 4u);
  EXPECT_EQ(cancels[3].args[0], "3");

  auto b = script("bybit");
  b->on("cancelAllOrders", {error(ErrorClass::OrderNotFound), reply(Value::array())});
  ASSERT_TRUE(cancel_all(pool, credential("bybit"), "BTCUSDT"));
  EXPECT_EQ(b->calls_of("cancelAllOrders")[1].args[1], (Value{{"trigger", true}}));
}

TEST_F(AdapterTest, MyTradesPagesByTimeUpToTwentyPages) {
  const auto page = [](std::int64_t from, int n) {
    Value list = Value::array();
    for (int i = 0; i < n; ++i)
      list.push_back(Value{{"id", std::to_string(from + i)},
                           {"order", "o1"},
                           {"side", "buy"},
                           {"price", 10},
                           {"amount", 2},
                           {"fee", {{"cost", 0.01}, {"currency", "USDT"}}},
                           {"timestamp", from + i}});
    return list;
  };
  struct Case {
    std::vector<int> pages;
    std::size_t calls, trades;
  };
  for (const Case& c :
       {Case{{100, 100, 50}, 3, 250}, Case{{100, 0}, 2, 100}, Case{std::vector<int>(21, 100), 20, 2000}}) {
    scripts.clear();
    pool.clear();
    std::vector<fakes::venues::ScriptedStep> steps;
    std::int64_t t = 1000;
    for (const int n : c.pages) {
      steps.push_back(reply(page(t, n)));
      t += n;
    }
    script("woo")->on("fetchMyTrades", steps);
    const auto trades = my_trades(pool, credential("woo"), "ETHUSDT", 1000);
    ASSERT_TRUE(trades);
    EXPECT_EQ(trades->size(), c.trades);
    EXPECT_EQ(script("woo")->count("fetchMyTrades"), c.calls);
    EXPECT_EQ(trades->front().qty, "0.02");
    EXPECT_EQ(trades->front().side, "BUY");
  }
  // A full page of trades all older than the cursor ends the paging.
  scripts.clear();
  pool.clear();
  script("woo")->on("fetchMyTrades", {reply(page(10, 100))});
  ASSERT_TRUE(my_trades(pool, credential("woo"), "ETHUSDT", 5000));
  EXPECT_EQ(script("woo")->count("fetchMyTrades"), 1u);
}

TEST(VenuePoolVault, LockingTheVaultDropsThePooledClients) {
  fakes::TempDir dir;
  lib::App app(lib::AppOptions{.data_dir = dir.path()});
  app.manage(std::make_shared<vault::VaultManager>(std::make_shared<platform::MemoryCredentialStore>(),
                                                   std::chrono::minutes(30)));
  auto exchange = std::make_shared<ExchangeManager>();
  app.manage(exchange);
  auto script = std::make_shared<Script>();
  exchange->venue_pool().set_factory([script](const VenueSpec&, rest::Credentials) {
    return std::make_unique<fakes::venues::ScriptedClient>(script);
  });
  ASSERT_TRUE(exchange->venue_pool().venue_client(credential("okx")));
  ASSERT_TRUE(vault::commands::lock(app, *app.state<vault::VaultManager>()));
  EXPECT_EQ(exchange->venue_pool().size(), 0u);
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
