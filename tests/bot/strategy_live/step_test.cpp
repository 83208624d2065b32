#include "bot/strategy_live/step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "bot/strategy_live/stored_ids.hpp"
#include "bot/strategy/validate.hpp"
#include "live_world.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

namespace bh = exchange::providers::binance_http;
using Cred = vault::ExchangeCredential;

bh::BinanceError refused(std::int64_t code = -2010) { return bh::BinanceError::rejected(code, "refused"); }

// The exchange as the step sees it: one account position, scripted refusals, every call in order.
struct ScriptedExchange : LiveExchange {
  double position = 0.0;
  double entry = 62000.0;
  int probe_failures = 0;  // the next n readings fail
  bool rules_fail = false;
  exchange::SymbolRules rules{.market_max_qty = std::nullopt, .step_size = 0.001, .min_qty = 0.001,
                              .tick_size = 0.1, .min_notional = 5.0, .trading = true};
  std::optional<double> price = 62000.0;
  bool hedge = false;
  std::uint64_t resting = 0;
  bool leverage_fails = false;
  std::set<int> failing_orders;  // 1-based numbers of market orders that fail
  bool lose_reply = false;       // the order goes through but its reply never comes
  bool close_fails = false;
  double close_leaves = 0.0;  // what a close leaves of the position
  bool place_fails = false;
  std::deque<bh::BinanceError> place_errors;  // the next placements' answers
  bool closed_at_placement = false;           // the position is closed on the exchange as a stop is placed
  std::optional<bh::BinanceError> cancel_error;
  bool cancel_takes_order = false;  // a refused cancel's order is gone all the same
  bh::BinanceResult<std::string> algo = "NEW";  // the stop's status read
  bool listing_fails = false;
  std::vector<exchange::OwnProtective> own;     // the strategy's stops resting
  std::vector<exchange::OwnProtective> others;  // someone else's
  std::int64_t next_id = 100;
  int market_orders = 0;
  std::vector<std::string> calls;
  std::vector<std::string> client_ids;
  std::vector<double> placed_at;
  bool refits = false;
  std::vector<std::vector<std::int64_t>> named;  // the ids each order was told of

  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const Cred&) override {
    calls.push_back("account");
    if (probe_failures > 0) {
      --probe_failures;
      return bh::failure(bh::BinanceError::network_unavailable());
    }
    exchange::AccountSnapshot a;
    a.positions.push_back({"ETHUSDT", 1.5, 3000, 0});
    if (position != 0.0) a.positions.push_back({"BTCUSDT", position, entry, 1.25});
    return a;
  }
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(const Cred&, std::string_view) override {
    if (rules_fail) return bh::failure(refused());
    return rules;
  }
  std::optional<double> futures_price(const Cred&, std::string_view) override { return price; }
  exchange::orders::StopFate stop_fate(const Cred&, std::string_view, std::int64_t) override {
    calls.push_back("stopFate");
    return exchange::orders::fate_of(algo);
  }
  bh::BinanceResult<void> cancel_all(const Cred&, std::string_view) override {
    calls.push_back("cancelAll");
    return {};
  }
  bh::BinanceResult<bool> position_mode(const Cred&, std::string_view) override {
    calls.push_back("positionMode");
    return hedge;
  }
  bh::BinanceResult<std::uint64_t> open_orders(const Cred&, std::string_view) override {
    calls.push_back("openOrders");
    return resting;
  }
  bh::BinanceResult<void> set_isolated_margin(const Cred&, std::string_view) override {
    calls.push_back("isolated");
    return {};
  }
  bh::BinanceResult<void> set_leverage(const Cred&, std::string_view, std::uint8_t l) override {
    calls.push_back("leverage " + std::to_string(l));
    if (leverage_fails) return bh::failure(refused(-4028));
    return {};
  }
  bh::BinanceResult<exchange::MarketFill> market_order(const Cred&, std::string_view, bool buy, double qty,
                                                       std::string_view cid, exchange::ProtectiveFit* fit) override {
    calls.push_back("market");
    client_ids.emplace_back(cid);
    if (failing_orders.contains(++market_orders)) return bh::failure(refused());
    position += buy ? qty : -qty;
    refit_own(fit);
    if (lose_reply) {
      probe_failures = 1;
      return bh::failure(bh::BinanceError::network_unavailable());
    }
    return exchange::MarketFill{next_id++, *price, qty};
  }
  bh::BinanceResult<exchange::MarketFill> close_position(const Cred&, std::string_view, double qty, bool long_side,
                                                         exchange::ProtectiveFit* fit) override {
    calls.push_back("close");
    if (close_fails) return bh::failure(refused());
    const double done = qty - close_leaves;
    position += long_side ? -done : done;
    refit_own(fit);
    close_leaves = 0.0;
    return exchange::MarketFill{next_id++, *price, done};
  }
  bh::BinanceResult<void> cancel_protective(const Cred&, std::string_view, std::int64_t id) override {
    calls.push_back("cancelStop");
    const bool refused = cancel_error.has_value();
    if (!refused || cancel_takes_order) std::erase_if(own, [&](const auto& o) { return o.id == id; });
    if (refused) return bh::failure(*cancel_error);
    return {};
  }
  bh::BinanceResult<std::int64_t> place_protective(const Cred&, std::string_view, double at, bool) override {
    calls.push_back("placeStop");
    return rest(at, std::nullopt);
  }
  bh::BinanceResult<std::int64_t> place_sized_protective(const Cred&, std::string_view, double at, bool,
                                                         double qty) override {
    calls.push_back("placeSized");
    return rest(at, qty);
  }
  bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const Cred&, std::string_view,
                                                                 const exchange::ListingAsk&) override {
    calls.push_back("listing");
    if (listing_fails) return bh::failure(bh::BinanceError::network_unavailable());
    return exchange::ProtectiveListing{.orders = own, .others = others};
  }
  bh::BinanceResult<void> cancel_listed(const Cred&, std::string_view, const exchange::OwnProtective& o) override {
    calls.push_back("cancelListed");
    const bool refused = cancel_error.has_value();
    if (!refused || cancel_takes_order) std::erase_if(own, [&](const auto& r) { return r.id == o.id; });
    if (refused) return bh::failure(*cancel_error);
    return {};
  }
  bh::BinanceResult<std::int64_t> move_stop(const Cred&, std::string_view, std::int64_t, double) override {
    calls.push_back("moveStop");
    return bh::failure(refused());
  }
  // As a venue whose stops carry the position's size: each own stop the order is told of is placed again for the
  // new size under a fresh id.
  void refit_own(exchange::ProtectiveFit* fit) {
    if (!refits || !fit) return;
    named.push_back(fit->named);
    for (exchange::OwnProtective& o : own)
      if (std::ranges::find(fit->named, o.id) != fit->named.end()) {
        const std::int64_t was = o.id;
        o.id = next_id++;
        o.order = std::to_string(o.id);
        o.size = std::fabs(position);
        fit->replaced.push_back({was, o.id});
      }
  }
  bh::BinanceResult<std::int64_t> rest(double at, std::optional<double> size) {
    if (closed_at_placement) {
      position = 0.0;
      return bh::failure(bh::BinanceError::rejected(0, "no open position on that side to protect"));
    }
    if (!place_errors.empty()) {
      auto e = place_errors.front();
      place_errors.pop_front();
      return bh::failure(std::move(e));
    }
    if (place_fails) return bh::failure(refused());
    placed_at.push_back(at);
    const std::int64_t id = next_id++;
    own.push_back({.order = std::to_string(id), .id = id, .trigger = at, .size = size, .closes_position = !size});
    return id;
  }
  int count(std::string_view call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
};

class LiveStep : public LiveWorld {
 protected:
  static constexpr const char* kId = "sb_abcdefghijkl";

  LiveStep() {
    put_bot(kId, RunState::InCycle);
    auto s = empty_state();
    s.enabled = true;
    s.venue = "binance";
    live().put(kId, s);
    cred.exchange_id = "binance";
  }

  void open_cycle(std::uint32_t seq, double qty, std::optional<double> stop) {
    LiveWorld::open_cycle(kId, seq, qty, stop);
  }
  void close_paper_cycle() { strategies().put_cycle(*strategies().bot_snapshot(kId), std::nullopt, {}); }

  LiveState state() { return *live().get(kId); }
  void edit(const std::function<void(LiveState&)>& f) {
    auto s = state();
    f(s);
    live().put(kId, s);
  }
  void step() { step_live_cycle(app(), ex, kId, 0, cred); }

  std::vector<std::string> note_keys() { return live_note_keys(kId); }
  std::optional<std::string> last_detail() {
    for (const auto& n : strategies().notes())
      if (n.bot_id == kId) return n.detail;
    return std::nullopt;
  }
  RunState run_state() { return strategies().bot_snapshot(kId)->run_state; }

  std::vector<LiveFill> fills() { return live_fills(); }
  std::string exit_reason() { return LiveWorld::exit_reason(kId); }
  // A held position of `qty` (signed) that the state follows in cycle 1, with the cycle's stop at `stop`.
  void hold(double qty, double stop) {
    ex = ScriptedExchange{};
    open_cycle(1, qty, stop);
    edit([&](LiveState& s) {
      s = empty_state();
      s.enabled = true;
      s.venue = "binance";
      s.synced_qty = qty;
      s.seq = 1;
      s.prepared_seq = 1;
    });
    ex.position = qty;
  }

  ScriptedExchange ex;
  Cred cred;
};

TEST_F(LiveStep, FirstReadingFailsNotesAndGoesBlindWithoutSending) {
  open_cycle(1, 0.01, 61000);
  ex.probe_failures = 1;
  step();
  EXPECT_EQ(note_keys(), std::vector<std::string>{"liveExchangeCheckFailed"});
  EXPECT_EQ(state().blind_since, kNow);
  EXPECT_EQ(ex.count("market"), 0);
  ex.rules_fail = true;
  clock.advance(4000);
  step();
  EXPECT_EQ(state().blind_since, kNow);  // the first time stays
  EXPECT_EQ(ex.count("market"), 0);
  // The stored value holds the blind mark.
  EXPECT_NE(meta(kLiveStateKey).find("\"blindSince\":" + std::to_string(kNow)), std::string::npos);
}

TEST_F(LiveStep, OpensTheCycleAndKeepsTheStopBesideIt) {
  open_cycle(1, 0.01, 61234.567);
  step();
  EXPECT_EQ(ex.calls, (std::vector<std::string>{"account", "positionMode", "openOrders", "isolated", "leverage 1",
                                                "market", "account", "listing", "placeStop"}));
  EXPECT_EQ(ex.client_ids, std::vector<std::string>{"asefghijkl-1-1"});
  ASSERT_EQ(ex.placed_at.size(), 1u);
  EXPECT_EQ(ex.placed_at[0], 61234.6);
  auto s = state();
  EXPECT_EQ(s.synced_qty, 0.01);
  EXPECT_EQ(s.order_n, 1u);
  EXPECT_EQ(s.prepared_seq, 1u);
  EXPECT_EQ(s.seq, 1u);
  EXPECT_FALSE(s.pending_check);
  EXPECT_EQ(s.stop_px, 61234.6);
  EXPECT_EQ(s.exposure_since_ms, kNow);
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "open");
  EXPECT_EQ(rows[0].qty, 0.01);
  EXPECT_EQ(rows[0].client_id, "asefghijkl-1-1");

  // Within 0.05 %: kept. Beyond: the new one placed, then the old cancelled (beside the close-position stop
  // that still rests, the new one goes sized).
  ex.calls.clear();
  open_cycle(1, 0.01, 61240.0);
  step();
  EXPECT_EQ(ex.calls, (std::vector<std::string>{"account", "listing"}));
  open_cycle(1, 0.01, 61300.0);
  step();
  EXPECT_EQ(ex.calls,
            (std::vector<std::string>{"account", "listing", "account", "listing", "placeSized", "cancelListed"}));
  EXPECT_EQ(state().stop_px, 61300.0);
  ASSERT_EQ(ex.own.size(), 1u);
  EXPECT_EQ(ex.own[0].id, state().stop_algo_id);
  EXPECT_EQ(ex.own[0].size, 0.01);
  // A stop above the price of a long is not placed; the resting one stays.
  ex.calls.clear();
  open_cycle(1, 0.01, 63000.0);
  step();
  EXPECT_EQ(ex.calls, (std::vector<std::string>{"account", "listing"}));
  EXPECT_EQ(state().stop_px, 61300.0);

  // The paper cycle ends: the position is closed and the stop cancelled.
  close_paper_cycle();
  ex.calls.clear();
  step();
  EXPECT_EQ(ex.calls, (std::vector<std::string>{"account", "close", "account", "listing", "cancelListed"}));
  EXPECT_EQ(state().synced_qty, 0.0);
  EXPECT_FALSE(state().stop_algo_id);
  ASSERT_EQ(fills().size(), 2u);
  EXPECT_EQ(fills()[1].kind, "close");
  EXPECT_EQ(fills()[1].qty, -0.01);
}

// Where the orders place the strategy's stop again for the new size, the state follows it to its new id: after a
// safety fill and after a reduce, nothing else is placed or cancelled.
TEST_F(LiveStep, AStopTheOrdersPlaceAgainIsFollowedToItsNewId) {
  ex.refits = true;
  open_cycle(1, 0.01, 61000);
  step();
  const auto first = state().stop_algo_id;
  ASSERT_TRUE(first);
  for (const double qty : {0.03, 0.02}) {
    SCOPED_TRACE(qty);
    const auto was = *state().stop_algo_id;
    open_cycle(1, qty, 61000);
    ex.calls.clear();
    ex.named.clear();
    step();
    EXPECT_EQ(ex.named, std::vector<std::vector<std::int64_t>>{{was}});
    ASSERT_EQ(ex.own.size(), 1u);
    EXPECT_NE(ex.own[0].id, was);
    EXPECT_EQ(state().stop_algo_id, ex.own[0].id);
    EXPECT_EQ(ex.count("placeStop") + ex.count("placeSized") + ex.count("cancelStop") + ex.count("cancelListed"), 0);
  }
}

TEST_F(LiveStep, MismatchHaltsAndStopsTheStrategy) {
  open_cycle(1, 0.01, 61000);
  edit([](LiveState& s) { s.synced_qty = 0.01; s.seq = 1; s.prepared_seq = 1; });
  ex.position = 0.02;
  step();
  EXPECT_EQ(state().halted, "liveMismatch");
  EXPECT_EQ(note_keys(), std::vector<std::string>{"liveMismatch"});
  EXPECT_EQ(last_detail(), "0.02 / 0.01");
  EXPECT_EQ(run_state(), RunState::Stopped);
  EXPECT_EQ(ex.count("market") + ex.count("close"), 0);
}

TEST_F(LiveStep, IncreaseInChunksStopsAtTheFailedOneAndAdoptsTheReading) {
  open_cycle(1, 0.012, std::nullopt);
  ex.rules.market_max_qty = 0.004;
  ex.failing_orders = {2};
  step();
  EXPECT_EQ(ex.client_ids, (std::vector<std::string>{"asefghijkl-1-1", "asefghijkl-1-2"}));
  EXPECT_EQ(note_keys(), std::vector<std::string>{"liveOrderFailed"});
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].qty, 0.004);
  EXPECT_EQ(state().synced_qty, 0.004);
  EXPECT_EQ(state().fail_count, 1u);
  EXPECT_EQ(state().order_n, 2u);  // a failed order's id is used up all the same
}

TEST_F(LiveStep, ThirdFailedIncreaseHaltsAThirdFailedReduceDoesNot) {
  open_cycle(1, 0.01, std::nullopt);
  ex.failing_orders = {1, 2, 3};
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(state().halted, "liveOrderFailed");
  EXPECT_EQ(run_state(), RunState::Stopped);
  EXPECT_EQ(ex.client_ids, (std::vector<std::string>{"asefghijkl-1-1", "asefghijkl-1-2", "asefghijkl-1-3"}));

  auto s = empty_state();
  s.enabled = true;
  s.synced_qty = 0.02;
  s.seq = 1;
  s.prepared_seq = 1;
  live().put(kId, s);
  put_bot(kId, RunState::InCycle);
  ex.position = 0.02;
  ex.close_fails = true;
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(state().fail_count, 3u);
  EXPECT_FALSE(state().halted);
  EXPECT_EQ(note_keys().back(), "livePartialFailed");
}

TEST_F(LiveStep, NewCycleWhileNotFlatFlattensFirstAndThePilotCountMovesOnlyAfterOrders) {
  const auto config = strategies().bot_snapshot(kId)->config;
  const double factor =
      pilot_factor(config.leverage, config.budget, strategy::validate::min_order_notional(config), 5.0);
  ASSERT_LT(factor, 1.0);
  open_cycle(1, 0.1, std::nullopt);
  edit([](LiveState& s) { s.pilot_cycles_left = 3; });
  step();
  EXPECT_EQ(state().cycle_factor, factor);
  EXPECT_NEAR(state().synced_qty, std::floor(0.1 * factor / 0.001 + 1e-9) * 0.001, 1e-12);
  EXPECT_EQ(state().pilot_cycles_left, 3u);

  open_cycle(2, 0.1, std::nullopt);
  ex.calls.clear();
  step();
  EXPECT_EQ(ex.calls, (std::vector<std::string>{"account", "close", "account"}));
  EXPECT_EQ(state().seq, 1u);
  EXPECT_EQ(state().pilot_cycles_left, 3u);
  step();  // flat: cycle 2 taken up after cycle 1, which sent orders
  EXPECT_EQ(state().seq, 2u);
  EXPECT_EQ(state().pilot_cycles_left, 2u);
  EXPECT_EQ(ex.client_ids.back(), "asefghijkl-2-1");

  close_paper_cycle();
  step();
  EXPECT_EQ(state().synced_qty, 0.0);
  open_cycle(3, 0.0, std::nullopt);
  step();
  EXPECT_EQ(state().seq, 3u);
  EXPECT_EQ(state().pilot_cycles_left, 1u);
  open_cycle(4, 0.1, std::nullopt);
  step();  // cycle 3 sent no order
  EXPECT_EQ(state().seq, 4u);
  EXPECT_EQ(state().pilot_cycles_left, 1u);
}

TEST_F(LiveStep, BlindForTwoMinutesPassesOneMillisecondMoreHalts) {
  open_cycle(1, 0.01, std::nullopt);
  edit([](LiveState& s) { s.blind_since = kNow - 120'000; });
  step();
  EXPECT_FALSE(state().halted);
  EXPECT_FALSE(state().blind_since);
  EXPECT_EQ(ex.count("market"), 1);

  open_cycle(1, 0.02, std::nullopt);
  edit([](LiveState& s) { s.blind_since = kNow - 120'001; });
  step();
  EXPECT_EQ(state().halted, "liveMissedOrders");
  EXPECT_EQ(ex.count("market"), 1);
}

TEST_F(LiveStep, PreparationRefusals) {
  open_cycle(1, 0.01, std::nullopt);
  ex.hedge = true;
  step();
  EXPECT_EQ(state().halted, "liveHedgeMode");
  EXPECT_EQ(ex.count("market"), 0);

  edit([](LiveState& s) { s.halted.reset(); });
  ex.hedge = false;
  ex.resting = 1;
  step();
  EXPECT_EQ(state().halted, "liveSymbolHasOrders");

  edit([](LiveState& s) { s.halted.reset(); });
  ex.resting = 0;
  ex.leverage_fails = true;
  for (int i = 0; i < 2; ++i) step();
  EXPECT_FALSE(state().halted);
  step();
  EXPECT_EQ(state().halted, "liveLeverageRejected");
  EXPECT_EQ(state().fail_count, 3u);
  EXPECT_EQ(ex.count("market"), 0);
  EXPECT_EQ(ex.count("placeStop"), 0);
}

TEST_F(LiveStep, ALostReplyIsAdoptedAfterARestartAndNoClientIdRepeats) {
  open_cycle(1, 0.02, std::nullopt);
  // The order goes through, its reply is lost, and the confirmation reading fails too.
  ex.lose_reply = true;
  step();
  ex.lose_reply = false;
  EXPECT_EQ(ex.position, 0.02);
  // A restart: the stored state is all that is left.
  const auto stored = decode_states(meta(kLiveStateKey)).states.at(kId);
  EXPECT_TRUE(stored.pending_check);
  EXPECT_EQ(stored.order_n, 1u);
  live().put(kId, stored);
  step();
  EXPECT_EQ(state().synced_qty, 0.02);
  EXPECT_FALSE(state().pending_check);
  open_cycle(1, 0.03, std::nullopt);
  step();
  EXPECT_EQ(ex.client_ids, (std::vector<std::string>{"asefghijkl-1-1", "asefghijkl-1-2"}));
}

TEST_F(LiveStep, StopFiredOnTheExchangeKeepsTheStrategyRunning) {
  open_cycle(1, 0.01, 61000);
  step();
  ASSERT_TRUE(state().stop_algo_id);
  ex.position = 0.0;
  ex.algo = "TRIGGERED";
  step();
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].kind, "external");
  EXPECT_EQ(rows[1].qty, -0.01);
  EXPECT_EQ(rows[1].price, 61000.0);
  EXPECT_EQ(state().synced_qty, 0.0);
  EXPECT_FALSE(state().stop_algo_id);
  EXPECT_EQ(ex.count("cancelAll"), 1);
  EXPECT_EQ(note_keys().back(), "liveStopFilled");
  EXPECT_EQ(run_state(), RunState::InCycle);
  EXPECT_EQ(state().closed_seq, 1u);
}

// A stop read "fired" (or unreadable) while a position read after it still shows the position on its side did not
// close it: it is put back in the same step.
TEST_F(LiveStep, AStopReadFiredWhileThePositionIsStillHeldIsPutBackInTheSameStep) {
  for (const double qty : {0.01, -0.01})
    for (const auto& [name, status] : std::vector<std::pair<std::string, bh::BinanceResult<std::string>>>{
             {"fired", "TRIGGERED"}, {"unreadable", bh::failure(bh::BinanceError::rate_limited())}}) {
      SCOPED_TRACE(name + (qty > 0 ? " long" : " short"));
      hold(qty, qty > 0 ? 61000.0 : 63000.0);
      step();
      ASSERT_EQ(ex.own.size(), 1u);
      const auto first = state().stop_algo_id;
      ex.own.clear();  // the listing no longer shows it
      ex.algo = status;
      step();
      EXPECT_EQ(ex.count("placeStop"), 2);
      ASSERT_EQ(ex.own.size(), 1u);
      EXPECT_EQ(state().stop_algo_id, ex.own[0].id);
      EXPECT_NE(state().stop_algo_id, first);
      EXPECT_TRUE(fills().empty());
      EXPECT_EQ(exit_reason(), "<open>");
      EXPECT_FALSE(state().halted);
      EXPECT_EQ(state().synced_qty, qty);
    }
}

// The position found flat while its stop's status cannot be read: nothing is recorded and the read is repeated each
// step (the wait kept across a restart), until it answers ("sl") or ten minutes have passed ("stop").
TEST_F(LiveStep, AFlatPositionWhoseStopCannotBeReadWaitsForTheRead) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the read answers" : "the read fails throughout");
    hold(0.01, 61000);
    put_bot(kId, RunState::InCycle);
    step();
    ASSERT_TRUE(state().stop_algo_id);
    const std::size_t before = fills().size();
    const auto added = [&] {
      auto all = fills();
      return std::vector<LiveFill>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    const std::uint64_t since = clock.wall_ms();
    ex.position = 0.0;
    ex.own.clear();
    ex.algo = bh::failure(bh::BinanceError::unknown());
    for (int i = 0; i < 3; ++i) {
      step();
      EXPECT_EQ(state().synced_qty, 0.01);
      EXPECT_TRUE(state().stop_algo_id);
      EXPECT_EQ(state().stop_undecided_since, since);
      EXPECT_TRUE(added().empty());
      EXPECT_EQ(exit_reason(), "<open>");
      clock.advance(4000);
    }
    // A restart: the wait goes on from the first unreadable read.
    live().put(kId, decode_states(meta(kLiveStateKey)).states.at(kId));
    EXPECT_EQ(state().stop_undecided_since, since);
    clock.set_wall(since + exchange::orders::kUndecidedFateMs - 1);
    if (answers) ex.algo = "TRIGGERED";
    step();
    if (!answers) {
      EXPECT_TRUE(added().empty());
      clock.advance(1);
      step();
    }
    const auto recorded = added();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, "external");
    EXPECT_EQ(recorded[0].price, answers ? 61000.0 : 62000.0);
    EXPECT_EQ(exit_reason(), answers ? "sl" : "stop");
    EXPECT_EQ(note_keys().back(), answers ? "liveStopFilled" : "liveClosedOnExchange");
    EXPECT_EQ(state().synced_qty, 0.0);
    EXPECT_FALSE(state().stop_undecided_since);
    EXPECT_FALSE(state().halted);
    EXPECT_EQ(ex.count("close"), 0);
    strategies().take_pending_close(kId);
  }
}

// A placement refused as the exchange closes the position: the read after it is flat, so the close is the exchange's,
// never the emergency close, an unprotected mark or a halt.
TEST_F(LiveStep, APlacementRefusedAsThePositionClosesIsTheExchangesClose) {
  for (const double qty : {0.01, -0.01}) {
    SCOPED_TRACE(qty);
    hold(qty, qty > 0 ? 61000.0 : 63000.0);
    put_bot(kId, RunState::InCycle);
    ex.closed_at_placement = true;
    step();
    EXPECT_EQ(ex.count("close"), 0);
    EXPECT_FALSE(state().unprotected);
    EXPECT_FALSE(state().halted);
    ASSERT_FALSE(fills().empty());
    EXPECT_EQ(fills().back().kind, "external");
    EXPECT_EQ(fills().back().qty, -qty);
    EXPECT_EQ(exit_reason(), "stop");
    EXPECT_EQ(state().synced_qty, 0.0);
    EXPECT_EQ(note_keys().back(), "liveClosedOnExchange");
    strategies().take_pending_close(kId);
  }
}

// A reply lost and its lookup finding nothing: not placed, so sent again on the next step; three times in a row as
// things stand, and it is held back until the level changes. Nothing is closed meanwhile.
TEST_F(LiveStep, APlacementLostThreeTimesInARowIsHeldUntilSomethingChanges) {
  for (const double qty : {0.01, -0.01}) {
    SCOPED_TRACE(qty);
    const double stop = qty > 0 ? 61000.0 : 63000.0;
    hold(qty, stop);
    ex.place_errors.assign(4, bh::BinanceError::network_unavailable());
    std::vector<int> sent;
    for (int i = 0; i < 5; ++i) {
      step();
      sent.push_back(ex.count("placeStop"));
    }
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 3, 3}));
    EXPECT_FALSE(state().stop_algo_id);
    open_cycle(1, qty, qty > 0 ? stop - 100 : stop + 100);
    step();
    EXPECT_EQ(ex.count("placeStop"), 4);
    step();
    EXPECT_EQ(ex.count("placeStop"), 5);
    EXPECT_TRUE(state().stop_algo_id);
    EXPECT_EQ(ex.count("close"), 0);
    EXPECT_FALSE(state().halted);
  }
}

TEST_F(LiveStep, AStopRefusedClosesInAnEmergencyAndTheRestNextTick) {
  open_cycle(1, 0.01, 61000);
  ex.place_fails = true;
  ex.close_leaves = 0.002;
  step();
  auto rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].kind, "close");
  EXPECT_NEAR(rows[1].qty, -0.008, 1e-12);
  auto s = state();
  EXPECT_TRUE(s.unprotected);
  EXPECT_EQ(s.halted, "liveUnprotected");
  EXPECT_NEAR(s.synced_qty, 0.002, 1e-12);
  EXPECT_EQ(run_state(), RunState::Stopped);
  EXPECT_EQ(note_keys(), (std::vector<std::string>{"liveProtectiveStopFailed", "liveUnprotected"}));

  step();
  rows = fills();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(rows[2].qty, -0.002, 1e-12);
  EXPECT_FALSE(state().unprotected);
  EXPECT_EQ(state().synced_qty, 0.0);
}

// Someone else's stop covering the position, and no stop of the strategy's can be placed: nothing is closed or
// cancelled, the strategy runs on with its cycle, and the refusal is noted once and not sent again unchanged.
TEST_F(LiveStep, AStopOfSomeoneElsesCoveringThePositionKeepsItWhenNoneOfItsOwnCanBePlaced) {
  for (const double qty : {0.01, -0.01}) {
    SCOPED_TRACE(qty);
    const bool is_long = qty > 0;
    hold(qty, is_long ? 61000.0 : 63000.0);
    ex.others.push_back({.order = "9", .id = 9, .trigger = is_long ? 60000.0 : 64000.0, .closes_position = true});
    ex.place_fails = true;
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(ex.count("close"), 0);
    EXPECT_EQ(ex.count("cancelListed") + ex.count("cancelStop"), 0);
    // Beside a close-position stop Binance takes only a sized one.
    EXPECT_EQ(ex.count("placeSized"), 1);
    EXPECT_EQ(ex.count("placeStop"), 0);
    EXPECT_EQ(ex.position, qty);
    EXPECT_FALSE(state().halted);
    EXPECT_FALSE(state().stop_algo_id);
    EXPECT_EQ(run_state(), RunState::InCycle);
    EXPECT_FALSE(state().closed_seq);
    ASSERT_FALSE(note_keys().empty());
    EXPECT_EQ(note_keys().back(), "liveProtectiveStopFailed");
  }
}

TEST_F(LiveStep, AFlatPositionsStopWhoseCancelIsRefusedIsKeptTriedAgainOnceAMinuteAndReportedOnce) {
  edit([](LiveState& s) { s.stop_algo_id = 7; s.stop_px = 61000; });
  ex.own.push_back({.order = "7", .id = 7, .trigger = 61000, .closes_position = true});
  // Refused, or answered "unknown order" while the stop is still listed: kept like any failure.
  for (const std::int64_t code : {-1001, -2011, -2013}) {
    ex.cancel_error = refused(code);
    const int cancels = ex.count("cancelListed");
    step();
    clock.advance(30'000);
    step();
    EXPECT_EQ(ex.count("cancelListed"), cancels + 1) << code;
    EXPECT_EQ(state().stop_algo_id, 7) << code;
    EXPECT_EQ(state().stop_px, 61000) << code;
    clock.advance(30'000);
  }
  EXPECT_EQ(note_keys(), (std::vector<std::string>{"liveStaleStopCancelFailed"}));
  EXPECT_EQ(ex.count("placeStop"), 0);
  ex.cancel_error.reset();
  step();
  EXPECT_FALSE(state().stop_algo_id);
  EXPECT_FALSE(state().stop_px);
  step();
  EXPECT_EQ(ex.count("cancelListed"), 4);
  EXPECT_TRUE(ex.own.empty());
}

// A flat position's stop that is no longer listed is gone, whatever its cancel says: refused for no position, or
// not found, with nothing of the strategy's listed after it. Nothing is sent for a stop the listing does not show.
TEST_F(LiveStep, AFlatPositionsStopGoneFromTheListingIsLetGo) {
  for (const auto& [name, error] : std::vector<std::pair<std::string, std::optional<bh::BinanceError>>>{
           {"not listed", std::nullopt},
           {"no position", bh::BinanceError::rejected(0, "no open position on that side to protect")},
           {"not found", refused(-2013)}}) {
    SCOPED_TRACE(name);
    ex = ScriptedExchange{};
    edit([](LiveState& s) { s.stop_algo_id = 7; s.stop_px = 61000; });
    if (error) ex.own.push_back({.order = "7", .id = 7, .trigger = 61000, .closes_position = true});
    ex.cancel_error = error;
    ex.cancel_takes_order = true;
    step();
    EXPECT_FALSE(state().stop_algo_id);
    EXPECT_EQ(ex.count("cancelListed"), error ? 1 : 0);
    EXPECT_EQ(ex.count("cancelStop"), 0);
    for (const auto& key : note_keys()) EXPECT_NE(key, "liveStaleStopCancelFailed");
  }
}

TEST_F(LiveStep, AnOrderWhoseNumberCannotBeStoredIsNotSentAndTheFailureIsNotedOnce) {
  open_cycle(1, 0.01, 61000);
  auto& store = *app().state<store::StoreManager>();
  ASSERT_TRUE(store.run([](store::Connection& c) { return c.exec("ALTER TABLE meta RENAME TO meta_away"); }));
  step();
  clock.advance(4000);
  step();
  EXPECT_EQ(ex.count("market"), 0);
  std::vector<std::string> keys;
  for (const auto& n : strategies().notes())
    if (n.bot_id == kId) keys.push_back(n.key);
  EXPECT_EQ(keys, std::vector<std::string>{"storeWriteFailed"});
  EXPECT_EQ(state().order_n, 0u);
  EXPECT_FALSE(state().pending_check);

  // Written again: the next step sends it.
  ASSERT_TRUE(store.run([](store::Connection& c) { return c.exec("ALTER TABLE meta_away RENAME TO meta"); }));
  clock.advance(4000);
  step();
  EXPECT_EQ(ex.count("market"), 1);
  EXPECT_EQ(state().order_n, 1u);
  EXPECT_NE(meta(kLiveStateKey).find("\"orderN\":1"), std::string::npos);
}

TEST_F(LiveStep, ARemovedStrategyIsFlattenedWithAFillThenDisabled) {
  edit([](LiveState& s) { s.synced_qty = 0.01; s.symbol = "BTCUSDT"; });
  ex.position = 0.01;
  strategies().remove_bot(kId);
  step();
  EXPECT_EQ(ex.position, 0.0);
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "close");
  EXPECT_EQ(rows[0].qty, -0.01);
  EXPECT_FALSE(state().enabled);
}

TEST_F(LiveStep, BelowTheMinimumClosesTheCycleWhenFlat) {
  open_cycle(1, 0.0005, std::nullopt);
  step();
  EXPECT_EQ(note_keys(), std::vector<std::string>{"liveQtyBelowMinimum"});
  EXPECT_EQ(run_state(), RunState::Stopped);
  EXPECT_EQ(state().closed_seq, 1u);
  EXPECT_EQ(ex.count("market"), 0);
}

TEST_F(LiveStep, StepAllNotesALockedVaultOnceAndPersistsOnce) {
  step_all(app(), ex);  // no key in the vault
  step_all(app(), ex);
  EXPECT_EQ(note_keys(), std::vector<std::string>{"liveVaultLocked"});
  EXPECT_EQ(state().blind_since, kNow);
  EXPECT_TRUE(ex.calls.empty());
  EXPECT_NE(meta(kLiveStateKey).find("\"blindSince\""), std::string::npos);
}

TEST_F(LiveStep, StepAllWithNothingEngagedReadsNothing) {
  // Nothing engaged: nothing is read or stepped.
  edit([](LiveState& s) { s.enabled = false; });
  step_all(app(), ex);
  EXPECT_TRUE(ex.calls.empty());
  EXPECT_EQ(meta(kLiveStateKey), "<none>");
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
