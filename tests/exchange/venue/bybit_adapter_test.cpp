// The adapter against the Bybit fake: the real client, its signatures checked, the venue's shapes and codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/key_check.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/bybit.hpp"
#include "fakes/venues/wire.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using fakes::venues::FaultKind;
using Kind = BinanceError::Kind;

class BybitAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    const platform::EndpointTable table{{"https://api.bybit.com", fake.server().base_url()}};
    manager.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(bybit::descriptor(), std::move(creds), http, table);
    });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  vault::ExchangeCredential credential(std::string secret = "bybit-secret-1") {
    vault::ExchangeCredential c;
    c.exchange_id = "bybit";
    c.api_key = platform::SecretString("bybit-key-1");
    c.api_secret = platform::SecretString(secret);
    return c;
  }

  fakes::venues::FakeBybit fake{"bybit-key-1", "bybit-secret-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  ExchangeManager manager;
  std::shared_ptr<VenueAdapter> adapter = make_multi_venue_adapter();
};

TEST_F(BybitAdapter, OpensProtectsMovesAndClosesAPosition) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->set_isolated_margin(manager, cred, "BTCUSDT", {}));
  EXPECT_TRUE(fake.account().isolated());
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 5, {}));
  ASSERT_TRUE(adapter->set_leverage(manager, cred, "BTCUSDT", 5, {}));  // 110043: already so
  EXPECT_EQ(fake.account().leverage("BTCUSDT"), 5);
  EXPECT_EQ(adapter->position_mode(manager, cred, "BTCUSDT", {}), false);

  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-pos1", {});
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_DOUBLE_EQ(fill->avg_price, 50000);
  EXPECT_DOUBLE_EQ(fill->executed_qty, 0.01);
  EXPECT_EQ(fake.account().orders().front().client_id, "vqxpos1");

  const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_TRUE(stop) << stop.error().diagnostic();
  EXPECT_EQ(*stop % 10, 0);
  const auto take = adapter->place_protective(manager, cred, "BTCUSDT", 60000, true, true, {});
  ASSERT_TRUE(take) << take.error().diagnostic();
  EXPECT_EQ(fake.account().position("BTCUSDT").stop_loss, 45000);
  EXPECT_EQ(fake.account().position("BTCUSDT").take_profit, 60000);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "NEW");
  EXPECT_EQ(adapter->open_orders(manager, cred, "BTCUSDT", {}), 0u);

  // In place, read back; a second move to the same price is answered 34040 and still counts.
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", *stop, 50000, {}), *stop);
  EXPECT_EQ(fake.account().position("BTCUSDT").stop_loss, 50000);
  EXPECT_EQ(adapter->move_stop(manager, cred, "BTCUSDT", *stop, 50000, {}), *stop);
  EXPECT_FALSE(adapter->move_stop(manager, cred, "BTCUSDT", *take, 50000, {}));

  ASSERT_TRUE(adapter->cancel_protective(manager, cred, "BTCUSDT", *take, {}));
  EXPECT_EQ(fake.account().position("BTCUSDT").take_profit, 0);
  EXPECT_EQ(adapter->protective_status(manager, cred, "BTCUSDT", *take, {}), "CANCELED");

  fake.account().set_price("BTCUSDT", 51000);
  const auto close = adapter->market_order(manager, cred, "BTCUSDT", 0.01, false, true, "", {});
  ASSERT_TRUE(close);
  EXPECT_DOUBLE_EQ(close->avg_price, 51000);
  EXPECT_EQ(fake.account().position("BTCUSDT").size, 0);
  ASSERT_TRUE(adapter->cancel_all(manager, cred, "BTCUSDT", {}));

  const auto trades = my_trades(manager.venue_pool(), cred, "BTCUSDT", 0);
  ASSERT_TRUE(trades);
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_EQ((*trades)[0].side, "BUY");
  EXPECT_EQ((*trades)[1].price, "51000");
  EXPECT_EQ((*trades)[1].commission_asset, "USDT");
  EXPECT_EQ((*trades)[1].commission, "0.2805");
  const auto snap = adapter->account_snapshot(manager, cred, {});
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->positions.empty());
  EXPECT_DOUBLE_EQ(snap->total_wallet_balance, 1000);
}

TEST_F(BybitAdapter, ALostPlacementReplyIsFoundByClientIdAndNothingIsSentTwice) {
  const auto cred = credential();
  fake.account().add_fault("/v5/order/create", {FaultKind::DropAfterApply});
  const auto fill = adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "vq-lost", {});
  EXPECT_EQ(fill.error(), BinanceError::unknown());
  const auto found = adapter->order_status(manager, cred, "BTCUSDT", "vq-lost", {});
  ASSERT_TRUE(found) << found.error().diagnostic();
  EXPECT_EQ(found->status, "FILLED");
  EXPECT_DOUBLE_EQ(found->fill.executed_qty, 0.01);
  EXPECT_EQ(fake.server().requests("POST", "/v5/order/create").size(), 1u);
  EXPECT_EQ(adapter->order_status(manager, cred, "BTCUSDT", "vq-never", {}).error().code, -2013);
}

TEST_F(BybitAdapter, ADatedFutureOfTheSameBaseNeverStandsInForThePerpetual) {
  const auto cred = credential();
  for (const bool dated_first : {true, false}) {
    SCOPED_TRACE(dated_first ? "dated future listed first" : "perpetual listed first");
    fake.list_dated_future(dated_first);
    fake.account().set_position(fakes::venues::FakeBybit::kDatedFuture, 0.5, 49000);
    ExchangeManager fresh;  // a client of its own, which loads the list again
    const platform::EndpointTable table{{"https://api.bybit.com", fake.server().base_url()}};
    fresh.venue_pool().set_factory([this, table](const VenueSpec&, rest::Credentials creds) {
      return std::make_unique<rest::RestClient>(bybit::descriptor(), std::move(creds), http, table);
    });
    const auto rules = adapter->symbol_rules(fresh, cred, "BTCUSDT", {});
    ASSERT_TRUE(rules) << rules.error().diagnostic();
    EXPECT_TRUE(rules->trading);
    EXPECT_DOUBLE_EQ(rules->tick_size, 0.1);
    EXPECT_DOUBLE_EQ(rules->step_size, 0.001);

    // The dated position keeps its own name: nothing of it reads as BTCUSDT.
    const auto snap = adapter->account_snapshot(fresh, cred, {});
    ASSERT_TRUE(snap) << snap.error().diagnostic();
    ASSERT_EQ(snap->positions.size(), 1u);
    EXPECT_EQ(snap->positions[0].symbol, "BTC/USDT:USDT-251226");
    EXPECT_DOUBLE_EQ(snap->positions[0].position_amt, 0.5);

    // An order for the signal symbol goes to the perpetual.
    ASSERT_TRUE(adapter->market_order(fresh, cred, "BTCUSDT", 0.01, true, false, "", {}));
    EXPECT_EQ(fake.account().orders().back().symbol, "BTCUSDT");
    EXPECT_DOUBLE_EQ(fake.account().position(fakes::venues::FakeBybit::kDatedFuture).size, 0.5);
    ASSERT_TRUE(adapter->market_order(fresh, cred, "BTCUSDT", 0.01, false, true, "", {}));
  }
}

TEST_F(BybitAdapter, KeyCheckReadsPermissionsAndABadSignatureIsRejected) {
  const auto flags = adapter->key_flags(manager, credential(), {});
  ASSERT_TRUE(flags) << flags.error().diagnostic();
  EXPECT_EQ(*flags, (KeyFlags{true, false, false}));
  const auto refused = adapter->key_flags(manager, credential("wrong-secret"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), BinanceError::invalid_credentials(0, "AuthenticationError: bybit 10004: error sign!"));
  EXPECT_EQ(verdict_of_error(refused.error()).code, "keyRejected|AuthenticationError: bybit 10004: error sign!");
}

TEST_F(BybitAdapter, ProtectionNeedsAPositionAndFaultsMapToTheBinanceKinds) {
  const auto cred = credential();
  const auto refused = adapter->place_protective(manager, cred, "BTCUSDT", 45000, true, false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Rejected);
  fake.account().add_fault("/v5/account/wallet-balance", {FaultKind::RateLimit});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::rate_limited());
  fake.account().add_fault("/v5/account/wallet-balance", {FaultKind::ServerError});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
  fake.account().add_fault("/v5/account/wallet-balance", {FaultKind::Hold, "4000"});
  EXPECT_EQ(adapter->account_snapshot(manager, cred, {}).error(), BinanceError::unknown());
}

// The position's slots are the caller's own when they hold the level it expects (within half a tick of it on the
// tick), whatever id it names; any other level is someone else's.
TEST_F(BybitAdapter, ASlotIsOwnByItsLevel) {
  struct Case {
    double slot, expected;
    bool own;
  };
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  const std::int64_t named = 17000000000000;  // a stop's id
  for (const Case& c : {Case{45000, 45000, true}, Case{45000, 45000.04, true}, Case{45000.1, 45000, false},
                        Case{44999.9, 45000.04, false}}) {
    SCOPED_TRACE(c.slot);
    fake.account().set_position_stops("BTCUSDT", c.slot, 0.0);
    const ListingAsk ask{.named = {named}, .others_closing_long = true, .stop_level = c.expected};
    const auto listing = adapter->own_protectives(manager, cred, "BTCUSDT", ask, {});
    ASSERT_TRUE(listing) << listing.error().diagnostic();
    EXPECT_TRUE(listing->managed);
    const auto& listed = c.own ? listing->orders : listing->others;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].closes_position && !listed[0].take_profit && !listed[0].size);
    EXPECT_DOUBLE_EQ(listed[0].trigger, c.slot);
    if (c.own) {
      EXPECT_EQ(listed[0].id, named);
    }
    EXPECT_EQ((c.own ? listing->others : listing->orders).size(), 0u);
  }
}

// An own slot the caller names no id for is named once: listed again at its level it keeps its id; at another level
// it is another stop, under an id of its own.
TEST_F(BybitAdapter, AnUnnamedOwnSlotIsNamedOnce) {
  const auto cred = credential();
  ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, true, false, "", {}));
  const auto listed_id = [&](double level) -> std::optional<std::int64_t> {
    fake.account().set_position_stops("BTCUSDT", level, 0.0);
    const auto listing = adapter->own_protectives(manager, cred, "BTCUSDT", ListingAsk{.stop_level = level}, {});
    if (!listing || listing->orders.size() != 1) return std::nullopt;
    return listing->orders[0].id;
  };
  const auto first = listed_id(45000);
  ASSERT_TRUE(first);
  EXPECT_EQ(kind_of_id(*first), ProtectiveKind::StopLoss);
  EXPECT_EQ(listed_id(45000), first);
  const auto moved = listed_id(44000);
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, *first);
  EXPECT_EQ(listed_id(44000), moved);
}

// A stopLoss Bybit answers 34040 "not modified" is read back as a stop move reads it: the slot at that level is the
// placement, its id answered, nothing sent again; a slot at another level makes it a refusal.
TEST_F(BybitAdapter, ANotModifiedStopIsReadBack) {
  const auto cred = credential();
  for (const bool is_long : {true, false}) {
    SCOPED_TRACE(is_long ? "long" : "short");
    ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, is_long, false, "", {}));
    const double level = is_long ? 45000 : 55000;
    fake.account().set_position_stops("BTCUSDT", level, std::nullopt);
    fake.server().clear_requests();
    const auto stop = adapter->place_protective(manager, cred, "BTCUSDT", level, is_long, false, {});
    ASSERT_TRUE(stop) << stop.error().diagnostic();
    EXPECT_EQ(*stop % 10, 0);
    EXPECT_EQ(fake.account().position("BTCUSDT").stop_loss, level);
    EXPECT_EQ(fake.server().requests("POST", "/v5/position/trading-stop").size(), 1u);

    fake.account().add_fault("/v5/position/trading-stop", {FaultKind::Code, "34040", "not modified"});
    const auto other = adapter->place_protective(manager, cred, "BTCUSDT", is_long ? 44000 : 56000, is_long, false, {});
    ASSERT_FALSE(other);
    EXPECT_FALSE(orders::unconfirmed_key(other.error()));
    EXPECT_EQ(fake.account().position("BTCUSDT").stop_loss, level);
    EXPECT_EQ(fake.server().requests("POST", "/v5/position/trading-stop").size(), 2u);
    ASSERT_TRUE(adapter->market_order(manager, cred, "BTCUSDT", 0.01, !is_long, true, "", {}));
  }
}

// Of the symbol's history, only the slot's own order of the kind, filled or triggered, on the side that closes
// what is held (either side when flat), updated since the stop was set, is the stop firing.
TEST(BybitHistory, OnlyTheSlotsOwnOrderReadsAsItFiring) {
  using client::Value;
  const Value stop{{"symbol", "BTCUSDT"},         {"side", "Sell"},
                   {"orderStatus", "Filled"},      {"stopOrderType", "StopLoss"},
                   {"createType", "CreateByStopLoss"}, {"updatedTime", "2000"}};
  const auto with = [&](std::initializer_list<std::pair<const char*, const char*>> changes) {
    Value e = stop;
    for (const auto& [key, value] : changes) e[key] = value;
    return e;
  };
  struct Case {
    const char* what;
    Value entry;
    ProtectiveKind kind = ProtectiveKind::StopLoss;
    std::optional<std::string_view> closing = "Sell";
    bool fired = false;
  };
  const Value take = with({{"stopOrderType", "TakeProfit"}, {"createType", "CreateByTakeProfit"}});
  const Case cases[] = {
      {"the stop filled", stop, ProtectiveKind::StopLoss, "Sell", true},
      {"the stop triggered", with({{"orderStatus", "Triggered"}}), ProtectiveKind::StopLoss, "Sell", true},
      {"named by its stop order type", with({{"createType", "CreateByUser"}}), ProtectiveKind::StopLoss, "Sell", true},
      {"named by its create type", with({{"stopOrderType", ""}}), ProtectiveKind::StopLoss, "Sell", true},
      {"flat, a buy", with({{"side", "Buy"}}), ProtectiveKind::StopLoss, std::nullopt, true},
      {"the take-profit", take, ProtectiveKind::TakeProfit, "Sell", true},
      {"the take-profit, for the stop", take},
      {"a safety order", with({{"stopOrderType", ""}, {"createType", "CreateByUser"}, {"side", "Buy"}}),
       ProtectiveKind::StopLoss, std::nullopt},
      {"a close of the user's", with({{"stopOrderType", ""}, {"createType", "CreateByUser"}})},
      {"a conditional order", with({{"stopOrderType", "Stop"}, {"createType", "CreateByStopOrder"}})},
      {"a partial stop", with({{"stopOrderType", "PartialStopLoss"}, {"createType", "CreateByPartialStopLoss"}})},
      {"cancelled", with({{"orderStatus", "Cancelled"}})},
      {"deactivated", with({{"orderStatus", "Deactivated"}})},
      {"on the side that adds", with({{"side", "Buy"}})},
      {"before the stop was set", with({{"updatedTime", "999"}})},
      {"of another symbol", with({{"symbol", "ETHUSDT"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bybit_slot_order_fired(c.entry, "BTCUSDT", c.kind, c.closing, 1000), c.fired);
  }
}

// Whether the slot's stop fired, read from Bybit's order history as it answers: long and short, the fake taking
// startTime as an order's creation or its last update, ignoring or refusing parameters its reference does not list.
struct FateCase {
  bool is_long;
  bool by_update;
  bool strict;
};
void PrintTo(const FateCase& c, std::ostream* os) {
  *os << (c.is_long ? "long" : "short") << (c.by_update ? ", by update" : ", by creation")
      << (c.strict ? ", strict" : "");
}

class BybitSlotFate : public BybitAdapter, public ::testing::WithParamInterface<FateCase> {
 protected:
  void SetUp() override {
    BybitAdapter::SetUp();
    fake.history_by_update(GetParam().by_update);
    fake.refuse_unlisted_params(GetParam().strict);
    ASSERT_TRUE(adapter->market_order(manager, credential(), "BTCUSDT", 0.01, is_long(), false, "", {}));
  }
  bool is_long() const { return GetParam().is_long; }
  double level() const { return is_long() ? 45000 : 55000; }
  std::string status(std::int64_t id) {
    const auto s = adapter->protective_status(manager, credential(), "BTCUSDT", id, {});
    EXPECT_TRUE(s) << s.error().diagnostic();
    return s.value_or("");
  }
  // Fills of other orders on the symbol, on both sides: as many added to the position as taken off again.
  void other_fills(int pairs) {
    for (int i = 0; i < pairs; ++i)
      for (const bool adds : {true, false})
        ASSERT_TRUE(fake.account().place("BTCUSDT", adds == is_long() ? "buy" : "sell", 0.001, !adds, "",
                                         std::nullopt, false, "", fake.account().now()));
  }
  void fire() { fake.account().set_price("BTCUSDT", is_long() ? 44000 : 56000); }
};

// More than a page of other fills after the stop was set, then its slot cleared by hand: not fired. The stop
// set again fires behind as many: fired.
TEST_P(BybitSlotFate, OnlyTheStopsOwnFillReadsFired) {
  const auto first = adapter->place_protective(manager, credential(), "BTCUSDT", level(), is_long(), false, {});
  ASSERT_TRUE(first) << first.error().diagnostic();
  EXPECT_EQ(status(*first), "NEW");
  other_fills(30);
  fake.account().set_position_stops("BTCUSDT", 0.0, std::nullopt);
  EXPECT_EQ(status(*first), "CANCELED");
  EXPECT_EQ(status(*first), "CANCELED");

  const auto second = adapter->place_protective(manager, credential(), "BTCUSDT", level(), is_long(), false, {});
  ASSERT_TRUE(second) << second.error().diagnostic();
  other_fills(30);
  fire();
  ASSERT_EQ(fake.account().position("BTCUSDT").size, 0);
  EXPECT_EQ(status(*second), "FINISHED");
}

// A stop set eight days before it fires: the history is read in windows of seven days up to now, and after a read
// that found nothing the next starts where it ended (the stop's first week aside).
TEST_P(BybitSlotFate, AStopSetMoreThanAWeekBeforeItFiresReadsFired) {
  constexpr std::uint64_t kDay = 86'400'000;
  const std::uint64_t set_at = bh::now_ms() - 8 * kDay;
  const std::int64_t id = static_cast<std::int64_t>(set_at) * 10;
  fake.account().set_clock(set_at + 1);
  fake.account().set_position_stops("BTCUSDT", level(), std::nullopt);
  fake.account().set_clock(bh::now_ms() - kDay);
  other_fills(1);
  fake.account().set_position_stops("BTCUSDT", 0.0, std::nullopt);
  fake.account().set_clock(std::nullopt);
  fake.server().clear_requests();
  EXPECT_EQ(status(id), "CANCELED");
  const auto windows = [&] {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& r : fake.server().requests("GET", "/v5/order/history")) {
      const auto q = fakes::venues::wire::query_params(r.query);
      out.emplace_back(std::stoull(q.value("startTime", "0")), std::stoull(q.value("endTime", "0")));
    }
    fake.server().clear_requests();
    return out;
  };
  const auto first = windows();
  ASSERT_EQ(first.size(), 2u);
  // From the stop's time (a few seconds before it, for the venue's clock), week by week.
  EXPECT_LE(first[0].first, set_at);
  EXPECT_GT(first[0].first + 60'000, set_at);
  EXPECT_EQ(first[0].second, first[0].first + 7 * kDay);
  EXPECT_EQ(first[1].first, first[0].second);
  EXPECT_EQ(status(id), "CANCELED");
  const auto again = windows();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], first[0]);
  EXPECT_GT(again[1].first, first[1].second - 2 * 60'000);

  fake.account().set_clock(set_at + 2);
  fake.account().set_position_stops("BTCUSDT", level(), std::nullopt);
  fake.account().set_clock(std::nullopt);
  fire();
  EXPECT_EQ(status(id), "FINISHED");
  for (const auto& [from, to] : windows()) {
    EXPECT_LE(to - from, 7 * kDay);
    EXPECT_LE(to, bh::now_ms());
  }
}

// An id whose time lies a day ahead of the clock (made above ids stored ahead of it) tells nothing of when its stop
// was set: the last week is read, and its fill found.
TEST_P(BybitSlotFate, AStopWhoseIdLiesAheadOfTheClockReadsFired) {
  const std::int64_t id = static_cast<std::int64_t>(bh::now_ms() + 86'400'000) * 10;
  fake.account().set_position_stops("BTCUSDT", level(), std::nullopt);
  fire();
  EXPECT_EQ(status(id), "FINISHED");
}

INSTANTIATE_TEST_SUITE_P(Cases, BybitSlotFate,
                         ::testing::Values(FateCase{true, false, false}, FateCase{false, false, false},
                                           FateCase{true, true, false}, FateCase{false, true, false},
                                           FateCase{true, false, true}, FateCase{false, true, true}));

}  // namespace
}  // namespace velmora::exchange::venue::adapter
