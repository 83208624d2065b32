// The adapter against the OKX fake: the real client in demo mode, every signature, passphrase and demo header
// checked; protective orders as OKX algo orders named by their "vk" client id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bot/engine/live_open.hpp"
#include "bot/manager.hpp"
#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "exchange/protective_ids.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/okx.hpp"
#include "platform/clock.hpp"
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
  void TearDown() override { bh::use_clock(nullptr); }

  // The clock the ids are made from stopped at a millisecond no earlier freeze used, the id source as in a fresh
  // process: answers the first id the next placement takes.
  std::int64_t freeze() {
    frozen_at = std::max(platform::SystemClock::instance().wall_ms(), frozen_at + 1);
    frozen.set_wall(frozen_at);
    bh::use_clock(&frozen);
    protective_ids::reset();
    return static_cast<std::int64_t>(frozen_at) * 10;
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
  platform::ManualClock frozen;
  std::uint64_t frozen_at = 0;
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

  // The stop and the take-profit in one close-the-position order.
  const auto placed = adapter->place_stop_and_take(manager, cred, "BTCUSDT", 45000.5, 1e7, true, {});
  ASSERT_TRUE(placed) << placed.error().diagnostic();
  const std::int64_t stop = placed->stop_id;
  ASSERT_EQ(placed->take_id, stop + 1);
  const auto algo_bodies = fake.server().requests("POST", "/api/v5/trade/order-algo");
  ASSERT_EQ(algo_bodies.size(), 1u);
  // Members in their order, the price as its shortest decimal, never in exponent form.
  EXPECT_EQ(algo_bodies[0].body, R"({"instId":"BTC-USDT-SWAP","tdMode":"isolated","side":"sell","ordType":"oco",)"
                                 R"("closeFraction":"1","reduceOnly":true,"algoClOrdId":"vk)" +
                                     std::to_string(stop) +
                                     R"(","slTriggerPx":"45000.5","slOrdPx":"-1","slTriggerPxType":"mark",)"
                                     R"("tpTriggerPx":"10000000","tpOrdPx":"-1","tpTriggerPxType":"mark"})");
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", stop, {}), "NEW");
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", stop + 1, {}), "NEW");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 1u);

  // In place by amend, read back, the take-profit kept; a second move to the same price is refused by OKX and
  // still counts.
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", stop, 50000, {}), stop);
  EXPECT_DOUBLE_EQ(fake.algos()[0].sl_trigger, 50000);
  EXPECT_DOUBLE_EQ(fake.algos()[0].tp_trigger, 1e7);
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", stop, 50000, {}), stop);
  EXPECT_EQ(requests("POST", "/api/v5/trade/amend-algos"), 2u);
  EXPECT_EQ(requests("POST", "/api/v5/trade/order-algo"), 1u);

  // The take-profit alone leaves the order it shares with the stop; the stop rests under its id throughout.
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", stop + 1, {}));
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", stop + 1, {}), "CANCELED");
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", stop, {}), "NEW");
  EXPECT_DOUBLE_EQ(fake.algos()[0].sl_trigger, 50000);
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", stop + 1, {}));  // already gone: done
  EXPECT_EQ(requests("POST", "/api/v5/trade/amend-algos"), 3u);
  EXPECT_EQ(fake.account().open_orders("BTCUSDT").size(), 1u);

  // The stop fires on the price: its algo order is "effective".
  fake.account().set_price("BTCUSDT", 49990);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", stop, {}), "FINISHED");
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

// A long and a short of 0.5 BTC at 50,000: the stop and the take-profit rest in one order, the breakeven move keeps
// the take-profit, each leg fires alone and is read so, a take-profit already past leaves the stop placed alone,
// and the close's cancel leaves nothing resting.
TEST_F(OkxAdapter, TheStopAndTheTakeProfitRestAsOneOrderForALongAndAShort) {
  struct Case {
    const char* name;
    bool is_long;
    double stop, take, past_take;
    double stop_fires, take_fires;  // prices through the breakeven stop and through the take-profit
    const char* take_refusal;
  };
  const auto cred = credential();
  int opened = 0;
  const auto open = [&](bool is_long) {
    fake.account().set_price("BTCUSDT", 50000);
    const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.5, is_long, false,
                                            "vq-side" + std::to_string(++opened), {});
    ASSERT_TRUE(fill) << fill.error().diagnostic();
  };
  const auto status = [&](std::int64_t id) { return adapter->protective_status(manager, cred, "BTCUSDT", id, {}); };
  for (const Case& c : {Case{"long", true, 49000, 52000, 49900, 49990, 52000, "51303"},
                        Case{"short", false, 51000, 48000, 50100, 50010, 48000, "51300"}}) {
    SCOPED_TRACE(c.name);
    for (const bool take_fires : {true, false}) {
      ASSERT_NO_FATAL_FAILURE(open(c.is_long));
      const auto placed = adapter->place_stop_and_take(manager, cred, "BTCUSDT", c.stop, c.take, c.is_long, {});
      ASSERT_TRUE(placed) << placed.error().diagnostic();
      ASSERT_TRUE(placed->take_id);
      const auto algo = fake.algos().back();
      EXPECT_EQ(algo.ord_type, "oco");
      EXPECT_DOUBLE_EQ(algo.sl_trigger, c.stop);
      EXPECT_DOUBLE_EQ(algo.tp_trigger, c.take);
      EXPECT_EQ(fake.account().open_orders("BTCUSDT").size(), 2u);

      EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", placed->stop_id, 50000, {}), placed->stop_id);
      EXPECT_DOUBLE_EQ(fake.algos().back().sl_trigger, 50000);
      EXPECT_DOUBLE_EQ(fake.algos().back().tp_trigger, c.take);
      EXPECT_EQ(status(*placed->take_id), "NEW");

      fake.account().set_price("BTCUSDT", take_fires ? c.take_fires : c.stop_fires);
      EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 0);
      EXPECT_EQ(status(placed->stop_id), take_fires ? "CANCELED" : "FINISHED");
      EXPECT_EQ(status(*placed->take_id), take_fires ? "FINISHED" : "CANCELED");
      ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
      EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 0u);
      EXPECT_TRUE(fake.account().open_orders("BTCUSDT").empty());
    }

    // The take-profit already past: OKX refuses the order for it, and the stop goes alone.
    ASSERT_NO_FATAL_FAILURE(open(c.is_long));
    fake.server().clear_requests();
    const auto alone = adapter->place_stop_and_take(manager, cred, "BTCUSDT", c.stop, c.past_take, c.is_long, {});
    ASSERT_TRUE(alone) << alone.error().diagnostic();
    EXPECT_FALSE(alone->take_id);
    EXPECT_EQ(status(alone->stop_id), "NEW");
    const auto bodies = fake.server().requests("POST", "/api/v5/trade/order-algo");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(Value::parse(bodies[0].body)["ordType"], "oco");
    const Value lone = Value::parse(bodies[1].body);
    EXPECT_EQ(lone["ordType"], "conditional");
    EXPECT_FALSE(lone.contains("tpTriggerPx"));
    EXPECT_DOUBLE_EQ(fake.algos().back().sl_trigger, c.stop);
    EXPECT_DOUBLE_EQ(fake.algos().back().tp_trigger, 0);
    // The level refused is a take-profit placed on its own as well.
    const auto refused = adapter->place_protective(manager, cred, "BTCUSDT", c.past_take, c.is_long, true, {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().msg.find(c.take_refusal), std::string::npos) << refused.error().diagnostic();
    // A second order that closes the position is refused beside the first.
    const auto second = adapter->place_protective(manager, cred, "BTCUSDT", c.take, c.is_long, true, {});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().msg.find("51088"), std::string::npos) << second.error().diagnostic();
    ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
    ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, !c.is_long, true, "", {}));
  }
}

// The live open's protection on OKX: one request carrying both levels; a take-profit already past leaves the stop
// resting alone and the refusal noted, for a long and a short.
TEST_F(OkxAdapter, TheOpensProtectionIsOneOrderOrTheStopAloneWhenTheTakeProfitIsPast) {
  // The live path reaches OKX only with the venue sandbox switch on, through the installed adapter.
  struct Installed {
    std::shared_ptr<VenueAdapter> previous = venue_adapter();
    explicit Installed(std::shared_ptr<VenueAdapter> a) {
      ::setenv("VELMORA_VENUE_SANDBOX", "1", 1);
      install_venue_adapter(std::move(a));
    }
    ~Installed() {
      install_venue_adapter(previous);
      ::unsetenv("VELMORA_VENUE_SANDBOX");
    }
  } installed(adapter);
  using bot::Direction;
  struct Case {
    Direction direction;
    double stop, take, past_take;
  };
  const auto cred = credential();
  int n = 0;
  for (const Case& c : {Case{Direction::Long, 49000, 52000, 49900}, Case{Direction::Short, 51000, 48000, 50100}}) {
    for (const bool past : {false, true}) {
      SCOPED_TRACE(std::string(c.direction == Direction::Long ? "long" : "short") + (past ? ", past" : ""));
      const bool is_long = c.direction == Direction::Long;
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, is_long, false,
                                        "vq-open" + std::to_string(++n), {}));
      bot::BotManager bots;
      signal::Signal plan;
      plan.symbol = "BTCUSDT";
      plan.direction = c.direction;
      plan.sl = c.stop;
      plan.tp = {past ? c.past_take : c.take};
      fake.server().clear_requests();
      const auto placed = bot::engine::live::place_protection(
          bot::TakeProfitTarget{}, manager, bots, cred, plan, MarketFill{0, 50000, 0.5}, 50000, 0.1);
      ASSERT_TRUE(placed) << placed.error();
      ASSERT_TRUE(placed->stop_algo_id);
      const auto bodies = fake.server().requests("POST", "/api/v5/trade/order-algo");
      const auto algo = fake.algos().back();
      EXPECT_DOUBLE_EQ(algo.sl_trigger, c.stop);
      if (past) {
        EXPECT_FALSE(placed->tp_algo_id);
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(algo.ord_type, "conditional");
        ASSERT_EQ(bots.recent_skips().size(), 1u);
        EXPECT_EQ(bots.recent_skips()[0].reason, "liveTakeProfitFailed");
      } else {
        EXPECT_EQ(placed->tp_algo_id, *placed->stop_algo_id + 1);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(algo.ord_type, "oco");
        EXPECT_DOUBLE_EQ(algo.tp_trigger, c.take);
        EXPECT_TRUE(bots.recent_skips().empty());
      }
      ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, !is_long, true, "", {}));
    }
  }
}

// The one order's answer missing (its reply lost, or the read that confirms it failing after OKX took it): the
// placement reads the order by its own id; with that read failing too it is placed, unconfirmed. Never a second
// order. A refusal because one already closes the position answers the application's own one there; someone
// else's leaves the stop to go sized beside it.
TEST_F(OkxAdapter, TheOneOrdersMissingAnswerIsLookedUp) {
  using fakes::venues::FaultKind;
  struct Case {
    const char* name;
    std::vector<FaultKind> faults;  // on the order-algo route: the placement first, then its reads
    bool unconfirmed = false;
  };
  const auto cred = credential();
  int n = 0;
  for (const bool is_long : {true, false})
    for (const Case& c : {Case{"reply lost", {FaultKind::DropAfterApply}},
                          Case{"429 after it was taken", {FaultKind::None, FaultKind::RateLimit}},
                          Case{"500 after it was taken", {FaultKind::None, FaultKind::ServerError}},
                          Case{"network after it was taken", {FaultKind::None, FaultKind::DropAfterApply}},
                          Case{"reply lost, reads failing",
                               {FaultKind::DropAfterApply, FaultKind::RateLimit},
                               true}}) {
      SCOPED_TRACE(std::string(is_long ? "long, " : "short, ") + c.name);
      fake.account().set_price("BTCUSDT", 50000);
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, is_long, false, "vq-miss" + std::to_string(++n),
                                        {}));
      const double stop = is_long ? 49000 : 51000, take = is_long ? 52000 : 48000;
      for (const FaultKind f : c.faults) fake.account().add_fault("/api/v5/trade/order-algo", {f});
      const auto placed = adapter->place_stop_and_take(manager, cred, "BTCUSDT", stop, take, is_long, {});
      ASSERT_EQ(fake.algos().size(), static_cast<std::size_t>(3 * (n - 1) + 1));  // one order of this position
      const auto algo = fake.algos().back();
      EXPECT_EQ(algo.ord_type, "oco");
      if (c.unconfirmed) {
        ASSERT_FALSE(placed);
        ASSERT_TRUE(orders::unconfirmed_key(placed.error())) << placed.error().diagnostic();
        EXPECT_EQ(okx_own_client_id(*orders::unconfirmed_key(placed.error())), algo.client_id);
      } else {
        ASSERT_TRUE(placed) << placed.error().diagnostic();
        EXPECT_EQ(okx_own_client_id(placed->stop_id), algo.client_id);
        EXPECT_EQ(placed->take_id, placed->stop_id + 1);
      }
      // Sent again, OKX refuses it (51088): the application's own order there is the answer, nothing placed.
      const auto again = adapter->place_stop_and_take(manager, cred, "BTCUSDT", stop, take, is_long, {});
      ASSERT_TRUE(again) << again.error().diagnostic();
      EXPECT_EQ(okx_own_client_id(again->stop_id), algo.client_id);
      EXPECT_EQ(again->take_id, again->stop_id + 1);
      EXPECT_EQ(fake.algos().size(), static_cast<std::size_t>(3 * (n - 1) + 1));
      ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
      // Someone's order closes the position with a take-profit only: the stop goes reduce-only, sized.
      {
        auto client = manager.venue_pool().venue_client(cred);
        ASSERT_TRUE(client);
        ClientHold hold(**client);
        const auto user = (*client)->client->request(
            "private", "POST", "trade/order-algo",
            Value{{"instId", "BTC-USDT-SWAP"}, {"tdMode", "isolated"}, {"side", is_long ? "sell" : "buy"},
                  {"ordType", "conditional"}, {"closeFraction", "1"}, {"reduceOnly", true}, {"algoClOrdId", "user" + std::to_string(n)},
                  {"tpTriggerPx", is_long ? "53000" : "47000"}, {"tpOrdPx", "-1"}});
        ASSERT_TRUE(user) << user.error().message;
      }
      const auto sized = adapter->place_stop_and_take(manager, cred, "BTCUSDT", stop, take, is_long, {});
      ASSERT_TRUE(sized) << sized.error().diagnostic();
      EXPECT_FALSE(sized->take_id);
      const auto lone = Value::parse(fake.server().requests("POST", "/api/v5/trade/order-algo").back().body);
      EXPECT_EQ(lone["ordType"], "conditional");
      EXPECT_FALSE(lone.contains("closeFraction"));
      EXPECT_EQ(lone["sz"], "50");
      EXPECT_EQ(fake.account().open_orders("BTCUSDT").size(), 2u);
      ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, !is_long, true, "", {}));
    }
}

// Two stops placed in one millisecond (the clock stopped) go under two ids, the second a step above the first, and
// OKX takes both.
TEST_F(OkxAdapter, TwoStopsPlacedInOneMillisecondGetTwoIds) {
  const auto cred = credential();
  open_long(cred);
  const std::int64_t first = freeze();
  const auto a = adapter->place_sized_protective(manager, cred, "BTCUSDT", 49000, true, false, 0.2, {});
  const auto b = adapter->place_sized_protective(manager, cred, "BTCUSDT", 48000, true, false, 0.3, {});
  ASSERT_TRUE(a) << a.error().diagnostic();
  ASSERT_TRUE(b) << b.error().diagnostic();
  EXPECT_EQ(*a, first);
  EXPECT_EQ(*b, first + 10);
  EXPECT_EQ(created_at_of_id(*b), created_at_of_id(*a) + 1);
  ASSERT_EQ(fake.algos().size(), 2u);
  EXPECT_EQ(fake.algos()[0].client_id, okx_own_client_id(*a));
  EXPECT_EQ(fake.algos()[1].client_id, okx_own_client_id(*b));
}

// OKX holds an order already under the algoClOrdId the stop goes under (an earlier run's, another installation's on
// the account), and refuses it (51065). The order is this stop only when it rests on this instrument, on the closing
// side, as a stop at the trigger within half a tick: then it is the answer and nothing more is sent. Any other: the
// stop goes once more under a fresh id, and a second refusal of the id is the answer.
TEST_F(OkxAdapter, AnIdOkxHoldsAlreadyIsLookedUp) {
  struct Held {
    const char* inst;
    double stop, take;
    std::int64_t under;  // its id past the placement's first
  };
  struct Case {
    const char* name;
    std::vector<Held> held;
    std::optional<std::int64_t> answer;  // past the first id; none: refused
  };
  const auto cred = credential();
  open_long(cred);
  // A long on ETH too, at a price where a stop at the BTC stop's level rests.
  fake.account().set_price("ETHUSDT", 50000);
  ASSERT_TRUE(adapter->market_order(manager, cred, "ETHUSDT", 0.5, true, false, "vq-eth", {}));
  for (const Case& c : {Case{"this stop", {{"BTC-USDT-SWAP", 49000.04, 0, 0}}, 0},
                        Case{"another instrument's", {{"ETH-USDT-SWAP", 49000, 0, 0}}, 10},
                        Case{"a trigger past half a tick", {{"BTC-USDT-SWAP", 49000.06, 0, 0}}, 10},
                        Case{"a take-profit", {{"BTC-USDT-SWAP", 0, 51000, 0}}, 10},
                        Case{"the fresh id held too",
                             {{"ETH-USDT-SWAP", 49000, 0, 0}, {"ETH-USDT-SWAP", 49000, 0, 10}},
                             std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t first = freeze();
    for (const Held& h : c.held)
      ASSERT_FALSE(fake.add_user_algo(h.inst, h.stop, h.take, false, okx_own_client_id(first + h.under)).empty());
    const std::size_t orders = fake.algos().size();
    fake.server().clear_requests();
    const auto placed = adapter->place_sized_protective(manager, cred, "BTCUSDT", 49000, true, false, 0.5, {});
    EXPECT_EQ(requests("POST", "/api/v5/trade/order-algo"), c.answer == 0 ? 1u : 2u);
    if (c.answer) {
      ASSERT_TRUE(placed) << placed.error().diagnostic();
      EXPECT_EQ(*placed, first + *c.answer);
      EXPECT_EQ(fake.algos().size(), orders + (*c.answer == 0 ? 0 : 1));
    } else {
      ASSERT_FALSE(placed);
      EXPECT_NE(placed.error().msg.find("51065"), std::string::npos) << placed.error().diagnostic();
      EXPECT_EQ(fake.algos().size(), orders);
    }
    ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
  }
}

// A check of the project's fake, not of the application: a one-way stop order given both triggers performs only
// its stop-loss, as OKX documents. The application never sends one (TheOpenNeverSendsAStopOrderCarryingBoth).
TEST_F(OkxAdapter, AOneWayStopOrderGivenBothPerformsOnlyItsStopLoss) {
  const auto cred = credential();
  open_long(cred);
  const Value both{{"instId", "BTC-USDT-SWAP"}, {"tdMode", "isolated"},  {"side", "sell"},
                   {"ordType", "conditional"},  {"closeFraction", "1"},  {"reduceOnly", true},
                   {"algoClOrdId", "vk1"},      {"slTriggerPx", "45000"}, {"slOrdPx", "-1"},
                   {"tpTriggerPx", "51000"},    {"tpOrdPx", "-1"}};
  auto client = manager.venue_pool().venue_client(cred);
  ASSERT_TRUE(client);
  {
    ClientHold hold(**client);
    ASSERT_TRUE((*client)->client->request("private", "POST", "trade/order-algo", both));
  }
  fake.account().set_price("BTCUSDT", 51000);
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 50);
  EXPECT_DOUBLE_EQ(fake.algos().back().tp_trigger, 0);
  fake.account().set_price("BTCUSDT", 45000);
  EXPECT_DOUBLE_EQ(fake.account().position("BTCUSDT").size, 0);
}

// Whatever the open places, a one-way stop order carries one trigger: both go as one "oco".
TEST_F(OkxAdapter, TheOpenNeverSendsAStopOrderCarryingBoth) {
  struct Installed {
    std::shared_ptr<VenueAdapter> previous = venue_adapter();
    explicit Installed(std::shared_ptr<VenueAdapter> a) {
      ::setenv("VELMORA_VENUE_SANDBOX", "1", 1);
      install_venue_adapter(std::move(a));
    }
    ~Installed() {
      install_venue_adapter(previous);
      ::unsetenv("VELMORA_VENUE_SANDBOX");
    }
  } installed(adapter);
  const auto cred = credential();
  int n = 0;
  for (const bool is_long : {true, false})
    for (const double take : {is_long ? 52000.0 : 48000.0, is_long ? 49900.0 : 50100.0}) {
      SCOPED_TRACE(std::string(is_long ? "long" : "short") + " " + std::to_string(take));
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, is_long, false, "vq-both" + std::to_string(++n),
                                        {}));
      bot::BotManager bots;
      signal::Signal plan;
      plan.symbol = "BTCUSDT";
      plan.direction = is_long ? bot::Direction::Long : bot::Direction::Short;
      plan.sl = is_long ? 49000 : 51000;
      plan.tp = {take};
      ASSERT_TRUE(bot::engine::live::place_protection(bot::TakeProfitTarget{}, manager, bots, cred, plan,
                                                      MarketFill{0, 50000, 0.5}, 50000, 0.1));
      ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));
      ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.5, !is_long, true, "", {}));
    }
  const auto sent = fake.server().requests("POST", "/api/v5/trade/order-algo");
  ASSERT_GE(sent.size(), 4u);
  for (const auto& r : sent) {
    const auto body = Value::parse(r.body);
    if (body["ordType"] != "conditional") continue;
    EXPECT_FALSE(body.contains("slTriggerPx") && body.contains("tpTriggerPx")) << r.body;
  }
}

// The listing: the own "oco" as its stop and its take-profit leg (the id + 1), both closing the position; the
// user's orders on the closing side apart, a sized one with its size; none of them for the other side.
TEST_F(OkxAdapter, TheListingNamesBothLegsOfTheOwnOrderAndTheUsersApart) {
  const auto cred = credential();
  open_long(cred);
  const auto placed = adapter->place_stop_and_take(manager, cred, "BTCUSDT", 45000, 60000, true, {});
  ASSERT_TRUE(placed && placed->take_id) << (placed ? "" : placed.error().diagnostic());
  fake.add_user_algo("BTC-USDT-SWAP", 44000, 0, false);
  const auto listing = adapter->own_protectives(manager, cred, "BTCUSDT", ListingAsk{.others_closing_long = true}, {});
  ASSERT_TRUE(listing) << listing.error().diagnostic();
  EXPECT_TRUE(listing->managed);
  ASSERT_EQ(listing->orders.size(), 2u);
  for (const auto& o : listing->orders) {
    EXPECT_EQ(o.id, o.take_profit ? *placed->take_id : placed->stop_id);
    EXPECT_DOUBLE_EQ(o.trigger, o.take_profit ? 60000 : 45000);
    EXPECT_TRUE(o.closes_position && !o.size);
  }
  ASSERT_EQ(listing->others.size(), 1u);
  EXPECT_FALSE(listing->others[0].closes_position || listing->others[0].take_profit);
  EXPECT_DOUBLE_EQ(listing->others[0].size.value_or(0), 0.5);
  const auto other_side = adapter->own_protectives(manager, cred, "BTCUSDT", ListingAsk{.others_closing_long = false}, {});
  ASSERT_TRUE(other_side);
  EXPECT_TRUE(other_side->others.empty());
}

// A take-profit placed on its own (as positions stored before carry none of) is found and cancelled under its own
// id after its pair's name finds nothing.
TEST_F(OkxAdapter, ATakeProfitPlacedOnItsOwnGoesByItsOwnId) {
  const auto cred = credential();
  open_long(cred);
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 60000, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  EXPECT_EQ(Value::parse(fake.server().requests("POST", "/api/v5/trade/order-algo").back().body)["algoClOrdId"],
            "vk" + std::to_string(*take));
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "NEW");
  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *take, {}));
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "CANCELED");
  EXPECT_EQ(requests("POST", "/api/v5/trade/cancel-algos"), 1u);
  EXPECT_TRUE(fake.account().open_orders("BTCUSDT").empty());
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
  // Each leg reads fired only when it fired; a take-profit rests only while its order carries one.
  struct Case {
    const char* reply;
    std::optional<std::string> stop, take;
    std::optional<double> trigger;
  };
  const std::optional<std::string> none;
  for (const Case& c :
       {Case{R"({"data":[{"state":"live","slTriggerPx":"45000"}]})", "NEW", "CANCELED", 45000.0},
        Case{R"({"data":[{"state":"pause","slTriggerPx":45000,"tpTriggerPx":"46000"}]})", "NEW", "NEW", 45000.0},
        Case{R"({"data":[{"state":"partially_effective","slTriggerPx":"1","tpTriggerPx":"2"}]})", "NEW", "NEW", 1.0},
        Case{R"({"data":[{"state":"live","slTriggerPx":""}]})", "NEW", "CANCELED", std::nullopt},
        Case{R"({"data":[{"state":"live","ordType":"oco","slTriggerPx":"45000","tpTriggerPx":""}]})", "NEW",
             "CANCELED", 45000.0},
        Case{R"({"data":[{"state":"effective","slTriggerPx":"45000"}]})", "FINISHED", "CANCELED", std::nullopt},
        Case{R"({"data":[{"state":"effective","ordType":"oco","actualSide":"sl"}]})", "FINISHED", "CANCELED",
             std::nullopt},
        Case{R"({"data":[{"state":"effective","ordType":"oco","actualSide":"tp","slTriggerPx":"45000"}]})",
             "CANCELED", "FINISHED", std::nullopt},
        Case{R"({"data":[{"state":"effective","ordType":"oco","slTriggerPx":"1","tpTriggerPx":"2"}]})", "CANCELED",
             "CANCELED", std::nullopt},
        Case{R"({"data":[{"state":"effective","ordType":"conditional","tpTriggerPx":"2"}]})", "CANCELED",
             "FINISHED", std::nullopt},
        Case{R"({"data":[{"state":"canceled"}]})", "CANCELED", "CANCELED", std::nullopt},
        Case{R"({"data":[{"state":"order_failed"}]})", "CANCELED", "CANCELED", std::nullopt},
        Case{R"({"data":[{"state":""}]})", none, none, std::nullopt}, Case{R"({"data":[]})", none, none, std::nullopt},
        Case{R"({"data":{}})", none, none, std::nullopt}, Case{R"([])", none, none, std::nullopt}}) {
    const Value reply = Value::parse(c.reply);
    EXPECT_EQ(okx_algo_status(reply, ProtectiveKind::StopLoss), c.stop) << c.reply;
    EXPECT_EQ(okx_algo_status(reply, ProtectiveKind::TakeProfit), c.take) << c.reply;
    EXPECT_EQ(okx_algo_state(reply), c.trigger) << c.reply;
  }
  // Both legs name the stop's order.
  EXPECT_EQ(okx_algo_client_id(17000000000000), "vk17000000000000");
  EXPECT_EQ(okx_algo_client_id(17000000000001), "vk17000000000000");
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
