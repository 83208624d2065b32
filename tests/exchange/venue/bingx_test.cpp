// BingX through the real client against the BingX fake, which checks every signature its own way.
#include "exchange/venue/bingx.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/wire.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::Fault;
using fakes::venues::FaultKind;

// Pins the digest on its own, with no client or fake involved, so a failure here separates a wrong
// signature from wrongly assembled parameters. The digest covers the string byte for byte: the
// same pairs in another order would give another value.
TEST(BingxSigner, MatchesTheDocumentedExample) {
  // BingX's own example: the assembled parameters signed with the example's secret.
  EXPECT_EQ(bingx::signature("UuGuyEGt6ZEkpUObCYCmIfh0elYsZVh80jlYwpJuRZEw70t6vomMH7Sjmf94ztSI",
                             "quoteOrderQty=20&side=BUY&symbol=ETHUSDT&timestamp=1649404670162&type=MARKET"),
            "428a3c383bde514baff0d10d3c20e5adfaacaf799e324546dafe5ccc480dd827");
}

TEST(BingxReaders, KeyPermissionsPositionModeAndBalance) {
  struct Case {
    // The inner object only; the loop wraps it in the "data" envelope that key_flags_of expects.
    // An empty flags value stands for permissions that could not be read.
    Value data;
    std::optional<KeyFlags> flags;
  };
  // The three flags follow futures, withdrawals and transfers. Booleans, 1, "0" and "true" or
  // "FALSE" in any case are readable. Futures and withdrawals are both required, so a missing
  // withdrawals field, "yes" or 1.5 makes the whole answer unreadable. Transfers are optional:
  // when absent, or unreadable as in "maybe", they read as false.
  const std::vector<Case> cases{
      {{{"enableFutures", true}, {"enableWithdrawals", "FALSE"}}, KeyFlags{true, false, false}},
      {{{"enableFutures", 1}, {"enableWithdrawals", "true"}}, KeyFlags{true, true, false}},
      {{{"enableFutures", "0"}, {"enableWithdrawals", false}, {"permitsUniversalTransfer", "TRUE"}},
       KeyFlags{false, false, true}},
      {{{"enableFutures", true}, {"enableWithdrawals", false}, {"enableInternalTransfer", "maybe"}},
       KeyFlags{true, false, false}},
      {{{"enableFutures", true}}, std::nullopt},
      {{{"enableFutures", "yes"}, {"enableWithdrawals", false}}, std::nullopt},
      {{{"enableFutures", 1.5}, {"enableWithdrawals", false}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bingx::key_flags_of(Value{{"data", c.data}}), c.flags) << c.data.dump();
  // A body of the wrong shape must give the same empty result as a missing field, not throw.
  EXPECT_EQ(bingx::key_flags_of(Value::array()), std::nullopt);

  EXPECT_EQ(bingx::position_mode_of(Value{{"dualSidePosition", "true"}}), (Value{{"hedged", true}}));
  EXPECT_EQ(bingx::position_mode_of(Value{{"dualSidePosition", false}}), (Value{{"hedged", false}}));
  // With the field missing, hedged stays null, so an unreadable answer cannot pass for one-way
  // mode.
  EXPECT_TRUE(bingx::position_mode_of(Value::object())["hedged"].is_null());
  // The demo's funds are named VST; the snapshot reads them as USDT.
  const Value balance =
      bingx::balance_of(Value{{"balance", {{"asset", "VST"}, {"balance", "1000"}, {"availableMargin", "900"}}}});
  // The amounts arrive as strings and leave as numbers: total comes from balance, free from
  // availableMargin.
  EXPECT_EQ(balance["USDT"]["total"], 1000.0);
  EXPECT_EQ(balance["USDT"]["free"], 900.0);
}

TEST(BingxReaders, AWholePositionRefusalIsTold) {
  // Two things must hold together: the message starts with exactly "bingx 109400:", and the text
  // after it mentions the quantity or closePosition, in either letter case. So 1094001 fails
  // although it shares the leading digits, the same text under 80014 fails, and so does the same
  // code from okx. The error class is BadSymbol in every row, so the message alone decides.
  const std::vector<std::pair<std::string, bool>> cases{
      {"bingx 109400: parameter quantity or stopPrice is must", true},
      {"bingx 109400: closePosition is not supported in one-way mode", true},
      {"bingx 109400: Quantity required", true},
      {"bingx 109400: BTC-USDT not exist", false},
      {"bingx 109400", false},
      {"bingx 80014: parameter quantity or stopPrice is must", false},
      {"bingx 1094001: quantity", false},
      {"okx 109400: quantity", false},
  };
  for (const auto& [message, told] : cases)
    EXPECT_EQ(bingx::refuses_close_position({client::ErrorClass::BadSymbol, message}), told) << message;
  // A whole-position order has no size of its own, whatever its origQty shows.
  const Value whole = bingx::order_of(Value{{"orderId", "1"}, {"type", "STOP_MARKET"}, {"stopPrice", "90"},
                                            {"origQty", "0.5"}, {"closePosition", "true"}},
                                      "BTC/USDT:USDT");
  // closePosition wins over the origQty of 0.5. An amount here would make the order look sized to
  // anyone comparing it with the position.
  EXPECT_TRUE(whole["amount"].is_null());
  const Value sized = bingx::order_of(Value{{"orderId", "2"}, {"type", "STOP_MARKET"}, {"stopPrice", "90"},
                                            {"origQty", "0.5"}, {"closePosition", "false"}},
                                      "BTC/USDT:USDT");
  EXPECT_EQ(sized["amount"], 0.5);
}

// Runs adapter calls through the manager's pool, a real RestClient and real HTTP to a local fake.
// Tests check both what the adapter answers and what the fake received or holds. Each test gets
// its own fixture, so orders, positions and queued faults start empty.
class BingxAdapter : public ::testing::Test {
 protected:
  // The environment belongs to the process, so a value from the shell or an earlier test would
  // otherwise reach this one.
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    // Requests keep the production descriptor and are only redirected here, from the real base URL
    // to the fake's. The factory copies the table because it runs after SetUp has returned.
    const platform::EndpointTable table{{"https://open-api.bingx.com", fake.server().base_url()}};
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(bingx::descriptor(), std::move(creds), http, table);
    });
    // Waits in the pool return at once, so no test spends real time on them.
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  // The defaults match the key and secret the fake is built with. Passing another secret yields
  // requests whose signature the fake refuses.
  vault::ExchangeCredential credential(std::string secret = "bingx-secret-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "bingx";
    c.api_key = platform::SecretString("bingx-key-1");
    c.api_secret = platform::SecretString(secret);
    return c;
  }

  // Members are destroyed in reverse order, so the manager, whose factory uses http and the fake's
  // address, goes before both. Keep it declared after them.
  fakes::venues::FakeBingx fake{"bingx-key-1", "bingx-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  // This adapter serves several venues, and the calls below name BingX only through the
  // credential's exchange_id.
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST_F(BingxAdapter, OpensProtectsMovesAndClosesAPosition) {
  const auto cred = credential();
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);
  fake.set_hedged(true);
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), true);
  // Back to one-way mode, which the orders below are placed in.
  fake.set_hedged(false);
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  EXPECT_EQ(fake.margin_type(), "ISOLATED");
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 4, {}));
  // Callers pass BTCUSDT, while the venue side knows the market as BTC-USDT.
  EXPECT_EQ(fake.account().leverage("BTC-USDT"), 4);

  // The two flags are buy and reduce-only: true, false opens a long; false, true sells part of it.
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-pos1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  EXPECT_DOUBLE_EQ(fill->executed_qty, 0.01);
  // The dash of vq-pos1 goes out as an x. A lookup by client id has to apply the same change, or
  // it would miss the order.
  EXPECT_EQ(fake.account().orders().front().client_id, "vqxpos1");

  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 60000, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  // Index 0 is the market entry, 1 the stop and 2 the take-profit. The last flag of
  // place_protective chose between the latter two.
  const auto placed = fake.server().requests("POST", "/openApi/swap/v2/trade/order");
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_NE(placed[1].query.find("type=STOP_MARKET"), std::string::npos) << placed[1].query;
  EXPECT_NE(placed[1].query.find("closePosition=true"), std::string::npos);
  // The whole-position form carries neither a size nor reduceOnly; closePosition alone ties it to
  // whatever is held when it fires.
  EXPECT_EQ(placed[1].query.find("reduceOnly"), std::string::npos);
  EXPECT_EQ(placed[1].query.find("quantity"), std::string::npos);
  EXPECT_NE(placed[2].query.find("type=TAKE_PROFIT_MARKET"), std::string::npos);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");
  // The entry has filled, so only the stop and the take-profit count.
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 2u);

  const auto moved = adapter->move_stop(manager, cred, "BTCUSDT", *stop, 48000, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  const auto resting = fake.account().open_orders("BTC-USDT");
  ASSERT_EQ(resting.size(), 2u);
  // Still two orders with exactly one at 48000 means the stop was replaced. A third order would
  // mean the one at 45000 had been left resting.
  EXPECT_EQ(std::count_if(resting.begin(), resting.end(), [](const auto& o) { return o.trigger == 48000; }), 1);

  // The take-profit fires: the protective reads as finished and the position is flat.
  fake.account().set_price("BTC-USDT", 61000);
  // 61000 is past the 60000 trigger, so the take-profit sold the whole 0.01.
  EXPECT_DOUBLE_EQ(fake.account().position("BTC-USDT").size, 0);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "FINISHED");
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  EXPECT_TRUE(fake.account().open_orders("BTC-USDT").empty());

  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  // The entry and the take-profit's closing sale, in that order, so index 1 is the sale.
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_EQ((*trades)[1].side, "SELL");
  EXPECT_EQ((*trades)[1].price, "61000");
  EXPECT_EQ((*trades)[1].commission_asset, "USDT");  // named VST by the demo
  // 0.01 at 61000 is 610 USDT, and 0.055% of that is 0.3355.
  EXPECT_EQ((*trades)[1].commission, "0.3355");
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  EXPECT_DOUBLE_EQ(snap->total_wallet_balance, 1000);
}

TEST_F(BingxAdapter, ALostPlacementReplyIsFoundByClientIdAndNothingIsSentTwice) {
  const auto cred = credential();
  // The fake executes the order and then drops the connection, so the client sees a failure for an
  // order that did fill.
  fake.account().add_fault("POST /openApi/swap/v2/trade/order", {FaultKind::DropAfterApply});
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-lost", {});
  // Unknown means the order may exist. The caller has to look it up by client id before doing
  // anything else.
  EXPECT_EQ(fill.error(), BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_DOUBLE_EQ(found->fill.executed_qty, 0.01);
  // A resend after the lost reply would have doubled the position.
  EXPECT_EQ(fake.server().requests("POST", "/openApi/swap/v2/trade/order").size(), 1u);
  // Binance's code for an order that does not exist. It must stay distinct from unknown, since it
  // is a definite answer.
  EXPECT_EQ(adapter->order_status(manager, cred, "BTCUSDT", "vq-never", {}).error().code, -2013);
}

TEST_F(BingxAdapter, APartialFillAnswersThePartAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  // Fills half of the next order: 0.01 asked, 0.005 executed.
  fake.account().plan_fills({0.5});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-part", {});
  ASSERT_TRUE(partial) << partial.error().diagnostic();
  // A partial fill is a success, so callers must size what follows from executed_qty and not from
  // the quantity they asked for.
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.005);

  fake.account().add_fault("GET /openApi/swap/v2/user/balance", {FaultKind::RateLimit});
  // Rate limiting keeps its own error, while a server error and maintenance both become unknown.
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("GET /openApi/swap/v2/user/balance", {FaultKind::ServerError});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  fake.account().add_fault("GET /openApi/swap/v2/user/balance", {FaultKind::Maintenance});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  // With the clocks a minute apart the request is refused outright, which is a rejection and not
  // an unknown outcome.
  fake.set_time_offset_ms(60'000);
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error().kind, BinanceError::Kind::Rejected);
}

// The trigger orders sent, as BingX read them.
std::vector<fakes::venues::wire::Json> trigger_requests(fakes::venues::FakeBingx& fake) {
  std::vector<fakes::venues::wire::Json> out;
  // The server lists requests whether or not the fake accepted them, so refused attempts count
  // too. Entries share this path with trigger orders and are told apart by type.
  for (const auto& r : fake.server().requests("POST", "/openApi/swap/v2/trade/order")) {
    auto p = fakes::venues::wire::query_params(r.query);
    if (fakes::venues::wire::str(p, "type") != "MARKET") out.push_back(std::move(p));
  }
  return out;
}

std::vector<double> resting_sizes(fakes::venues::FakeBingx& fake, const std::string& symbol) {
  std::vector<double> out;
  for (const auto& o : fake.account().open_orders(symbol)) out.push_back(o.qty);
  return out;
}

TEST_F(BingxAdapter, RefusedInTheirWholePositionFormAStopAndATakeProfitRestSizedAndFollowThePosition) {
  const auto cred = credential();
  // From here the fake refuses closePosition orders that carry no quantity, which forces the sized
  // fallback.
  fake.refuse_close_position_without_quantity();
  fake.account().set_position("ETH-USDT", 1.237, 3000);  // 1.23 on the market's step of 0.01
  const auto stop = adapter->place_protective(manager, cred, "ETHUSDT", 2900, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto take = adapter->place_protective(manager, cred, "ETHUSDT", 3100, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  const auto sent = trigger_requests(fake);
  // Each protective is sent twice: whole-position, refused, then sized. So 0 and 1 are the stop, 2
  // and 3 the take-profit, and the odd ones are sized.
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& p = sent[i];
    EXPECT_EQ(fakes::venues::wire::str(p, "type"), i < 2 ? "STOP_MARKET" : "TAKE_PROFIT_MARKET") << p.dump();
    EXPECT_EQ(fakes::venues::wire::str(p, "positionSide"), "BOTH") << p.dump();
    const bool sized = i % 2 == 1;
    EXPECT_EQ(p.contains("closePosition"), !sized) << p.dump();
    // The size is rounded down, 1.237 to 1.23, so it does not exceed what is held.
    EXPECT_EQ(fakes::venues::wire::str(p, "quantity"), sized ? "1.23" : "") << p.dump();
    // A sized order needs reduceOnly; without it, firing after the position shrank could open one
    // the other way.
    EXPECT_EQ(fakes::venues::wire::str(p, "reduceOnly"), sized ? "true" : "") << p.dump();
  }
  EXPECT_EQ(resting_sizes(fake, "ETH-USDT"), (std::vector<double>{1.23, 1.23}));
  EXPECT_EQ(adapter->protective_status(manager, cred, "ETHUSDT", *stop, {}), "NEW");
  const auto listing = adapter->own_protectives(manager, cred, "ETHUSDT", {}, {});
  ASSERT_TRUE(listing) << listing.error().diagnostic();
  ASSERT_EQ(listing->orders.size(), 2u);
  for (const auto& o : listing->orders) EXPECT_EQ(o.size, 1.23);

  // A reduce leaves both sized to what is held, under the ids the position knows them by; so does a change seen
  // later.
  ASSERT_TRUE(adapter->market_order(manager, cred, "ETHUSDT", 0.5, false, true, "", {}));
  // The reduce itself refits both orders: 1.237 less 0.5 leaves 0.737, which rounds down to 0.73.
  EXPECT_EQ(resting_sizes(fake, "ETH-USDT"), (std::vector<double>{0.73, 0.73}));
  EXPECT_EQ(adapter->protective_status(manager, cred, "ETHUSDT", *stop, {}), "NEW");
  EXPECT_EQ(adapter->protective_status(manager, cred, "ETHUSDT", *take, {}), "NEW");
  // The position changes without an order through the adapter, so nothing refits the protectives
  // until fit_protectives is called. The sizes must grow as well as shrink.
  fake.account().set_position("ETH-USDT", 2, 3000);
  const auto replaced = adapter->fit_protectives(manager, cred, "ETHUSDT", {});
  ASSERT_TRUE(replaced);
  // The list is empty even though both sizes went from 0.73 to 2.
  EXPECT_TRUE(replaced->empty());
  EXPECT_EQ(resting_sizes(fake, "ETH-USDT"), (std::vector<double>{2, 2}));

  const auto moved = adapter->move_stop(manager, cred, "ETHUSDT", *stop, 2950, {});
  ASSERT_TRUE(moved) << moved.error().diagnostic();
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "ETHUSDT", *take, {}));
  const auto resting = fake.account().open_orders("ETH-USDT");
  ASSERT_EQ(resting.size(), 1u);
  EXPECT_EQ(resting[0].trigger, 2950);
  // Moving the stop changes its trigger but keeps the fitted size and reduceOnly.
  EXPECT_EQ(resting[0].qty, 2);
  EXPECT_TRUE(resting[0].reduce_only);
  ASSERT_TRUE(adapter->market_order(manager, cred, "ETHUSDT", 2, false, true, "", {}));
  // Selling the last 2 leaves nothing to protect, so the sized stop must go with the position.
  EXPECT_TRUE(fake.account().open_orders("ETH-USDT").empty());
}

TEST_F(BingxAdapter, OnlyARefusalOfTheWholePositionFormIsTriedSizedAndOnlyOnce) {
  struct Case {
    const char* name;
    // Makes the fake itself refuse closePosition orders without a quantity, apart from any queued
    // fault.
    bool reported_reading;
    std::vector<Fault> faults;  // on the trigger orders, in turn
    // Trigger orders the fake should receive: 1 means no sized attempt followed, 2 means one did.
    std::size_t sent;
    std::optional<std::string> refusal;  // none: it rests
  };
  // Only the last two rows reach a sized attempt. In the final row the None entry uses up the
  // first turn, letting the fake's own refusal through, so the 80014 fault meets the sized order.
  // That second refusal ends the attempt.
  const std::vector<Case> cases{
      {"the reference's reading", false, {}, 1, std::nullopt},
      {"another 109400", false, {{FaultKind::Code, "109400", "BTC-USDT not exist"}}, 1,
       "BadSymbol: bingx 109400: BTC-USDT not exist"},
      {"the text under another code", false, {{FaultKind::Code, "80014", "parameter quantity or stopPrice is must"}},
       1, "BadRequest: bingx 80014: parameter quantity or stopPrice is must"},
      {"a text naming closePosition", false, {{FaultKind::Code, "109400", "closePosition not allowed"}}, 2,
       std::nullopt},
      {"the sized one refused too", true,
       {{FaultKind::None}, {FaultKind::Code, "80014", "stopPrice would trigger immediately"}}, 2,
       "BadRequest: bingx 80014: stopPrice would trigger immediately"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake and manager per case keep faults, positions and request counts from carrying
    // over.
    fakes::venues::FakeBingx venue{"bingx-key-1", "bingx-secret-1"};
    if (c.reported_reading) venue.refuse_close_position_without_quantity();
    venue.account().set_position("BTC-USDT", 0.01, 50000);
    for (const Fault& f : c.faults) venue.account().add_fault(fakes::venues::FakeBingx::kTriggerOrders, f);
    const platform::EndpointTable table{{"https://open-api.bingx.com", venue.server().base_url()}};
    // Declared after the fake and the table, so it is destroyed before them; its factory holds the
    // table by reference.
    ExchangeManager m;
    m.venue_pool().set_factory([&](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(bingx::descriptor(), std::move(creds), http, table);
    });
    const auto stop = adapter->place_protective(m, credential(), "BTCUSDT", 45000, true, false, {});
    EXPECT_EQ(trigger_requests(venue).size(), c.sent);
    if (c.refusal) {
      ASSERT_FALSE(stop);
      // When both forms are refused, the caller sees the refusal of the sized one.
      EXPECT_EQ(stop.error(), BinanceError::rejected(0, *c.refusal));
      EXPECT_TRUE(venue.account().open_orders("BTC-USDT").empty());
    } else {
      EXPECT_TRUE(stop) << stop.error().diagnostic();
      EXPECT_EQ(venue.account().open_orders("BTC-USDT").size(), 1u);
    }
  }
}

TEST_F(BingxAdapter, ALostReplyOfTheWholePositionFormIsNotSentAgainSized) {
  fake.refuse_close_position_without_quantity();
  fake.account().set_position("BTC-USDT", 0.01, 50000);
  fake.account().add_fault(fakes::venues::FakeBingx::kTriggerOrders, {FaultKind::DropAfterApply});
  // With the reply lost, the client cannot tell a refusal from an accepted order. Trying the sized
  // form then could leave two stops resting, so the answer is unknown and the fallback stays out.
  EXPECT_EQ(adapter->place_protective(manager, credential(), "BTCUSDT", 45000, true, false, {}).error(),
            BinanceError::unknown());
  EXPECT_EQ(trigger_requests(fake).size(), 1u);
}

TEST_F(BingxAdapter, KeyCheckReadsThePermissionsAndABadSignatureIsRejected) {
  const auto flags = adapter->key_flags(manager, credential(), {});
  ASSERT_TRUE(flags) << flags.error().diagnostic();
  EXPECT_EQ(*flags, (KeyFlags{true, false, false}));
  // Without enableWithdrawals the reader gives no flags, and the adapter turns that into an error
  // so that a missing permission is not reported as absent.
  fake.set_permissions(R"({"enableFutures":true})");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}).error(),
            BinanceError::rejected(0, "key permissions unreadable"));
  const auto refused = adapter->key_flags(manager, credential("wrong-secret"), {});
  ASSERT_FALSE(refused);
  // The verdict joins its own code and the venue's error text with a bar, so a change to either
  // half breaks this match.
  EXPECT_EQ(verdict_of_error(refused.error()).code,
            "keyRejected|AuthenticationError: bingx 100001: Signature verification failed");
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
