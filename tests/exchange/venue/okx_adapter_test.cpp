// The adapter against the OKX fake: the real client in demo mode, every signature, passphrase and demo header
// checked; protective orders as OKX algo orders named by their "vk" client id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/okx.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;
using fakes::venues::FaultKind;
using Kind = BinanceError::Kind;

class OkxAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    const platform::EndpointTable table{{"https://www.okx.com", fake.server().base_url()}};
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      auto c = std::make_unique<rest::RestClient>(okx::descriptor(), std::move(creds), http, table);
      if (demo) (void)c->set_sandbox_mode(true);
      return c;
    });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  vault::ExchangeCredential credential(std::string secret = "okx-secret-1", std::string passphrase = "okx-pass-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "okx";
    c.api_key = platform::SecretString("okx-key-1");
    c.api_secret = platform::SecretString(secret);
    c.passphrase = platform::SecretString(passphrase);
    return c;
  }

  // A long of 0.5 BTC (50 contracts of 0.01) at 50,000.
  void open_long(const vault::ExchangeCredential& cred) {
    const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-okx1", {});
    ASSERT_TRUE(fill) << fill.error().diagnostic();
  }

  std::size_t requests(const char* method, const char* path) { return fake.server().requests(method, path).size(); }

  bool demo = true;
  fakes::venues::FakeOkx fake{"okx-key-1", "okx-secret-1", "okx-pass-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST_F(OkxAdapter, OpensProtectsMovesAndClosesAPosition) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 5, {}));
  EXPECT_EQ(fake.account().leverage("BTCUSDT"), 5);
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);

  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-pos1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  EXPECT_DOUBLE_EQ(fill->executed_qty, 0.5);
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 50);  // contracts
  EXPECT_TRUE(fake.account().isolated());
  const auto entry = Value::parse(fake.server().requests("POST", "/api/v5/trade/order").front().body);
  EXPECT_EQ(entry["tdMode"], "isolated");
  EXPECT_EQ(entry["clOrdId"], "vqxpos1");

  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000.5, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 1e7, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  const auto algo_bodies = fake.server().requests("POST", "/api/v5/trade/order-algo");
  ASSERT_EQ(algo_bodies.size(), 2u);
  // Members in their order, the price as its shortest decimal, never in exponent form.
  EXPECT_EQ(algo_bodies[0].body, R"({"instId":"BTC-USDT-SWAP","tdMode":"isolated","side":"sell","ordType":"conditional",)"
                                 R"("closeFraction":"1","reduceOnly":true,"algoClOrdId":"vk)" +
                                     std::to_string(*stop) +
                                     R"(","slTriggerPx":"45000.5","slOrdPx":"-1","slTriggerPxType":"mark"})");
  EXPECT_NE(algo_bodies[1].body.find(R"("tpTriggerPx":"10000000","tpOrdPx":"-1","tpTriggerPxType":"mark")"),
            std::string::npos);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "NEW");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 2u);

  // In place by amend, read back; a second move to the same price is refused by OKX and still counts.
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", *stop, 50000, {}), *stop);
  EXPECT_DOUBLE_EQ(fake.algos()[0].trigger, 50000);
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", *stop, 50000, {}), *stop);
  EXPECT_EQ(requests("POST", "/api/v5/trade/amend-algos"), 2u);
  EXPECT_EQ(requests("POST", "/api/v5/trade/order-algo"), 2u);

  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *take, {}));
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "CANCELED");
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *take, {}));  // already gone: done

  // The stop fires on the price: its algo order is "effective".
  fake.account().set_price("BTCUSDT", 49990);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *stop, {}), "FINISHED");
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 0);

  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_EQ((*trades)[0].qty, "0.5");
  EXPECT_EQ((*trades)[1].side, "SELL");
  EXPECT_EQ((*trades)[1].price, "49990");
  EXPECT_EQ((*trades)[1].commission, "13.74725");  // 0.5 BTC × 49,990 × 0.055 %
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->positions.empty());
  EXPECT_DOUBLE_EQ(snap->total_wallet_balance, 1000);
}

// The coin-margined swap of the same base comes back in the same SWAP list: it keeps its own name.
TEST_F(OkxAdapter, ACoinMarginedSwapIsNotTheSignalSymbol) {
  const auto cred = credential();
  open_long(cred);
  fake.account().set_position("BTCUSD", -30, 50000);
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap) << snap.error().diagnostic();
  ASSERT_EQ(snap->positions.size(), 2u);
  EXPECT_EQ(snap->positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, 0.5);
  EXPECT_EQ(snap->positions[1].symbol, "BTC/USD:BTC");
  EXPECT_LT(snap->positions[1].position_amt, 0);
}

TEST_F(OkxAdapter, StopMovesAreDecidedByTheReadBack) {
  const auto cred = credential();
  open_long(cred);
  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop);
  // A take-profit's id fails before any request.
  EXPECT_FALSE(adapter->move_stop(manager, cred, "BTCUSDT", *stop + 1, 47000, {}));
  EXPECT_EQ(requests("POST", "/api/v5/trade/amend-algos"), 0u);
  // Accepted, but the order still triggers elsewhere.
  fake.set_amend_ignored(true);
  const auto elsewhere = adapter->move_stop(manager, cred, "BTCUSDT", *stop, 47000, {});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, Kind::Rejected);
  fake.set_amend_ignored(false);
  // Read-back failing fails the move.
  fake.account().add_fault("/api/v5/trade/order-algo", {FaultKind::ServerError});
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", *stop, 47000, {}).error(), BinanceError::unknown());
}

TEST_F(OkxAdapter, StatusTableOfAlgoStates) {
  struct Case {
    const char* reply;
    std::optional<std::string> status;
    std::optional<double> trigger;
  };
  for (const Case& c : {Case{R"({"data":[{"state":"live","slTriggerPx":"45000"}]})", "NEW", 45000.0},
                        Case{R"({"data":[{"state":"pause","slTriggerPx":45000}]})", "NEW", 45000.0},
                        Case{R"({"data":[{"state":"partially_effective","slTriggerPx":"1"}]})", "NEW", 1.0},
                        Case{R"({"data":[{"state":"live","slTriggerPx":""}]})", "NEW", std::nullopt},
                        Case{R"({"data":[{"state":"effective","slTriggerPx":"45000"}]})", "FINISHED", std::nullopt},
                        Case{R"({"data":[{"state":"canceled"}]})", "CANCELED", std::nullopt},
                        Case{R"({"data":[{"state":"order_failed"}]})", "CANCELED", std::nullopt},
                        Case{R"({"data":[{"state":""}]})", std::nullopt, std::nullopt},
                        Case{R"({"data":[]})", std::nullopt, std::nullopt},
                        Case{R"({"data":{}})", std::nullopt, std::nullopt},
                        Case{R"([])", std::nullopt, std::nullopt}}) {
    const Value reply = Value::parse(c.reply);
    EXPECT_EQ(okx_algo_status(reply), c.status) << c.reply;
    EXPECT_EQ(okx_algo_state(reply), c.trigger) << c.reply;
  }
  // Through the adapter, a missing order is Binance's unknown-order answer.
  const auto missing = adapter->protective_status(manager, credential(), "BTCUSDT", 17000000000000, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Rejected);
  EXPECT_EQ(missing.error().code, -2013);
}

TEST_F(OkxAdapter, AlgoIdsSkipEntriesWithoutOne) {
  const Value list = Value::parse(
      R"([{"algoId":"11"},{"algoId":""},{"algoId":12},{"algoId":-3},{"algoId":1.5},{"algoId":true},{"algoId":null},{},7,{"algoId":"11"}])");
  EXPECT_EQ(algo_ids(list), (std::vector<std::string>{"11", "12", "-3", "11"}));
  EXPECT_EQ(algo_cancel_items("BTC-USDT-SWAP", {"11"}).dump(), R"([{"instId":"BTC-USDT-SWAP","algoId":"11"}])");
}

TEST_F(OkxAdapter, CountsOpenOrdersAndPendingAlgosAndCancelsThemTenAtATime) {
  const auto cred = credential();
  open_long(cred);
  for (int i = 0; i < 20; ++i) fake.add_foreign_algo("BTC-USDT-SWAP", "conditional", 40000 + i);
  for (int i = 0; i < 3; ++i) fake.add_foreign_algo("BTC-USDT-SWAP", "trigger", 30000 + i);
  fake.add_foreign_algo("ETH-USDT-SWAP", "conditional", 2000);
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 23u);

  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  const auto cancels = fake.server().requests("POST", "/api/v5/trade/cancel-algos");
  ASSERT_EQ(cancels.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : cancels) sizes.push_back(Value::parse(r.body).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 3}));
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 0u);
  // Nothing left: no cancel request at all.
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  EXPECT_EQ(requests("POST", "/api/v5/trade/cancel-algos"), 3u);
}

TEST_F(OkxAdapter, AFailingPendingQueryCancelsNoAlgoOrder) {
  const auto cred = credential();
  open_long(cred);
  fake.add_foreign_algo("BTC-USDT-SWAP", "conditional", 40000);
  fake.fail_pending_query("trigger");
  const auto cancelled = adapter->cancel_all(manager, cred, "BTCUSDT", {});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), BinanceError::rate_limited());
  EXPECT_EQ(requests("POST", "/api/v5/trade/cancel-algos"), 0u);
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}).error(), BinanceError::rate_limited());
  fake.fail_pending_query("");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 1u);
}

TEST_F(OkxAdapter, KeyCheckReadsPermAndRefusesABadPassphraseSignatureOrEnvironment) {
  const auto flags = adapter->key_flags(manager, credential(), {});
  ASSERT_TRUE(flags) << flags.error().diagnostic();
  EXPECT_EQ(*flags, (KeyFlags{true, false, false}));
  fake.set_perm("read_only,TRADE,withdraw");
  EXPECT_EQ(adapter->key_flags(manager, credential(), {}), (KeyFlags{false, true, false}));

  const auto bad_phrase = adapter->key_flags(manager, credential("okx-secret-1", "wrong"), {});
  EXPECT_EQ(verdict_of_error(bad_phrase.error()).code,
            "keyRejected|AuthenticationError: okx 50105: Invalid OK-ACCESS-PASSPHRASE.");
  const auto bad_sign = adapter->key_flags(manager, credential("wrong-secret"), {});
  EXPECT_EQ(verdict_of_error(bad_sign.error()).code, "keyRejected|AuthenticationError: okx 50113: Invalid Sign.");
  // Without the demo header a demo key is refused, never let through.
  demo = false;
  manager.venue_pool().clear();
  EXPECT_EQ(verdict_of_error(adapter->key_flags(manager, credential(), {}).error()).code,
            "keyRejected|AuthenticationError: okx 50101: APIKey does not match current environment.");
}

TEST_F(OkxAdapter, ALostCreateIsFoundByClientIdAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  fake.account().add_fault("/api/v5/trade/order", {FaultKind::DropAfterApply});
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-lost", {});
  EXPECT_EQ(fill.error(), BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_DOUBLE_EQ(found->fill.executed_qty, 0.5);
  EXPECT_EQ(requests("POST", "/api/v5/trade/order"), 1u);
  EXPECT_EQ(adapter->order_status(manager, cred, "BTCUSDT", "vq-never", {}).error().code, -2013);
  // Applied, then answered after the client gave up: found the same way.
  fake.account().add_fault("/api/v5/trade/order", {FaultKind::Hold, "4000"});
  EXPECT_EQ(adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-slow", {}).error(),
            BinanceError::unknown());
  EXPECT_EQ(adapter->order_status(manager, cred, "BTCUSDT", "vq-slow", {})->status, "FILLED");
  EXPECT_EQ(requests("POST", "/api/v5/trade/order"), 2u);

  // A partial fill answers the part filled.
  fake.account().plan_fills({0.4});
  const auto partial = adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-part", {});
  ASSERT_TRUE(partial);
  EXPECT_DOUBLE_EQ(partial->executed_qty, 0.2);

  for (const FaultKind kind : {FaultKind::ServerError, FaultKind::Maintenance}) {
    fake.account().add_fault("/api/v5/account/balance", {kind});
    EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  }
  fake.account().add_fault("/api/v5/account/balance", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("/api/v5/trade/order", {FaultKind::Code, "51008", "Insufficient balance"});
  const auto poor = adapter->market_order(manager, cred, "BTCUSDT", 0.5, true, false, "vq-poor", {});
  EXPECT_EQ(poor.error().kind, Kind::Rejected);
  // Flat: no protective order to place.
  const auto flat = adapter->place_protective(manager, cred, "ETHUSDT", 2000, true, false, {});
  EXPECT_EQ(flat.error().kind, Kind::Rejected);
}

}  // namespace
}  // namespace velmora::exchange::venue::adapter
