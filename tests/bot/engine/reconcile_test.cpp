// Reconciliation of the book with the exchange account and the untracked positions: the pure rules as tables,
// then whole passes against the fake Binance account and the scripted venue client.
#include "bot/engine/reconcile.hpp"

#include <gtest/gtest.h>

#include "exchange/market_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/manager.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/ids.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/rest.hpp"
#include "fakes/venues/bybit.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/gate.hpp"
#include "fakes/venues/okx.hpp"
#include "exchange/venue/okx.hpp"
#include "fakes/venues/scripted_client.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"
#include "exchange/venue/operations.hpp"
#include "bot/engine/account_world.hpp"
#include "bot/engine/live_manage.hpp"
#include "store/meta.hpp"
#include "store/trades.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine::reconcile {
namespace {

namespace bh = exchange::providers::binance_http;
using fakes::FakeBinance;

// A live position whose stop at 95 and target at 110 enclose the entry at 100. Tests that move the
// price to 103 therefore stay between the two levels. opened_at is left at its default, and tests
// that depend on the key reset or on fills set it themselves.
OpenPosition live_position(std::string id, std::string symbol, Direction d, std::string exchange = "binance") {
  OpenPosition p;
  p.signal_id = std::move(id);
  p.symbol = std::move(symbol);
  p.direction = d;
  p.exchange_id = std::move(exchange);
  p.live = true;
  p.entry = 100;
  p.sl = 95;
  p.tp = 110;
  p.qty = 1;
  p.capital = 100;
  p.leverage = 5;
  return p;
}

TEST(ReconcileRules, ClassifyPositions) {
  // Each id names the situation its position is in. The first has no amount on the exchange and
  // the second an amount of zero, and both count as gone. The last belongs to another exchange and
  // must not be judged against this account.
  const std::vector<OpenPosition> live = {
      live_position("gone-missing", "AAAUSDT", Direction::Long),
      live_position("gone-zero", "BBBUSDT", Direction::Long),
      live_position("long-held-short", "CCCUSDT", Direction::Long),
      live_position("short-tracked", "DDDUSDT", Direction::Short),
      live_position("long-tracked", "EEEUSDT", Direction::Long),
      live_position("other-venue", "FFFUSDT", Direction::Long, "bybit"),
  };
  // A symbol may appear twice, as EEEUSDT does with 7 and -1; the long in the book is matched by
  // the first. A tiny short of -0.0001 still counts as held, while HHHUSDT at 0 is no position and
  // is not reported.
  const std::vector<ExchangeAmount> amounts = {{"BBBUSDT", 0.0},  {"CCCUSDT", -2.0}, {"DDDUSDT", -0.0001},
                                               {"EEEUSDT", 7.0},  {"EEEUSDT", -1.0}, {"FFFUSDT", 1.0},
                                               {"GGGUSDT", -3.0}, {"HHHUSDT", 0.0}};
  const Classification c = classify_positions("binance", live, amounts);
  // Gone positions are listed by signal id, the other two groups by symbol.
  EXPECT_EQ(c.gone, (std::vector<std::string>{"gone-missing", "gone-zero"}));
  EXPECT_EQ(c.mismatched, std::vector<std::string>{"CCCUSDT"});
  // A position another exchange's book entry holds is untracked here; the second EEE pair is covered.
  EXPECT_EQ(c.untracked, (std::vector<std::string>{"FFFUSDT", "GGGUSDT"}));

  std::vector<OpenPosition> dated = {live[0], live[1]};
  dated[0].opened_at = 1000;
  dated[1].opened_at = 1001;
  const std::vector<std::string> gone = {"gone-missing", "gone-zero"};
  // The boundary is inclusive: with a reset at 1000, a position opened at 1000 belongs to the old
  // key and one opened at 1001 does not. A reset time of 0 means there was none, so nothing is
  // selected.
  EXPECT_EQ(key_reset_ids(dated, gone, 1000), std::vector<std::string>{"gone-missing"});
  EXPECT_TRUE(key_reset_ids(dated, gone, 0).empty());
}

// A filled order at 100 that is not reduce-only. The defaults, a buy of 2, fit the long amount of
// 2 used by most rows, so those rows vary just the id, the order number and the time.
HistoryOrder order(std::string cid, std::int64_t id, std::uint64_t time, double qty = 2, bool buy = true) {
  return HistoryOrder{std::move(cid), "FILLED", id, 100.0, qty, time, buy, false};
}

TEST(ReconcileRules, OwnEntryFillExaminesOnlyTheLatestFilledOrder) {
  // Two shapes of id are recognised without being expected: "vq" plus 30 lower-case hex digits, 32
  // characters in all, and "vq" plus 32, making 34. Anything else has to be in the expected list,
  // which is why upper34 is there.
  const std::string hex32 = "vq" + std::string(30, 'a');
  const std::string hex34 = "vq0123456789abcdef0123456789abcdef";
  std::string upper34 = hex34;
  upper34[10] = 'A';
  const std::vector<std::string> expected = {"vqsig1", upper34};
  struct Case {
    const char* name;
    double amount;
    std::vector<HistoryOrder> orders;
    std::optional<std::int64_t> found;  // the order id of the fill
  };
  // At time 50 this close is later than our entry at 10. It therefore decides the answer, and the
  // older entry must not be picked up behind it.
  HistoryOrder reduce = order(hex32, 9, 50);
  reduce.reduce_only = true;
  // Later than everything else but with nothing executed, so it has to be skipped before the
  // latest order is chosen.
  HistoryOrder unfilled = order("foreign", 99, 900, 0);
  HistoryOrder no_price = order(hex32, 5, 10);
  no_price.avg_price = 0;
  // The latest order is picked by time, then by order id, then by place in the list, and only that
  // one is tested for ownership, side, quantity and price. A foreign fill after ours therefore
  // gives no result, since the position can no longer be put down to the bot alone. The quantity
  // tolerance grows with the amount: at 2 a difference of 1.5e-9 passes and 3e-9 does not.
  const Case cases[] = {
      {"own form of 32", 2, {order(hex32, 1, 10)}, 1},
      {"own form of 34", 2, {order(hex34, 1, 10)}, 1},
      {"33 characters", 2, {order(hex32 + "a", 1, 10)}, std::nullopt},
      {"upper-case hex, not expected", 2, {order(hex34.substr(0, 12) + "C" + hex34.substr(13), 1, 10)}, std::nullopt},
      {"upper-case hex, expected", 2, {order(upper34, 1, 10)}, 1},
      {"expected short id", 2, {order("vqsig1", 1, 10)}, 1},
      {"no vq prefix", 2, {order("web_" + hex32, 1, 10)}, std::nullopt},
      {"latest by time wins", 2, {order(hex32, 1, 20), order("foreign", 2, 10)}, 1},
      {"a later foreign order hides ours", 2, {order(hex32, 1, 10), order("foreign", 2, 20)}, std::nullopt},
      {"equal time: the greater id", 2, {order("foreign", 3, 10), order(hex32, 4, 10)}, 4},
      {"full tie: the later in the list", 2, {order("foreign", 4, 10), order(hex32, 4, 10)}, 4},
      {"unfilled orders are passed over", 2, {order(hex32, 1, 10), unfilled}, 1},
      {"latest is a reduce-only close", 2, {order(hex32, 1, 10), reduce}, std::nullopt},
      {"side against the amount", -2, {order(hex32, 1, 10)}, std::nullopt},
      {"a sell for a short", -2, {order(hex32, 1, 10, 2, false)}, 1},
      {"within 2e-9 at amount 2", 2 + 1.5e-9, {order(hex32, 1, 10)}, 1},
      {"3e-9 off at amount 2", 2 + 3e-9, {order(hex32, 1, 10)}, std::nullopt},
      {"no price", 2, {no_price}, std::nullopt},
      {"zero amount", 0, {order(hex32, 1, 10)}, std::nullopt},
      {"amount not finite", std::nan(""), {order(hex32, 1, 10)}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto fill = own_entry_fill(c.amount, c.orders, expected);
    EXPECT_EQ(fill ? std::optional<std::int64_t>(fill->order_id) : std::nullopt, c.found) << c.name;
  }
}

// The stop has to lie on the losing side of the fill, with a distance that suits the leverage.
// From a fill at 100 a stop at 98 is 2 % away and passes at 20x, where 2.25 % is the limit. From
// 101 it is 3 / 101, or 2.97 %, which fails at 20x and passes at 10x.
TEST(ReconcileRules, Adoptable) {
  signal::Signal s;
  s.direction = Direction::Long;
  s.entry = 100;
  s.sl = 98;
  s.tp = {105};
  signal::Signal short_s = s;
  short_s.direction = Direction::Short;
  short_s.sl = 102;
  short_s.tp = {95};
  signal::Signal no_tp = s;
  no_tp.tp.clear();
  signal::Signal bad_geometry = s;
  // For a long filled at 100, a target of 99 would take a loss, so the signal is unusable although
  // its stop is fine.
  bad_geometry.tp = {99};
  const OwnEntryFill at100{"vq1", 1, 100, 1, 0};
  const OwnEntryFill at101{"vq1", 1, 101, 1, 0};  // the stop 2.97 % away
  // The fill is held by reference and the signal by pointer, so the objects they name must outlive
  // the table. A null pointer stands for a signal that was not found.
  struct Case {
    const char* name;
    double amount;
    const OwnEntryFill& fill;
    const signal::Signal* signal;
    bool eligible;
    std::optional<double> price;
    std::uint8_t lev;
    bool ok;
  };
  // A missing current price does not block adoption, as the 10x row shows. A known price at or
  // beyond the stop does: 98 for the long, 102.5 for the short whose stop is 102.
  const Case cases[] = {
      {"long, stop 2 % at 20x", 1, at100, &s, true, 100.5, 20, true},
      {"stop 2.97 % beyond 0.0225 at 20x", 1, at101, &s, true, std::nullopt, 20, false},
      {"the same at 10x", 1, at101, &s, true, std::nullopt, 10, true},
      {"no signal", 1, at100, nullptr, true, 100, 20, false},
      {"not eligible", 1, at100, &s, false, 100, 20, false},
      {"short position for a long signal", -1, at100, &s, true, 100, 20, false},
      {"price already at the stop", 1, at100, &s, true, 98, 20, false},
      {"no take-profit", 1, at100, &no_tp, true, 100, 20, false},
      {"target on the wrong side", 1, at100, &bad_geometry, true, 100, 20, false},
      {"short below its stop", -1, at100, &short_s, true, 101, 20, true},
      {"short past its stop", -1, at100, &short_s, true, 102.5, 20, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adoptable(c.amount, c.fill, c.signal, c.eligible, c.price, c.lev), c.ok) << c.name;
}

TEST(ReconcileRules, OrderHistoriesOfBinanceAndTheVenues) {
  // Binance may report avgPrice as 0 on a filled order, and the price then comes from the quote
  // total: 201 / 2 = 100.5. The second row has no client id or update time, which become empty and
  // 0, and its closePosition flag counts as reduce-only.
  const auto orders = average_fill(
      R"([{"orderId":1,"clientOrderId":"vqa","side":"BUY","status":"FILLED","executedQty":"2","avgPrice":"0",)"
      R"("cumQuote":"201","reduceOnly":false,"closePosition":false,"updateTime":7},)"
      R"({"orderId":2,"side":"SELL","status":"FILLED","executedQty":"1","avgPrice":"99.5","closePosition":true}])");
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_EQ(orders->at(0), (HistoryOrder{"vqa", "FILLED", 1, 100.5, 2, 7, true, false}));
  EXPECT_EQ(orders->at(1), (HistoryOrder{"", "FILLED", 2, 99.5, 1, 0, false, true}));
  // One unreadable quantity fails the whole history, even on an order with status NEW. An error
  // object in place of the array fails too, so it cannot pass for an empty history.
  EXPECT_FALSE(average_fill(R"([{"orderId":1,"side":"BUY","status":"NEW","executedQty":"x"}])"));
  EXPECT_FALSE(average_fill(R"({"code":-1121})"));

  std::vector<exchange::venue::adapter::VenueOrder> venue;
  exchange::venue::adapter::append_orders(
      json::Value::array({json::Value{{"id", "123"}, {"clientOrderId", "vqb"}, {"status", "closed"}, {"side", "buy"},
                                      {"price", 50.0}, {"filled", 3.0}, {"timestamp", 9}, {"reduceOnly", false}},
                          json::Value{{"id", "abc"}, {"status", "canceled"}, {"side", "sell"}, {"average", 51.0},
                                      {"filled", 1.0}, {"lastUpdateTimestamp", 11}, {"reduceOnly", true}}}),
      venue);
  // Venue quantities are in contracts, and the second argument is the contract size: 3 contracts
  // of 0.01 make 0.03. With no average given, the order price of 50 is used.
  const auto fills = venue_order_fills(venue, 0.01);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0], (HistoryOrder{"vqb", "FILLED", 123, 50, 0.03, 9, true, false}));
  // A canceled order that had executed 1 contract still counts as a fill, with a status that shows
  // it was cut short.
  EXPECT_EQ(fills[1].status, "PARTIALLY_FILLED");
  // A venue id that is not a number still needs an integer, taken from the same function the
  // adapter uses, so ids from both sides can be compared.
  EXPECT_EQ(fills[1].order_id, exchange::venue::adapter::order_id_number("abc"));
  EXPECT_EQ(fills[1].update_time, 11u);
  EXPECT_TRUE(fills[1].reduce_only);
  // The limit of 3 counts kept characters. Cutting the text to 3 first would leave only "ab".
  EXPECT_EQ(ascii_alphanumeric("a-b_c9é", 3), "abc");
}

class ReconcilePass : public testing::EngineAccountWorld {
 protected:
  // The book is read again for every pass, so a second pass sees what the first one changed.
  void pass() { reconcile_account(e.w.app, "binance", live_book()); }

  // The multi-venue adapter installed for the test, reaching the venue's fake at `host` with a trade-only key.
  struct VenueRoute {
    // Initialised when the route is built, so the route has to exist before route_venue installs
    // another adapter. The destructor then puts this one back for later tests, even when an
    // assertion ends the test early.
    std::shared_ptr<exchange::venue::VenueAdapter> previous = exchange::venue::venue_adapter();
    platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
    ~VenueRoute() { exchange::venue::install_venue_adapter(previous); }
  };
  void route_venue(VenueRoute& route, const exchange::venue::rest::VenueDescriptor& venue, const std::string& host,
                   const std::string& base_url, const std::string& key, const std::string& secret,
                   const std::string& passphrase = "") {
    exchange::venue::install_venue_adapter(exchange::venue::adapter::make_multi_venue_adapter());
    const platform::EndpointTable table{{host, base_url}};
    // Every client built from here on sends requests for the venue's real host to the fake's base
    // URL. The lambda holds the route and the descriptor by reference, so both must be alive
    // whenever a client is made; the address table is copied.
    ex().venue_pool().set_factory(
        [&route, &venue, table](const exchange::venue::adapter::VenueSpec&, exchange::venue::rest::Credentials creds) {
          return std::make_unique<exchange::venue::rest::RestClient>(venue, std::move(creds), route.http, table);
        });
    // Waiting between retries is replaced by nothing, so tests with failing requests take no real
    // time.
    ex().venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
    vault::ExchangeCredential c;
    c.exchange_id = std::string(venue.id);
    c.label = "main";
    c.api_key = platform::SecretString(key);
    c.api_secret = platform::SecretString(secret);
    if (!passphrase.empty()) c.passphrase = platform::SecretString(passphrase);
    c.permission = vault::KeyPermission::TradeOnly;
    c.added_at = 1;
    // A failed ASSERT leaves only this helper, not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE so as not to run on without a credential.
    ASSERT_TRUE(e.w.vault().add_credential(*e.w.app.data_dir() / "vault.velm", std::move(c)));
  }
};

// Two passes over two positions give two notes, not four. With no key to read, the account is not
// even asked for, and the last check pins that.
TEST_F(ReconcilePass, ALockedVaultNotesEachPositionOnce) {
  e.w.vault().lock();
  bots().push_position(live_position("a", "BTCUSDT", Direction::Long));
  bots().push_position(live_position("b", "ETHUSDT", Direction::Long));
  pass();
  pass();
  EXPECT_EQ(ring(), (std::vector<std::string>{"liveVaultLocked", "liveVaultLocked"}));
  EXPECT_EQ(binance.requests(FakeBinance::kFutures, "GET", "/fapi/v2/account").size(), 0u);
}

// An unreadable account must not look like an empty one, or every position in the book would be
// closed as gone. Unlike the locked vault, the failure is noted on each pass, and it belongs to
// the account as a whole, so it carries no symbol.
TEST_F(ReconcilePass, AFailedSnapshotClosesNothing) {
  bots().push_position(live_position("a", "BTCUSDT", Direction::Long));
  binance.account().refuse_next("GET", "/fapi/v2/account", fakes::FakeFuturesAccount::refusal(-1000, "boom"), 2);
  pass();
  pass();
  EXPECT_EQ(ring(), (std::vector<std::string>{"liveReconcileFailed", "liveReconcileFailed"}));
  EXPECT_EQ(bots().recent_skips().front().symbol, "");
  EXPECT_TRUE(bots().has_position("a", BotKind::Futures));
}

// Four positions take four different paths in one pass. The account holds none of the first three,
// yet only "gone" is closed: "held" dates from before the key reset, and "claimed" is being closed
// elsewhere. The fourth is held on the opposite side, which is reported and left as it is.
TEST_F(ReconcilePass, GonePositionsCloseHeldOnesStayAndMismatchesAreReported) {
  OpenPosition gone = live_position("gone", "BTCUSDT", Direction::Long);
  gone.opened_at = 5000;
  OpenPosition key_reset = live_position("held", "XRPUSDT", Direction::Long);
  key_reset.opened_at = 1000;
  OpenPosition claimed = live_position("claimed", "SOLUSDT", Direction::Long);
  claimed.opened_at = 5000;
  OpenPosition wrong_side = live_position("wrong", "ETHUSDT", Direction::Long);
  for (const auto& p : {gone, key_reset, claimed, wrong_side}) bots().push_position(p);
  binance.account().set_position("ETHUSDT", -1, 2000);
  // Opened at 1000, "held" falls on the inclusive boundary of the reset, while the two opened at
  // 5000 come after it. A new key may belong to another account, so absence there does not prove
  // the older position was closed.
  ASSERT_TRUE(store::meta::set(e.w.store(), "vault_reset_live_at", "1000"));
  // While the claim is taken the pass must leave this position to its holder; closing it as well
  // could record the trade twice.
  ASSERT_TRUE(close_claim::claim(bots(), "claimed", BotKind::Futures));  // a close command is at it
  move_price(103);
  pass();

  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].signal_id, "gone");
  EXPECT_EQ(t[0].exit_reason, "exchangeClosed");
  EXPECT_DOUBLE_EQ(t[0].exit, 103);
  EXPECT_FALSE(bots().has_position("gone", BotKind::Futures));
  EXPECT_TRUE(bots().has_position("held", BotKind::Futures));
  EXPECT_TRUE(bots().has_position("claimed", BotKind::Futures));
  EXPECT_TRUE(bots().has_position("wrong", BotKind::Futures));
  // This is a copy, so its size can still be compared after the next pass adds a note.
  const auto skips = bots().recent_skips();
  const auto has = [&](std::string_view reason, std::string_view symbol) {
    return std::ranges::any_of(skips, [&](const RecentSkip& r) { return r.reason == reason && r.symbol == symbol; });
  };
  EXPECT_TRUE(has("liveKeyReplacedFlat", "XRPUSDT"));
  EXPECT_TRUE(has("liveDirectionMismatch", "ETHUSDT"));
  const std::size_t before = skips.size();
  // Once the claim is released nothing holds the position back, and the next pass closes it like
  // "gone", which makes the second trade.
  close_claim::release(bots(), "claimed", BotKind::Futures);
  pass();  // once-only outcomes stay quiet; the claimed position is closed now
  EXPECT_FALSE(bots().has_position("claimed", BotKind::Futures));
  EXPECT_EQ(bots().recent_skips().size(), before + 1);  // its fills were not found: estimated
  EXPECT_EQ(trades().size(), 2u);
}

// Only the entry is known for this symbol, so the exit is booked at 2000 and the trade shows no
// price move.
TEST_F(ReconcilePass, WithoutAPriceTheEntryStandsIn) {
  OpenPosition p = live_position("gone", "ETHUSDT", Direction::Short);
  p.entry = 2000;
  bots().push_position(p);
  pass();
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "exchangeClosed");
  EXPECT_DOUBLE_EQ(t[0].exit, 2000);
}

TEST_F(ReconcilePass, AStopThatFiredWhileAwayIsRecordedAsSl) {
  run_live_futures();
  own_entry("vqs1", 1);
  OpenPosition p = live_position("s1", "BTCUSDT", Direction::Long);
  // The last argument separates a stop from a take-profit: false here for 95, true where 110 is
  // placed. The book must carry the returned id, as it links the exchange's fill to this
  // position's stop.
  p.stop_algo_id = *exchange::orders::place_protective(ex(), key(), "BTCUSDT", 95, true, false);
  // The opening is set a second back so that the stop's fill comes after it.
  p.opened_at = bh::now_ms() - 1000;
  bots().push_position(p);
  // Passing below 95 makes the fake execute the stop before the pass runs. The position is then
  // gone, but its fill can be found, so the reason is "sl" and the price 94, not the trigger of 95
  // or an estimate.
  move_price(94);
  pass();
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "sl");
  EXPECT_DOUBLE_EQ(t[0].exit, 94);  // the fills' price
  EXPECT_TRUE(t[0].commission_usdt);
}

TEST_F(ReconcilePass, AForeignPositionIsReportedOnce) {
  binance.account().set_position("BTCUSDT", 0.5, 100);
  run_live_futures();
  pass();
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"untrackedExchangePosition"});
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.5);
}

// Without the order history nobody can tell whether the fill is the bot's. The position is then
// treated as untracked and stays open, even though the order did carry an own id.
TEST_F(ReconcilePass, UnreadableHistoryIsReported) {
  run_live_futures();
  own_entry("vqs1", 1);
  binance.account().refuse_next("GET", "/fapi/v1/allOrders", fakes::FakeFuturesAccount::refusal(-1000, "boom"));
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"untrackedExchangePosition"});
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 1);
}

TEST_F(ReconcilePass, TheOwnEntryOfARecentSignalIsAdoptedAndProtected) {
  run_live_futures();
  e.add_signal("s1");  // long at 100, stop 95, target 105
  // The client id is "vq" followed by the signal id, which is how the fill leads back to the
  // signal "s1".
  own_entry("vqs1", 0.5);
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveOwnEntryAdopted"});
  const auto book = bots().positions();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].signal_id, "s1");
  EXPECT_TRUE(book[0].live);
  EXPECT_DOUBLE_EQ(book[0].qty, 0.5);
  // The value comes from the actual fill: 0.5 at a price of 100.
  EXPECT_DOUBLE_EQ(book[0].notional_usdt, 50);
  EXPECT_FALSE(book[0].unprotected);
  // Marking the signal as handled keeps the bot from entering it a second time.
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));
  const auto resting = binance.account().resting();
  // The stop comes first and the take-profit second, at the levels of the signal. The second pass
  // must find the same two and add none.
  ASSERT_EQ(resting.size(), 2u);
  EXPECT_DOUBLE_EQ(resting[0].trigger, 95);
  EXPECT_DOUBLE_EQ(resting[1].trigger, 105);
  pass();  // tracked from now on
  EXPECT_EQ(ring().size(), 1u);
  EXPECT_EQ(binance.account().resting().size(), 2u);
}

TEST_F(ReconcilePass, AnEntryThatFilledFurtherIsBookedWholeAndTheUsersOwnTradesAreNot) {
  run_live_futures();
  // The fake fills 0.625 of the order at once, 0.005 out of 0.008, and keeps the remainder of
  // 0.003 working.
  binance.account().plan_fills({0.625});
  own_entry("vqs1", 0.008);  // 0.005 filled and booked; the order is still working
  OpenPosition p = live_position("s1", "BTCUSDT", Direction::Long);
  p.qty = 0.005;
  p.notional_usdt = 0.5;
  bots().push_position(p);
  pass();  // the exchange agrees with the book
  EXPECT_TRUE(ring().empty());

  move_price(110);
  // The remainder fills at 110, so the position now has two prices. The book must take over the
  // total and the weighted entry, or its later closes would be too small and its profit wrong.
  binance.account().fill_rest("BTCUSDT");
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveEntryFilledLater"});
  auto book = live_book();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_DOUBLE_EQ(book[0].qty, 0.008);
  EXPECT_DOUBLE_EQ(book[0].entry, 103.75);  // (0.005 × 100 + 0.003 × 110) / 0.008
  EXPECT_DOUBLE_EQ(book[0].notional_usdt, 0.83);
  EXPECT_TRUE(book[0].entry_order_id);

  binance.account().fill_by_hand("BTCUSDT", "BUY", 0.002, "web_1");  // the user's own, beside the bot's
  pass();
  // The account now holds 0.01 while the book stays at 0.008. Only fills of the bot's own order
  // may raise the booked quantity, so a later close leaves the user's share alone.
  EXPECT_EQ(ring().size(), 1u);
  EXPECT_DOUBLE_EQ(live_book()[0].qty, 0.008);
}

// The futures bot is not started here, so the fill has no running bot to manage it and is sold off
// instead of adopted.
TEST_F(ReconcilePass, AnOwnEntryOfAStoppedBotIsFlattenedAndAFailedFlatteningIsRetried) {
  e.add_signal("s1");
  own_entry("vqs1", 0.5);
  // Set after own_entry on purpose: the entry goes through the same order endpoint and would
  // otherwise use up a refusal.
  binance.account().refuse_next("POST", "/fapi/v1/order", fakes::FakeFuturesAccount::refusal(-1000, "boom"), 3);
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveUnprotected"});
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.5);
  // The signal is marked as handled only after the flattening works. Until then the position is
  // still open and the next pass has to try again.
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "s1"));
  pass();
  EXPECT_EQ(ring(), (std::vector<std::string>{"liveUnprotected", "liveOwnEntryFlattened"}));
  // A flat symbol may have no position entry at all, so an absent one is read as an amount of 0.
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(bots().positions().empty());
  // One trade, though the flattening took two passes.
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "unprotected");
  EXPECT_EQ(t[0].signal_id, "s1");
  EXPECT_TRUE(t[0].live);
  EXPECT_DOUBLE_EQ(t[0].fill_entry.value_or(0), 100);
  EXPECT_TRUE(t[0].commission_usdt);
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));  // its one entry: not entered again
  pass();
  EXPECT_EQ(trades().size(), 1u);
}

// The entry would qualify for adoption, but a position that cannot get its stop must not stay
// open. It is sold in the same pass, and its signal counts as used so that the bot does not enter
// again.
TEST_F(ReconcilePass, AnOwnEntryWhoseStopIsRefusedIsFlattenedAndItsSignalTaken) {
  run_live_futures();
  e.add_signal("s1");
  own_entry("vqs1", 0.5);
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-4130, "refused"));
  pass();
  EXPECT_EQ(ring().back(), "liveOwnEntryFlattened");
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));
}

TEST_F(ReconcilePass, AnOwnFillBeforeTheKeyResetIsOnlyNoted) {
  run_live_futures();
  e.add_signal("s1");
  own_entry("vqs1", 0.5);
  // The reset is placed 60 s ahead of the clock so that the fill just made is certain to lie
  // before it.
  ASSERT_TRUE(store::meta::set(e.w.store(), "vault_reset_live_at", std::to_string(bh::now_ms() + 60'000)));
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveKeyResetUntracked"});
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.5);
  // The one order counted is the entry itself, so the pass sent none to flatten the position.
  EXPECT_EQ(binance.count_for_symbol("POST", "/fapi/v1/order", "BTCUSDT"), 1u);
}

// A coin-margined BTC swap beside the book's BTCUSDT on OKX: the book's position is left as it is, the other
// contract is reported once and never traded.
TEST_F(ReconcilePass, AnotherContractOfTheBaseIsReportedOnceAndNeverRead) {
  // The fakes are declared before the route in these tests, so the route, with its restored
  // adapter, goes first when the test ends.
  fakes::venues::FakeOkx okx("okx-key", "okx-secret", "okx-pass", false);
  VenueRoute route;
  ASSERT_NO_FATAL_FAILURE(route_venue(route, exchange::venue::okx::descriptor(), "https://www.okx.com",
                                      okx.server().base_url(), "okx-key", "okx-secret", "okx-pass"));
  // The fake counts contracts, not coins: 100 of them make the 1 BTC that the book holds.
  okx.account().set_position("BTCUSDT", 100, 100);  // 1 BTC long, the book's
  okx.account().set_position("BTCUSD", -30, 100);   // 30 coin-margined contracts short
  bots().push_position(live_position("s1", "BTCUSDT", Direction::Long, "okx"));
  // The second round shows that the note is not repeated.
  for (int i = 0; i < 2; ++i) reconcile_account(e.w.app, "okx", live_book());
  ASSERT_EQ(bots().recent_skips().size(), 1u);
  EXPECT_EQ(bots().recent_skips()[0].reason, "untrackedExchangePosition");
  EXPECT_EQ(bots().recent_skips()[0].symbol, "BTC/USD:BTC");
  ASSERT_TRUE(bots().has_position("s1", BotKind::Futures));
  EXPECT_DOUBLE_EQ(bots().positions()[0].qty, 1);
  EXPECT_TRUE(trades().empty());
  EXPECT_EQ(okx.account().position("BTCUSD").size, -30);
  EXPECT_EQ(okx.account().position("BTCUSDT").size, 100);
  EXPECT_TRUE(okx.server().requests("POST", "/api/v5/trade/order").empty());
  // The order history is not requested either: a contract the bot cannot have opened needs no
  // search for an own fill.
  EXPECT_TRUE(okx.server().requests("GET", "/api/v5/trade/orders-history").empty());
}

// A dated future of the book's base on Bybit, listed before or after the perpetual: reported once under its own
// name, never matched with the book's position, closed or traded.
class ReconcileDatedFuture : public ReconcilePass, public ::testing::WithParamInterface<bool> {};

// Both contracts share base and settlement coin, so matching on those alone could pick whichever
// is listed first. Running with each order shows that the result does not depend on the listing.
TEST_P(ReconcileDatedFuture, IsReportedOnceAndNeverTakenForThePerpetual) {
  fakes::venues::FakeBybit bybit("bybit-key", "bybit-secret");
  bybit.list_dated_future(GetParam());
  VenueRoute route;
  ASSERT_NO_FATAL_FAILURE(route_venue(route, exchange::venue::bybit::descriptor(), "https://api.bybit.com",
                                      bybit.server().base_url(), "bybit-key", "bybit-secret"));
  bybit.account().set_position("BTCUSDT", 1, 100);
  bybit.account().set_position(fakes::venues::FakeBybit::kDatedFuture, -2, 100);
  bots().push_position(live_position("s1", "BTCUSDT", Direction::Long, "bybit"));
  for (int i = 0; i < 2; ++i) reconcile_account(e.w.app, "bybit", live_book());
  ASSERT_EQ(bots().recent_skips().size(), 1u);
  EXPECT_EQ(bots().recent_skips()[0].reason, "untrackedExchangePosition");
  EXPECT_EQ(bots().recent_skips()[0].symbol, "BTC/USDT:USDT-251226");
  ASSERT_TRUE(bots().has_position("s1", BotKind::Futures));
  EXPECT_TRUE(trades().empty());
  EXPECT_EQ(bybit.account().position(fakes::venues::FakeBybit::kDatedFuture).size, -2);
  EXPECT_EQ(bybit.account().position("BTCUSDT").size, 1);
  EXPECT_TRUE(bybit.server().requests("POST", "/v5/order/create").empty());
}

// The name generator replaces the numeric suffix, so a failure says which listing order it came
// from.
INSTANTIATE_TEST_SUITE_P(ListOrder, ReconcileDatedFuture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "DatedFirst" : "PerpetualFirst";
                         });

// A breakeven move on Binance whose cancel of the old stop is refused, and a take-profit resting unknown to the
// book: the next pass leaves one stop, the book's, and takes the take-profit as the position's.
TEST_F(ReconcilePass, AfterAMoveWhoseOldStopStayedThePassLeavesOneStopAndOneTakeProfit) {
  run_live_futures();
  own_entry("vqs1", 1);
  OpenPosition p = live_position("s1", "BTCUSDT", Direction::Long);
  p.stop_algo_id = *exchange::orders::place_protective(ex(), key(), "BTCUSDT", 95, true, false);
  // The id is kept out of the position on purpose. The pass has to find this order on the exchange
  // and write it into the book as the take-profit.
  const std::int64_t take = *exchange::orders::place_protective(ex(), key(), "BTCUSDT", 110, true, true);
  p.breakeven_armed = true;
  p.opened_at = bh::now_ms() - 1000;
  bots().push_position(p);
  move_price(103);  // above the entry, where the moved stop goes
  // The new stop is placed before the old one is removed, so refusing the cancel leaves two stops
  // resting, at 95 and 100. The move still succeeds, since the position is protected throughout.
  binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-1000, "busy"));
  ASSERT_TRUE(live_manage::move_stop(e.w.app, p));
  // The book has to hold the id of the moved stop before the pass runs, because that id decides
  // which of the two stops stays.
  ASSERT_TRUE(bots().replace_position(p));
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
  const auto stops = [&] {
    std::vector<double> out;
    for (const auto& a : binance.account().resting())
      if (a.type == "STOP_MARKET") out.push_back(a.trigger);
    return out;
  };
  ASSERT_EQ(stops().size(), 2u);

  pass();
  // Only the stop at the entry price is left. Keeping the one at 95 would undo the breakeven move.
  EXPECT_EQ(stops(), std::vector<double>{100});
  ASSERT_EQ(live_book().size(), 1u);
  EXPECT_EQ(live_book()[0].stop_algo_id, p.stop_algo_id);
  EXPECT_EQ(live_book()[0].tp_algo_id, take);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  pass();
  EXPECT_EQ(binance.account().resting().size(), 2u);
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
}

// On Gate a stop is moved by placing the new one and cancelling the old: with that cancel failing twice the old
// stop stays, the pass cancels it, and a pass whose own cancel fails notes it once.
TEST_F(ReconcilePass, OnAPlaceThenCancelVenueTheStopAFailedMoveLeftIsCancelledByThePass) {
  fakes::ScopedEnv sandbox("VELMORA_VENUE_SANDBOX", "1");  // stops are moved on the venues' test accounts only
  fakes::venues::FakeGate gate("gate-key", "gate-secret");
  VenueRoute route;
  ASSERT_NO_FATAL_FAILURE(route_venue(route, exchange::venue::gate::descriptor(), "https://fx-api-testnet.gateio.ws",
                                      gate.server().base_url(), "gate-key", "gate-secret"));
  gate.account().set_price("BTC_USDT", 100);
  const vault::ExchangeCredential cred = *e.w.vault().credential("gate");
  // The position has to exist on the fake before reduce-side orders are placed for it.
  ASSERT_TRUE(exchange::orders::market_order(ex(), cred, "BTCUSDT", true, 0.001, "vqs1"));
  OpenPosition p = live_position("s1", "BTCUSDT", Direction::Long, "gate");
  p.entry = 100;
  p.qty = 0.001;
  p.stop_algo_id = *exchange::orders::place_protective(ex(), cred, "BTCUSDT", 95, true, false);
  p.tp_algo_id = *exchange::orders::place_protective(ex(), cred, "BTCUSDT", 110, true, true);
  p.breakeven_armed = true;
  bots().push_position(p);
  gate.account().set_price("BTC_USDT", 103);
  // Gate's trigger orders are told apart by direction: for a long, the take-profit fires on a rise
  // and the stop on a fall.
  const auto stops = [&] {
    std::vector<double> out;
    for (const auto& o : gate.account().open_orders("BTC_USDT"))
      if (!o.rises) out.push_back(o.trigger);
    return out;
  };
  // A cancel is tried once and repeated once, so it takes two faults to make it fail for good; a
  // single one would be hidden by the retry.
  for (int i = 0; i < 2; ++i)
    gate.account().add_fault("cancelTrigger", {fakes::venues::FaultKind::ServerError});
  ASSERT_TRUE(live_manage::move_stop(e.w.app, p));
  ASSERT_TRUE(bots().replace_position(p));
  ASSERT_EQ(stops().size(), 2u);

  // The pass's cancel fails too, and again on its one retry: noted once, tried again by the next pass.
  for (int i = 0; i < 2; ++i)
    gate.account().add_fault("cancelTrigger", {fakes::venues::FaultKind::ServerError});
  reconcile_account(e.w.app, "gate", live_book());
  EXPECT_EQ(stops().size(), 2u);
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
  // With the faults used up, the first of these passes removes the old stop and the second finds
  // nothing left to do. The single note from before must not be joined by another.
  for (int i = 0; i < 2; ++i) reconcile_account(e.w.app, "gate", live_book());
  EXPECT_EQ(stops(), std::vector<double>{100});
  EXPECT_EQ(gate.account().open_orders("BTC_USDT").size(), 2u);  // and the take-profit
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
  EXPECT_EQ(live_book()[0].stop_algo_id, p.stop_algo_id);
}

}  // namespace
}  // namespace velmora::bot::engine::reconcile
