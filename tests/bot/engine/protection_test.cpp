// The reconciliation's care of a held live position's protective orders, one table over the ways the application
// knows its own orders: after every case at least one stop rests for every open position.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "bot/engine/account_world.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/live_exits.hpp"
#include "bot/engine/live_manage.hpp"
#include "bot/engine/live_open.hpp"
#include "bot/engine/protection_worlds.hpp"
#include "bot/engine/reconcile.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/own_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/stop_fate.hpp"
#include "platform/clock.hpp"
#include "store/positions.hpp"
#include "store/trades.hpp"

namespace velmora::bot::engine::reconcile {
namespace {

namespace bh = exchange::providers::binance_http;
using fakes::FakeBinance;
using fakes::FakeReply;

using testing::ProtectionWorld;

// The signal every world's position opens from: entry 100, stop 95, take-profit 110 in the long's terms.
signal::Signal protected_plan(const ProtectionWorld& w) {
  signal::Signal plan;
  plan.id = "s1";
  plan.symbol = "BTCUSDT";
  plan.direction = w.is_long() ? Direction::Long : Direction::Short;
  plan.entry = 100;
  plan.sl = w.at(95);
  plan.tp = {w.at(110)};
  return plan;
}

class BinanceProtection final : public ProtectionWorld, public testing::EngineAccountWorld {
 public:
  BinanceProtection() { exchange::own_orders::load_at_setup(e.w.app); }
  // The fake outlives the world: no lagging read is left to the next one.
  ~BinanceProtection() override { binance.account().lag_position_reads("BTCUSDT", 0); }
  void TestBody() override {}
  using testing::EngineAccountWorld::binance;
  using testing::EngineAccountWorld::bots;
  using testing::EngineAccountWorld::e;
  using testing::EngineAccountWorld::ex;
  using testing::EngineAccountWorld::key;
  using testing::EngineAccountWorld::own_entry;
  using testing::EngineAccountWorld::ring;
  using testing::EngineAccountWorld::run_live_futures;
  using testing::EngineAccountWorld::trades;
  std::string venue() const override { return "binance"; }
  fakes::EngineWorld& engine() override { return e; }
  OpenPosition open() override {
    run_live_futures();
    own_entry("vqs1", 1, is_long());
    OpenPosition p = testing::protected_position("binance", *this);
    p.stop_algo_id = place(95, false);
    p.tp_algo_id = place(110, true);
    return p;
  }
  // Close-position, else reduce-only for the position's size where Binance takes one close-position order of a
  // direction only.
  // A close-position order beside one of the application's own at the trigger answers that one: the second goes sized.
  std::optional<std::int64_t> place(double trigger, bool take_profit) override {
    const auto before = binance.account().resting();
    auto id = exchange::orders::place_protective(ex(), key(), "BTCUSDT", at(trigger), is_long(), take_profit);
    const auto rested = [&](std::int64_t i) { return std::ranges::any_of(before, [&](const auto& a) { return a.id == i; }); };
    if ((!id && exchange::orders::close_position_exists(id.error())) || (id && rested(*id)))
      id = exchange::orders::place_sized_protective(ex(), key(), "BTCUSDT", at(trigger), is_long(), take_profit, 1);
    if (!id) return std::nullopt;
    return *id;
  }
  void user_stop(double trigger) override {
    // Sent straight, as another program with the same key would: the application's registries never see it.
    const auto send = [&](const std::string& q) {
      return bh::signed_request(ex().client(), "POST", "/fapi/v1/algoOrder", q, key());
    };
    if (send(exchange::live_orders::protective_query("BTCUSDT", is_long(), false, at(trigger), bh::now_ms()))) return;
    ASSERT_TRUE(
        send(exchange::live_orders::sized_protective_query("BTCUSDT", is_long(), false, at(trigger), 1, bh::now_ms())));
  }
  bool user_limit_order() override {
    binance.account().rest_limit_order("BTCUSDT", is_long() ? "BUY" : "SELL", 1, at(50));
    return true;
  }
  std::size_t user_limit_orders() override {
    return static_cast<std::size_t>(std::ranges::count_if(binance.account().orders(), [](const auto& o) {
      return o.status == "NEW" && o.limit_price > 0;
    }));
  }
  void lose_next_placement_reply() override {
    binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", FakeReply{.drop = true});
  }
  void refuse_next_placements(int n) override {
    binance.account().refuse_next("POST", "/fapi/v1/algoOrder",
                                  fakes::FakeFuturesAccount::refusal(-2021, "Order would immediately trigger."), n);
  }
  void refuse_next_cancels(int n) override {
    binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-1000, "busy"),
                                  n);
  }
  void cancel_by_hand(std::int64_t id) override {
    ASSERT_TRUE(exchange::orders::cancel_protective(ex(), key(), "BTCUSDT", id));
  }
  void set_price(double price) override { move_price(at(price)); }
  void fire_stop() override { move_price(at(94)); }
  void close_by_hand() override { own_entry("by-hand", 1, !is_long()); }
  void lag_position_reads(int reads) override { binance.account().lag_position_reads("BTCUSDT", reads); }
  void fail_status_reads(int n, bool rate_limited) override {
    binance.account().refuse_next("GET", "/fapi/v1/algoOrder",
                                  rate_limited ? FakeReply{429, R"({"code":-1003,"msg":"Too many requests."})"}
                                               : FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"},
                                  n);
  }
  // The client's own back-off after a 429 over.
  void rate_limit_passed() override { bh::reset_state(); }
  std::vector<double> resting(bool take_profit) override {
    std::vector<double> out;
    for (const auto& a : binance.account().resting())
      if ((a.type == "TAKE_PROFIT_MARKET") == take_profit) out.push_back(at(a.trigger));
    std::ranges::sort(out);
    return out;
  }
  std::size_t placements() override {
    return binance.requests(FakeBinance::kFutures, "POST", "/fapi/v1/algoOrder").size();
  }
  bool holds_position() override {
    const auto account = exchange::orders::account_snapshot(ex(), key());
    return account && std::ranges::any_of(account->positions, [](const auto& r) { return r.position_amt != 0.0; });
  }
  bool own_for_fills(std::int64_t id) override {
    return std::ranges::any_of(ex().own_orders().snapshot(), [&](const exchange::OwnOrder& o) {
      return o.kind == exchange::OwnOrderKind::Algo && o.id == id;
    });
  }
  void restart() override { testing::restart_exchange_manager(e.w.app, e.w.clock); }
  void restart_forgetting() override { testing::restart_exchange_manager(e.w.app, e.w.clock, false); }
};

struct Venue {
  std::string name;
  std::function<std::unique_ptr<ProtectionWorld>()> make;
  bool short_side = false;
};
void PrintTo(const Venue& v, std::ostream* os) { *os << v.name; }

// Each venue with a long, then with the short mirrored about the entry.
std::vector<Venue> venues() {
  std::vector<Venue> out{Venue{"Binance", [] { return std::make_unique<BinanceProtection>(); }},
                         Venue{"Bitget", testing::bitget_protection}, Venue{"Gate", testing::gate_protection},
                         Venue{"BingX", [] { return testing::bingx_protection(); }},
                         Venue{"BingXSized", [] { return testing::bingx_protection(true); }},
                         Venue{"WooX", testing::woo_protection}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

class Protection : public ::testing::TestWithParam<Venue> {
 protected:
  void SetUp() override {
    world_ = GetParam().make();
    world_->short_side = GetParam().short_side;
  }
  void TearDown() override {
    // Whatever the case did, an open position rests with a stop.
    if (!live_book().empty() && world_->holds_position()) {
      EXPECT_FALSE(world_->resting(false).empty());
    }
  }

  ProtectionWorld& v() { return *world_; }
  lib::App& app() { return v().engine().w.app; }
  BotManager& bots() { return v().engine().w.bots(); }
  std::vector<store::TradeRecord> trades() {
    auto t = store::trades::list(v().engine().w.store(), 100);
    return t ? *t : std::vector<store::TradeRecord>{};
  }
  std::vector<OpenPosition> live_book() {
    std::vector<OpenPosition> out;
    for (auto& p : bots().positions())
      if (p.live) out.push_back(p);
    return out;
  }
  std::vector<std::string> ring() {
    std::vector<std::string> out;
    for (const auto& r : bots().recent_skips()) out.push_back(r.reason);
    return out;
  }
  // The position opened, booked and stored.
  OpenPosition book(std::function<void(OpenPosition&)> change = {}) {
    OpenPosition p = v().open();
    if (change) change(p);
    book::add_position(app(), p);
    return p;
  }
  void pass() { reconcile_account(app(), v().venue(), live_book()); }
  OpenPosition held() {
    const auto book = live_book();
    EXPECT_EQ(book.size(), 1u);
    return book.empty() ? OpenPosition{} : book.front();
  }
  // The stored row, as a restart reads it.
  OpenPosition stored() {
    auto rows = store::positions::load_positions(v().engine().w.store());
    EXPECT_TRUE(rows && rows->size() == 1 && rows->front().position);
    return rows && rows->size() == 1 && rows->front().position ? *rows->front().position : OpenPosition{};
  }

  // The book's stop fires, after `before` if given: the pass places nothing and records the stop's close.
  void stop_fired(const std::function<void()>& before = {}) {
    book();
    if (before) before();
    const std::size_t placed = v().placements();
    v().fire_stop();
    pass();
    EXPECT_EQ(v().placements(), placed);
    EXPECT_TRUE(live_book().empty());
    ASSERT_EQ(trades().size(), 1u);
    EXPECT_EQ(trades()[0].exit_reason, "sl");
  }

  // A take-profit rests whose placement reply never came back; the next pass adopts it.
  void take_profit_reply_lost(bool restart) {
    book([&](OpenPosition& p) {
      v().cancel_by_hand(*p.tp_algo_id);
      p.tp_algo_id.reset();
      // The placement finds its order by itself; the book is not told.
      v().lose_next_placement_reply();
      EXPECT_TRUE(v().place(110, true));
    });
    ASSERT_EQ(v().resting(true), std::vector<double>{110});
    if (restart) v().restart();
    pass();
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    ASSERT_TRUE(held().tp_algo_id);
    EXPECT_EQ(stored().tp_algo_id, held().tp_algo_id);
    EXPECT_TRUE(v().own_for_fills(*held().tp_algo_id));
    EXPECT_EQ(v().resting(false), std::vector<double>{95});
  }

  // The position at breakeven and its stop cancelled by hand: a stop at the entry takes its place, alone.
  void stop_gone_at_breakeven(bool restart) {
    const OpenPosition p = book([](OpenPosition& p) {
      p.breakeven_armed = true;
      p.stop_at_breakeven = true;
    });
    v().set_price(104);
    v().cancel_by_hand(*p.stop_algo_id);
    if (restart) v().restart();
    pass();
    EXPECT_EQ(v().resting(false), std::vector<double>{100});
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    EXPECT_TRUE(held().stop_algo_id && held().stop_algo_id != p.stop_algo_id);
    EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
  }

  // The same size opened again at market, through the application.
  void reopen() {
    auto& ex = *app().state<exchange::ExchangeManager>();
    ASSERT_TRUE(exchange::orders::market_order(ex, *v().engine().w.vault().credential(v().venue()), "BTCUSDT",
                                               v().is_long(), 1, "vqs2"));
  }

  // The book's stop fired and the position was opened again (the user's own trade, a read side not caught up): its
  // status says fired while a position is held, so it did not close this one, and one pass puts a stop back.
  void fired_while_held() {
    const OpenPosition p = book();
    v().fire_stop();
    ASSERT_FALSE(v().holds_position());
    v().set_price(100);
    reopen();
    ASSERT_TRUE(v().holds_position());
    pass();
    EXPECT_EQ(v().resting(false), std::vector<double>{95});
    ASSERT_TRUE(held().stop_algo_id);
    EXPECT_NE(held().stop_algo_id, p.stop_algo_id);
    EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
    EXPECT_TRUE(trades().empty());
    EXPECT_FALSE(held().unprotected);
  }

  // The book's stop gone and the position closed by hand, while the position reads lag the close: the stop placed
  // again is refused for want of a position, or placed on the flat symbol. Never the last resort: the trade is
  // recorded as the exchange's close. `undecided`: the venue's refusal says no position while the read after it
  // still shows one, so that pass records nothing.
  void closed_by_hand_while_reads_lag(int lagging_reads, bool undecided) {
    const OpenPosition p = book();
    v().cancel_by_hand(*p.stop_algo_id);
    v().close_by_hand();
    v().lag_position_reads(lagging_reads);
    const std::size_t placed = v().placements();
    pass();
    if (undecided) {
      EXPECT_GT(v().placements(), placed);
      EXPECT_EQ(live_book().size(), 1u);
      EXPECT_TRUE(trades().empty());
      EXPECT_FALSE(held().unprotected);
      pass();
    } else if (!live_book().empty()) {
      pass();
    }
    EXPECT_FALSE(v().holds_position());
    EXPECT_TRUE(live_book().empty());
    const auto t = trades();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].exit_reason, "exchangeClosed");
    for (const std::string& r : ring()) EXPECT_NE(r, "liveUnprotected");
  }

  std::unique_ptr<ProtectionWorld> world_;
};

TEST_P(Protection, AnExtraOwnStopIsCancelledAndTheBooksKept) {
  const OpenPosition p = book();
  ASSERT_TRUE(v().place(97, false));
  pass();
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
  EXPECT_EQ(v().resting(true), std::vector<double>{110});
}

TEST_P(Protection, AUsersStopIsKept) {
  book();
  v().user_stop(90);
  pass();
  EXPECT_EQ(v().resting(false), (std::vector<double>{90, 95}));
}

TEST_P(Protection, ATakeProfitWhoseReplyWasLostIsAdopted) { take_profit_reply_lost(false); }
TEST_P(Protection, ATakeProfitWhoseReplyWasLostIsAdoptedAfterARestart) { take_profit_reply_lost(true); }

TEST_P(Protection, ARefusedCancelIsNotedOnce) {
  book();
  ASSERT_TRUE(v().place(97, false));
  v().refuse_next_cancels(4);
  pass();
  pass();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
  EXPECT_FALSE(v().resting(false).empty());
}

TEST_P(Protection, TheBooksStopGoneAFittingOwnStopIsAdopted) {
  const OpenPosition p = book();
  const auto spare = v().place(95, false);
  ASSERT_TRUE(spare);
  v().cancel_by_hand(*p.stop_algo_id);
  const std::size_t placed = v().placements();
  pass();
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_EQ(held().stop_algo_id, spare);
  EXPECT_EQ(stored().stop_algo_id, spare);
  EXPECT_EQ(v().placements(), placed);
}

TEST_P(Protection, TheBooksStopGoneAStopAtAnotherLevelIsReplacedByACorrectOne) {
  const OpenPosition p = book();
  ASSERT_TRUE(v().place(97, false));
  v().cancel_by_hand(*p.stop_algo_id);
  pass();
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_NE(held().stop_algo_id, p.stop_algo_id);
  EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
}

TEST_P(Protection, WithNoStopLeftOneIsPlacedAtBreakevenAndWithoutASecondTakeProfit) { stop_gone_at_breakeven(false); }
TEST_P(Protection, WithNoStopLeftAfterARestartOneIsPlacedAtBreakeven) { stop_gone_at_breakeven(true); }

TEST_P(Protection, WithNoStopLeftAndItsPlacementRefusedThePositionIsFlattenedAndItsTradeRecorded) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  const bool users_order = v().user_limit_order();
  v().refuse_next_placements(5);
  pass();
  EXPECT_TRUE(live_book().empty());
  EXPECT_FALSE(v().holds_position());
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "unprotected");
  // Only the application's own orders go with the position.
  if (users_order) {
    EXPECT_EQ(v().user_limit_orders(), 1u);
  }
  EXPECT_TRUE(v().resting(true).empty());
}

// The user took the position's protection over: the book's stop cancelled, a stop of their own at another level.
// Theirs stays and the position is never closed at market: the book's level gets a stop Binance takes beside a
// close-position one (sized), or, where no stop can be placed at all, the failure is noted once.
TEST_P(Protection, AUsersReplacementStopIsKeptAndThePositionNeverClosed) {
  for (const bool placements_refused : {false, true}) {
    SCOPED_TRACE(placements_refused ? "placements refused" : "placements taken");
    if (placements_refused) {
      world_.reset();  // the first world's goes before the next is made
      SetUp();
    }
    const OpenPosition p = book();
    v().cancel_by_hand(*p.stop_algo_id);
    v().user_stop(92);
    if (placements_refused) v().refuse_next_placements(8);
    pass();
    pass();
    EXPECT_TRUE(v().holds_position());
    EXPECT_TRUE(trades().empty());
    EXPECT_FALSE(held().unprotected);
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    if (placements_refused) {
      EXPECT_EQ(v().resting(false), std::vector<double>{92});
      EXPECT_EQ(ring(), std::vector<std::string>{"liveProtectiveStopFailed"});
    } else {
      EXPECT_EQ(v().resting(false), (std::vector<double>{92, 95}));
      EXPECT_TRUE(held().stop_algo_id && held().stop_algo_id != p.stop_algo_id);
      EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
      EXPECT_TRUE(ring().empty());
    }
  }
}

// The re-placement rests but its reply is lost: the listing recognises it by its stored request, in the same pass.
TEST_P(Protection, AReplacementStopWhoseReplyWasLostIsAdopted) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  v().lose_next_placement_reply();
  pass();
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  ASSERT_TRUE(held().stop_algo_id);
  EXPECT_NE(held().stop_algo_id, p.stop_algo_id);
  EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
  const std::size_t placed = v().placements();
  pass();
  EXPECT_EQ(v().placements(), placed);
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
}

// A level off the tick is placed on the tick it rounds to, and an own stop within half a tick of that tick is the
// position's. The level lies 0.4 of a tick short of its tick, the own stops on the far side of the tick from it.
TEST_P(Protection, AnOwnStopAtTheTickRoundedLevelIsAdopted) {
  struct Case {
    const char* name;
    std::optional<double> own_ticks;  // the own stop resting, in ticks past the rounded level
    bool adopted;
  };
  const Case cases[] = {{"no own stop", std::nullopt, false},
                        {"a third of a tick past", 1.0 / 3, true},
                        {"past half a tick", 0.6, false}};
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      world_.reset();
      SetUp();
    }
    exchange::ExchangeManager& ex = *app().state<exchange::ExchangeManager>();
    const auto rules =
        exchange::orders::symbol_rules(ex, *v().engine().w.vault().credential(v().venue()), "BTCUSDT");
    ASSERT_TRUE(rules && rules->tick_size > 0);
    const double tick = rules->tick_size;
    const OpenPosition p = book([&](OpenPosition& p) { p.sl = v().at(95 - 0.4 * tick); });
    std::optional<std::int64_t> own;
    if (c.own_ticks) {
      own = v().place(95 + *c.own_ticks * tick, false);
      ASSERT_TRUE(own);
    }
    v().cancel_by_hand(*p.stop_algo_id);
    const std::size_t placed = v().placements();
    pass();
    const auto resting = v().resting(false);
    ASSERT_EQ(resting.size(), 1u);
    if (c.adopted) {
      EXPECT_EQ(v().placements(), placed);
      EXPECT_NEAR(resting[0], 95 + *c.own_ticks * tick, 1e-7);  // as the venue writes it, to 8 decimals
      EXPECT_EQ(held().stop_algo_id, own);
    } else {
      EXPECT_NEAR(resting[0], 95, 1e-9);
      EXPECT_NE(held().stop_algo_id, own);
    }
  }
}

// The registries past their limits (kept too long, a busy list), or with nothing of the book's left: the orders
// the book names are still its own, and nothing is placed beside them.
TEST_P(Protection, TheBooksOrdersStayOwnPastTheRegistriesLimits) {
  for (const bool forgotten : {false, true}) {
    SCOPED_TRACE(forgotten ? "registries empty" : "registries past their limits");
    // BingX lists no client ids: there the stored request is what names the order, and it stays while named.
    if (forgotten && v().venue() == "bingx") continue;
    if (forgotten) {
      world_.reset();
      SetUp();
    }
    const OpenPosition p = book();
    if (forgotten) {
      v().restart_forgetting();
    } else {
      exchange::ExchangeManager& m = *v().engine().w.app.state<exchange::ExchangeManager>();
      m.own_orders().set_keep_ms(1);
      m.protective_requests().set_limits({.keep_ms = 1, .unanswered_grace_ms = 0, .unnamed_kept = 0});
      // A later order's record prunes the registry by its limit.
      m.own_orders().record(exchange::OwnOrderKind::Order, "ETHUSDT", 1, bh::now_ms() + 60'000);
      if (v().venue() == "binance") {
        ASSERT_FALSE(v().own_for_fills(*p.stop_algo_id));
      }
    }
    const std::size_t placed = v().placements();
    pass();
    pass();
    EXPECT_EQ(v().placements(), placed);
    EXPECT_EQ(v().resting(false), std::vector<double>{95});
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
    EXPECT_EQ(held().tp_algo_id, p.tp_algo_id);
  }
}

TEST_P(Protection, TheBooksStopFiredNothingIsPlaced) { stop_fired(); }

TEST_P(Protection, TheBooksStopReadFiredWhileAPositionIsHeldIsPutBack) { fired_while_held(); }

// The pass's account read and the tidy's lag the close; the venue's own position read before its placement does not.
TEST_P(Protection, ClosedByHandWhileReadsLagIsTheExchangesClose) { closed_by_hand_while_reads_lag(2, false); }

TEST_P(Protection, TwoStopsAtTheBooksTriggerBecomeOne) {
  const OpenPosition p = book();
  ASSERT_TRUE(v().place(95, false));
  pass();
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  if (v().venue() == "binance") {
    EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
  }
}

TEST_P(Protection, AStopMoveInProgressIsNotRaced) {
  const OpenPosition p = book();
  ASSERT_TRUE(v().place(98, false));  // the move's new stop, placed; the book still names the old one
  ASSERT_TRUE(close_claim::claim(bots(), p.signal_id, p.bot_kind));
  pass();
  EXPECT_EQ(v().resting(false), (std::vector<double>{95, 98}));
  close_claim::release(bots(), p.signal_id, p.bot_kind);
}

TEST_P(Protection, AnExtraOwnStopIsStillKnownAfterARestart) {
  const OpenPosition p = book();
  ASSERT_TRUE(v().place(97, false));
  v().restart();
  pass();
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
}

// Binance read as some reports read it: one close-position order of a direction, whatever its type. The entry's
// take-profit, refused beside the close-position stop, rests reduce-only for the size filled, and the next pass
// finds nothing to change.
TEST(BinanceWiderReading, TheEntrysTakeProfitRestsSizedBesideTheStop) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    w.binance.account().close_position_rule(true);
    w.run_live_futures();
    w.own_entry("vqs1", 1, w.is_long());
    const signal::Signal plan = protected_plan(w);
    const auto protection = live::place_protection(TakeProfitTarget{}, w.ex(), w.bots(), w.key(), plan,
                                                   exchange::MarketFill{0, 100, 1}, 100, 0.1);
    ASSERT_TRUE(protection);
    ASSERT_TRUE(protection->stop_algo_id && protection->tp_algo_id);
    const auto resting = w.binance.account().resting();
    ASSERT_EQ(resting.size(), 2u);
    for (const auto& a : resting) {
      const bool take = a.type == "TAKE_PROFIT_MARKET";
      EXPECT_EQ(a.id, take ? *protection->tp_algo_id : *protection->stop_algo_id);
      EXPECT_EQ(a.close_position, !take);
      if (take) {
        EXPECT_EQ(a.qty, 1);
      }
    }
    EXPECT_TRUE(w.ring().empty());

    OpenPosition p = testing::protected_position("binance", w);
    p.stop_algo_id = protection->stop_algo_id;
    p.tp_algo_id = protection->tp_algo_id;
    book::add_position(w.e.w.app, p);
    const std::size_t placed = w.placements();
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), placed);
    EXPECT_EQ(w.binance.account().resting().size(), 2u);
  }
}

// A re-placement whose reply was lost and that never shows in the listing, even after the read side's waits, was not
// placed: no other form is tried and nothing closed in that pass, and the next pass sends it again.
TEST(BinanceUnknownOutcome, ANeverListedPlacementIsSentAgain) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    OpenPosition p = w.open();
    book::add_position(w.e.w.app, p);
    w.cancel_by_hand(*p.stop_algo_id);
    w.binance.account().refuse_next("POST", "/fapi/v1/algoOrder", FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"});
    const std::size_t placed = w.placements();
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), placed + 1);
    EXPECT_TRUE(w.holds_position());
    ASSERT_EQ(w.bots().positions().size(), 1u);
    EXPECT_EQ(w.bots().positions().front().stop_algo_id, p.stop_algo_id);
    EXPECT_FALSE(w.bots().positions().front().unprotected);
    EXPECT_TRUE(w.resting(false).empty());
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), placed + 2);
    EXPECT_EQ(w.resting(false), std::vector<double>{95});
    EXPECT_TRUE(w.trades().empty());
  }
}

// Lost three times in a row as things stand, the placement is held back until something changes; a stop of the
// user's resting, nothing is closed, and once it moves the stop is sent again. With no stop of anyone's, only a
// pass after the third runs the last resort.
TEST(BinanceUnknownOutcome, ThreeLostPlacementsInARowAreHeldBackUntilSomethingChanges) {
  for (const bool short_side : {false, true}) {
    const bool users_stop = !short_side;
    SCOPED_TRACE(short_side ? "short, no stop resting" : "long, the user's stop resting");
    BinanceProtection w;
    w.short_side = short_side;
    OpenPosition p = w.open();
    book::add_position(w.e.w.app, p);
    w.cancel_by_hand(*p.stop_algo_id);
    if (users_stop) w.user_stop(92);
    w.binance.account().refuse_next("POST", "/fapi/v1/algoOrder",
                                    FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"}, 3);
    const auto pass = [&] { reconcile_account(w.e.w.app, "binance", w.bots().positions()); };
    const std::size_t placed = w.placements();
    for (std::size_t i = 1; i <= 3; ++i) {
      pass();
      EXPECT_EQ(w.placements(), placed + i);
      EXPECT_TRUE(w.holds_position());
      EXPECT_TRUE(w.trades().empty());
    }
    pass();
    EXPECT_EQ(w.placements(), placed + 3);
    if (users_stop) {
      EXPECT_TRUE(w.holds_position());
      EXPECT_EQ(w.ring(), std::vector<std::string>{"liveProtectiveStopFailed"});
      w.user_stop(91);
      const std::size_t before = w.placements();
      pass();
      EXPECT_EQ(w.placements(), before + 1);
      EXPECT_EQ(w.resting(false), (std::vector<double>{91, 92, 95}));
      EXPECT_TRUE(w.trades().empty());
    } else {
      EXPECT_FALSE(w.holds_position());
      ASSERT_EQ(w.trades().size(), 1u);
      EXPECT_EQ(w.trades()[0].exit_reason, "unprotected");
    }
  }
}

// The same unknown outcome with the listing after it failing: nothing is decided in that pass, nothing closed or
// cancelled; the next pass places the stop.
TEST(BinanceUnknownOutcome, AFailedListingLeavesItToTheNextPass) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    OpenPosition p = w.open();
    book::add_position(w.e.w.app, p);
    w.cancel_by_hand(*p.stop_algo_id);
    w.binance.account().refuse_next("POST", "/fapi/v1/algoOrder", FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"});
    // The pass's first two listings are answered, the one after the placement is not.
    for (const bool drop : {false, false, true})
      w.binance.account().fault_after_apply("GET", "/fapi/v1/openAlgoOrders", FakeReply{.drop = drop});
    const std::size_t placed = w.placements();
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), placed + 1);
    EXPECT_TRUE(w.holds_position());
    ASSERT_EQ(w.bots().positions().size(), 1u);
    EXPECT_EQ(w.bots().positions().front().stop_algo_id, p.stop_algo_id);
    EXPECT_FALSE(w.bots().positions().front().unprotected);
    EXPECT_EQ(w.resting(true), std::vector<double>{110});
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.resting(false), std::vector<double>{95});
    EXPECT_TRUE(w.holds_position());
  }
}

// The stop's reply lost at the open and the listing that looks for it unreadable: the position is booked under the
// request's key, nothing closed or cancelled, nothing sent again; the next pass adopts the order resting.
TEST(BinanceUnknownOutcome, AStopUnconfirmedAtTheOpenIsAdoptedByTheNextPass) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    w.run_live_futures();
    w.own_entry("vqs1", 1, w.is_long());
    const signal::Signal plan = protected_plan(w);
    w.binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", FakeReply{.drop = true});
    w.binance.script(FakeBinance::kFutures, "GET", "/fapi/v1/openAlgoOrders", {{503, "{}"}});
    const auto protection = live::place_protection(TakeProfitTarget{}, w.ex(), w.bots(), w.key(), plan,
                                                   exchange::MarketFill{0, 100, 1}, 100, 0.1);
    w.binance.clear_script(FakeBinance::kFutures, "GET", "/fapi/v1/openAlgoOrders");
    ASSERT_TRUE(protection) << protection.error();
    ASSERT_TRUE(protection->stop_algo_id);
    EXPECT_TRUE(w.holds_position());
    EXPECT_EQ(w.resting(false), std::vector<double>{95});
    EXPECT_EQ(w.resting(true), std::vector<double>{110});
    EXPECT_EQ(w.placements(), 2u);  // the stop once, the take-profit
    EXPECT_EQ(w.binance.requests(FakeBinance::kFutures, "DELETE", "/fapi/v1/algoOpenOrders").size(), 0u);
    const auto algos = w.binance.account().resting();
    const auto stop = std::ranges::find(algos, std::string("STOP_MARKET"), &fakes::FakeFuturesAccount::Algo::type);
    ASSERT_NE(stop, algos.end());
    EXPECT_NE(*protection->stop_algo_id, stop->id);  // the request's key

    OpenPosition p = testing::protected_position("binance", w);
    p.stop_algo_id = protection->stop_algo_id;
    p.tp_algo_id = protection->tp_algo_id;
    book::add_position(w.e.w.app, p);
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), 2u);
    ASSERT_EQ(w.bots().positions().size(), 1u);
    EXPECT_EQ(w.bots().positions().front().stop_algo_id, stop->id);
    EXPECT_EQ(w.resting(false), std::vector<double>{95});
  }
}

// A stop placement refused while the user's stop protects is not sent on every pass: only once its level, the
// size held or the orders listed have changed.
TEST_P(Protection, ARefusedStopIsSentAgainOnlyWhenSomethingChanged) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  v().user_stop(92);
  v().refuse_next_placements(1);
  pass();
  const std::size_t placed = v().placements();
  EXPECT_GT(placed, 0u);
  pass();
  pass();
  EXPECT_EQ(v().placements(), placed);
  v().user_stop(91);
  v().refuse_next_placements(1);
  pass();
  EXPECT_GT(v().placements(), placed);
  EXPECT_TRUE(v().holds_position());
  EXPECT_EQ(ring(), std::vector<std::string>{"liveProtectiveStopFailed"});
}

// At breakeven the re-placement goes sized; its reply is lost and the read side shows it only after the waits: not
// placed as far as that pass knows, and nothing closed. The next pass finds it resting and adopts it.
TEST(BinanceUnknownOutcome, AStopListedOnlyAfterTheWaitsIsAdoptedByTheNextPass) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    OpenPosition p = w.open();
    p.breakeven_armed = true;
    p.stop_at_breakeven = true;
    book::add_position(w.e.w.app, p);
    w.set_price(104);
    w.cancel_by_hand(*p.stop_algo_id);
    w.binance.account().unlisted_next_algo(static_cast<int>(exchange::orders::kReadSideWaits.size()) + 1);
    w.lose_next_placement_reply();
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_TRUE(w.holds_position());
    ASSERT_EQ(w.bots().positions().size(), 1u);
    EXPECT_FALSE(w.bots().positions().front().unprotected);
    ASSERT_EQ(w.resting(false), std::vector<double>{100});
    const std::size_t placed = w.placements();
    reconcile_account(w.e.w.app, "binance", w.bots().positions());
    EXPECT_EQ(w.placements(), placed);
    const auto algos = w.binance.account().resting();
    const auto stop = std::ranges::find(algos, std::string("STOP_MARKET"), &fakes::FakeFuturesAccount::Algo::type);
    ASSERT_NE(stop, algos.end());
    EXPECT_EQ(w.bots().positions().front().stop_algo_id, stop->id);
    EXPECT_TRUE(w.trades().empty());
  }
}

// The position grew (a late fill): its reduce-only stop is placed again for what is held, the old one cancelled,
// the close-position take-profit left as it is.
TEST(BinanceSizedOrders, ASizedStopFollowsTheHeldSize) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    w.run_live_futures();
    w.own_entry("vqs1", 1, w.is_long());
    ASSERT_TRUE(exchange::orders::place_protective(w.ex(), w.key(), "BTCUSDT", w.at(110), w.is_long(), true));
    const auto old_stop =
        exchange::orders::place_sized_protective(w.ex(), w.key(), "BTCUSDT", w.at(95), w.is_long(), false, 1);
    ASSERT_TRUE(old_stop);
    w.own_entry("vqs2", 1, w.is_long());
    const auto replaced = exchange::orders::fit_protectives(w.ex(), w.key(), "BTCUSDT");
    ASSERT_TRUE(replaced);
    const auto resting = w.binance.account().resting();
    ASSERT_EQ(resting.size(), 2u);
    for (const auto& a : resting) {
      if (a.type == "TAKE_PROFIT_MARKET") {
        EXPECT_TRUE(a.close_position);
        continue;
      }
      EXPECT_NE(a.id, *old_stop);
      EXPECT_EQ(*replaced, (std::vector<exchange::ProtectiveReplacement>{{*old_stop, a.id}}));
      EXPECT_FALSE(a.close_position);
      EXPECT_EQ(a.qty, 2);
      EXPECT_EQ(a.trigger, w.at(95));
    }
  }
}

// The entry filled later on a symbol a live strategy trades, where the tidy keeps off: the position's sized stop
// and take-profit are placed again for what is held, and the book names the new ones, so the stop firing closes
// the trade as its stop.
TEST(BinanceSizedOrders, TheBookNamesTheOrdersFittedToALateFill) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    BinanceProtection w;
    w.short_side = short_side;
    lib::App& app = w.e.w.app;
    w.run_live_futures();
    w.binance.account().plan_fills({0.5});
    w.own_entry("vqs1", 2, w.is_long());
    OpenPosition p = testing::protected_position("binance", w);
    const auto sized = [&](double trigger, bool take_profit) {
      const auto id =
          exchange::orders::place_sized_protective(w.ex(), w.key(), "BTCUSDT", w.at(trigger), w.is_long(), take_profit, 1);
      return id ? std::optional(*id) : std::nullopt;
    };
    p.stop_algo_id = sized(95, false);
    p.tp_algo_id = sized(110, true);
    ASSERT_TRUE(p.stop_algo_id && p.tp_algo_id);
    book::add_position(app, p);
    app.try_manage(std::make_shared<strategy::StrategyManager>());
    app.try_manage(std::make_shared<strategy_live::StrategyLiveManager>());
    strategy::StrategyBot trading;
    trading.id = "sb_btc";
    trading.config.symbol = "BTCUSDT";
    app.state<strategy::StrategyManager>()->upsert_bot(trading);
    strategy_live::LiveState on;
    on.enabled = true;
    app.state<strategy_live::StrategyLiveManager>()->put("sb_btc", on);
    ASSERT_TRUE(strategy_live::symbol_in_live_use(app, "BTCUSDT"));

    w.binance.account().fill_rest("BTCUSDT");
    reconcile_account(app, "binance", w.bots().positions());
    ASSERT_EQ(w.bots().positions().size(), 1u);
    const OpenPosition held = w.bots().positions().front();
    EXPECT_DOUBLE_EQ(held.qty, 2);
    const auto resting = w.binance.account().resting();
    ASSERT_EQ(resting.size(), 2u);
    for (const auto& a : resting) {
      EXPECT_EQ(a.qty, 2);
      EXPECT_EQ(a.id, a.type == "TAKE_PROFIT_MARKET" ? held.tp_algo_id : held.stop_algo_id);
    }
    const auto rows = store::positions::load_positions(w.e.w.store());
    ASSERT_TRUE(rows && rows->size() == 1 && rows->front().position);
    EXPECT_EQ(rows->front().position->stop_algo_id, held.stop_algo_id);
    EXPECT_EQ(rows->front().position->tp_algo_id, held.tp_algo_id);

    w.fire_stop();
    reconcile_account(app, "binance", w.bots().positions());
    EXPECT_TRUE(w.bots().positions().empty());
    const auto trades = store::trades::list(w.e.w.store(), 10);
    ASSERT_TRUE(trades && trades->size() == 1);
    EXPECT_EQ(trades->front().exit_reason, "sl");
  }
}

// Where BingX refuses a stop's whole-position form, the tidy's stop in place of one cancelled by hand rests sized to
// the position, reduce-only, beside the take-profit.
TEST(SizedProtection, OnBingxAStopCancelledByHandIsPlacedAgainSized) {
  const auto world = testing::bingx_protection(true);
  auto& v = dynamic_cast<testing::VenueProtection<fakes::venues::FakeBingx>&>(*world);
  const OpenPosition p = v.open();
  book::add_position(v.engine().w.app, p);
  v.cancel_by_hand(*p.stop_algo_id);
  std::vector<OpenPosition> live;
  for (auto& q : v.engine().w.bots().positions())
    if (q.live) live.push_back(q);
  reconcile_account(v.engine().w.app, "bingx", live);
  const auto resting = v.fake().account().open_orders("BTC-USDT");
  ASSERT_EQ(resting.size(), 2u);
  for (const auto& o : resting) {
    EXPECT_TRUE(o.reduce_only && o.qty == 1) << o.trigger;
    EXPECT_EQ(o.trigger, o.rises ? 110 : 95);
  }
  EXPECT_TRUE(v.holds_position());
  ASSERT_EQ(v.engine().w.bots().positions().size(), 1u);
  EXPECT_NE(v.engine().w.bots().positions().front().stop_algo_id, p.stop_algo_id);
}

// Someone's stop for the whole position in the venue's own form, listed with no size of its own or, on BingX, not
// reduce-only: with the book's stop gone and every placement refused it protects the position. Deribit takes
// reduce-only stops only, so its row is the sized one.
class UserWholeStop : public Protection {};

TEST_P(UserWholeStop, ProtectsWhenNoStopCanBePlaced) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  v().user_whole_stop(92);
  v().refuse_next_placements(8);
  pass();
  pass();
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_FALSE(held().unprotected);
  EXPECT_EQ(v().resting(false), std::vector<double>{92});
  EXPECT_EQ(v().resting(true), std::vector<double>{110});
  EXPECT_EQ(ring(), std::vector<std::string>{"liveProtectiveStopFailed"});
}

std::vector<Venue> whole_stop_venues() {
  std::vector<Venue> out{Venue{"Binance", [] { return std::make_unique<BinanceProtection>(); }},
                         Venue{"BingX", [] { return testing::bingx_protection(); }},
                         Venue{"Gate", testing::gate_protection}, Venue{"Bitget", testing::bitget_protection},
                         Venue{"WooX", testing::woo_protection}, Venue{"Deribit", testing::deribit_protection}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

// BingX takes one close-position stop of a position: the breakeven move's new stop, refused beside the old one, goes
// once more sized and reduce-only, and only then is the old one cancelled.
TEST(SizedProtection, OnBingxABreakevenMoveBesideTheWholePositionStopGoesSized) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    const auto world = testing::bingx_protection();
    auto& v = dynamic_cast<testing::VenueProtection<fakes::venues::FakeBingx>&>(*world);
    v.short_side = short_side;
    v.fake().refuse_second_close_position();
    OpenPosition p = v.open();
    p.breakeven_armed = true;
    book::add_position(v.engine().w.app, p);
    v.set_price(104);
    v.fake().server().clear_requests();
    const auto old = p.stop_algo_id;
    ASSERT_TRUE(live_manage::move_stop(v.engine().w.app, p));
    EXPECT_TRUE(p.stop_at_breakeven);
    EXPECT_TRUE(p.stop_algo_id && p.stop_algo_id != old);
    const auto resting = v.fake().account().open_orders("BTC-USDT");
    const auto stop = std::ranges::find(resting, std::string("stop"), &fakes::venues::VenueAccount::Order::kind);
    ASSERT_NE(stop, resting.end());
    EXPECT_EQ(v.resting(false), std::vector<double>{100});
    EXPECT_TRUE(stop->reduce_only && stop->qty == 1);
    EXPECT_EQ(v.resting(true), std::vector<double>{110});
    EXPECT_TRUE(v.engine().w.bots().recent_skips().empty());
    // Refused whole, placed sized, then the old one cancelled: a stop rests throughout.
    std::vector<std::string> sent;
    for (const auto& r : v.fake().server().requests())
      if (r.path == "/openApi/swap/v2/trade/order" && r.method != "GET")
        sent.push_back(r.method == "DELETE"                                    ? "cancel"
                       : r.query.find("closePosition=true") != std::string::npos ? "whole"
                                                                                 : "sized");
    EXPECT_EQ(sent, (std::vector<std::string>{"whole", "sized", "cancel"}));
  }
}

// Accepted by the venue, the placement's confirming read fails (429, 5xx, network): the placement looks its order
// up after the waits and answers its id; with the lookup failing too it is placed, unconfirmed, under its key.
// Either way one order rests, nothing is sent again, and the pass with the book naming that id keeps it.
class PlacementLookup : public Protection {};

TEST_P(PlacementLookup, AFailedReadAfterAnAcceptedPlacementIsLookedUp) {
  using fakes::venues::FaultKind;
  auto& listing = dynamic_cast<testing::ListingFaults&>(v());
  OpenPosition p = book();
  for (const FaultKind fault : {FaultKind::RateLimit, FaultKind::ServerError, FaultKind::DropAfterApply})
    for (const bool lookup_fails : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + (lookup_fails ? ", the lookup failing too" : ""));
      v().cancel_by_hand(*p.stop_algo_id);
      ASSERT_TRUE(v().resting(false).empty());
      const std::size_t placed = v().placements();
      // The confirming read, then the lookup's read after the first wait.
      listing.fail_next_listings(fault, lookup_fails ? 2 : 1);
      const auto answer = listing.placement(95, false);
      EXPECT_EQ(v().placements(), placed + 1);
      EXPECT_EQ(v().resting(false), std::vector<double>{95});
      std::int64_t id = 0;
      if (lookup_fails) {
        ASSERT_FALSE(answer);
        const auto key = exchange::orders::unconfirmed_key(answer.error());
        ASSERT_TRUE(key) << answer.error().diagnostic();
        id = *key;
      } else {
        ASSERT_TRUE(answer) << answer.error().diagnostic();
        id = *answer;
      }
      EXPECT_TRUE(v().own_for_fills(id));
      p.stop_algo_id = id;
      ASSERT_TRUE(bots().replace_position(p));
      pass();
      EXPECT_EQ(v().placements(), placed + 1);
      EXPECT_EQ(v().resting(false), std::vector<double>{95});
      EXPECT_EQ(held().stop_algo_id, id);
      EXPECT_TRUE(v().holds_position());
    }
  EXPECT_TRUE(trades().empty());
  EXPECT_TRUE(ring().empty());
}

// The user's own stops beside the position, in the forms the venue lists them (WOO X: the stop leg of a TP/SL made
// on its site, with no client id and no size, and a STOP under a numeric client id of the user's; Gate: one made
// on its site, "web", and one under the user's own text "t-7301"; Deribit: one with no label and one under the
// user's label "7301"). A partial take-profit, the entry found filled later and the tidy after them leave them
// resting as they were: never cancelled, never placed again. The book's own stop is sized to what is held under
// the id the book names, also after a restart that forgot every request.
class UsersStopsBeside : public Protection {};

TEST_P(UsersStopsBeside, StayAsTheyWereWhileTheBooksStopIsSizedToWhatIsHeld) {
  struct Case {
    const char* name;
    bool partial;  // else the entry's rest fills later
    bool forget;
  };
  for (const Case c : {Case{"a partial take-profit", true, false},
                       Case{"a partial take-profit after a restart that forgot the requests", true, true},
                       Case{"the entry found filled later", false, false},
                       Case{"the entry found filled later after a restart that forgot the requests", false, true}}) {
    SCOPED_TRACE(c.name);
    // A fresh world, the last one gone first: each installs its adapter and puts the one before back.
    world_.reset();
    SetUp();
    if (!c.partial) v().fill_next_entry_in_part(0.5);
    const OpenPosition p = book([&](OpenPosition& q) {
      if (!c.partial) q.qty = 0.5;  // as the open books what had filled
    });
    ASSERT_TRUE(v().user_stops_beside({92, 93}));
    const auto users = [&] {
      auto all = v().stops();
      std::erase_if(all, [](const testing::RestingStop& s) { return s.trigger > 94; });
      return all;
    };
    const auto before = users();
    ASSERT_EQ(before.size(), 2u);
    if (c.forget) v().restart_forgetting();
    if (c.partial) {
      const auto credential = v().engine().w.vault().credential(v().venue());
      const auto fill = app().state<LiveExits>()->reduce_market_order(app(), *credential, held(), 0.5);
      ASSERT_TRUE(fill) << fill.error();
      // Placed again under the ids the book knows them by.
      EXPECT_TRUE(fill->replaced.empty());
      OpenPosition taken = held();
      taken.partial_price = fill->avg_price;
      taken.partial_qty = fill->filled;
      taken.partial_fraction = 0.5;
      ASSERT_TRUE(bots().replace_position(taken));
    } else {
      v().fill_entry_rest();
    }
    pass();
    EXPECT_EQ(users(), before);
    const auto own = v().stops().back();
    EXPECT_EQ(own.trigger, 95);
    EXPECT_DOUBLE_EQ(own.size, v().held());
    EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    EXPECT_TRUE(trades().empty());
  }
}

std::vector<Venue> user_stop_venues() {
  std::vector<Venue> out{Venue{"Gate", testing::gate_protection}, Venue{"WooX", testing::woo_protection},
                         Venue{"Deribit", testing::deribit_protection}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

std::vector<Venue> lookup_venues() {
  std::vector<Venue> out{Venue{"Bitget", testing::bitget_protection}, Venue{"Gate", testing::gate_protection},
                         Venue{"BingX", [] { return testing::bingx_protection(); }},
                         Venue{"WooX", testing::woo_protection}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Venues, Protection, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Venues, UserWholeStop, ::testing::ValuesIn(whole_stop_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Venues, PlacementLookup, ::testing::ValuesIn(lookup_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Venues, UsersStopsBeside, ::testing::ValuesIn(user_stop_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });

// The venues that keep the protection with the position: OKX's one close-the-position order (the book's stop and
// take-profit as one "oco"), Bybit's two slots.
std::vector<Venue> position_venues(bool bybit = true) {
  std::vector<Venue> out{Venue{"Okx", testing::okx_protection}};
  if (bybit) {
    out.push_back(Venue{"Bybit", [] { return testing::bybit_protection(); }});
    out.push_back(Venue{"BybitStrict", [] { return testing::bybit_protection(true); }});
  }
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

class KeptWithPosition : public Protection {
 protected:
  bool slots() { return v().venue() == "bybit"; }

  // The book's stop cancelled (its slot cleared) outside the application, after `before` if given: one pass puts
  // it back at the book's level, beside the book's take-profit, and the pass after it finds nothing to do.
  void stop_put_back(bool restart, const std::function<void()>& before = {}) {
    const OpenPosition p = book();
    if (before) before();
    v().cancel_by_hand(*p.stop_algo_id);
    if (restart) v().restart();
    pass();
    EXPECT_EQ(v().resting(false), std::vector<double>{95});
    EXPECT_EQ(v().resting(true), std::vector<double>{110});
    ASSERT_TRUE(held().stop_algo_id && held().tp_algo_id);
    EXPECT_NE(held().stop_algo_id, p.stop_algo_id);
    EXPECT_EQ(stored().stop_algo_id, held().stop_algo_id);
    EXPECT_EQ(stored().tp_algo_id, held().tp_algo_id);
    EXPECT_TRUE(trades().empty());
    EXPECT_TRUE(ring().empty());
    const std::size_t placed = v().placements();
    pass();
    EXPECT_EQ(v().placements(), placed);
    EXPECT_EQ(v().resting(false), std::vector<double>{95});
  }
};

TEST_P(KeptWithPosition, AStopCancelledWhileRunningIsPutBackByTheNextPass) { stop_put_back(false); }
TEST_P(KeptWithPosition, AStopCancelledWhileDownIsPutBackByTheFirstPassAfterTheStart) { stop_put_back(true); }
TEST_P(KeptWithPosition, WithNoStopLeftOneIsPlacedAtBreakeven) { stop_gone_at_breakeven(false); }

// The user's own stop in place of the book's: kept, and the position never closed. OKX places the book's again
// beside it; on Bybit the level in the slot is the user's and nothing is sent.
TEST_P(KeptWithPosition, AUsersStopOrLevelIsKeptAndNothingClosed) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  v().user_stop(92);
  const std::size_t placed = v().placements();
  pass();
  pass();
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_FALSE(held().unprotected);
  EXPECT_TRUE(ring().empty());
  EXPECT_EQ(v().resting(true), std::vector<double>{110});
  if (slots()) {
    EXPECT_EQ(v().placements(), placed);
    EXPECT_EQ(v().resting(false), std::vector<double>{92});
  } else {
    EXPECT_EQ(v().resting(false), (std::vector<double>{92, 95}));
    EXPECT_NE(held().stop_algo_id, p.stop_algo_id);
  }
}

TEST_P(KeptWithPosition, TheBooksStopReadFiredWhileAPositionIsHeldIsPutBack) { fired_while_held(); }

// OKX refuses the stop for no position (51169), Bybit with its generic 10001, both as the account is, while every
// position read of the pass up to the one after the refusal lags the close: on OKX the pass's, the tidy's and the
// one after the refusal (three); Bybit reads the position also for its slots and beside its status reads (seven).
TEST_P(KeptWithPosition, RefusedForNoPositionWhileReadsLagIsTheExchangesClose) {
  closed_by_hand_while_reads_lag(slots() ? 7 : 3, true);
}

TEST_P(KeptWithPosition, ATakeProfitThatFiredPlacesNothing) {
  book();
  const std::size_t placed = v().placements();
  v().set_price(111);
  pass();
  EXPECT_EQ(v().placements(), placed);
  EXPECT_TRUE(live_book().empty());
  ASSERT_EQ(trades().size(), 1u);
  EXPECT_EQ(trades()[0].exit_reason, "tp");
}

// The breakeven move changes the stop in place (on Bybit also a level the user set), and the pass after it keeps it.
TEST_P(KeptWithPosition, TheBreakevenMoveTakesTheStopInPlace) {
  OpenPosition p = book([](OpenPosition& p) { p.breakeven_armed = true; });
  if (slots()) v().user_stop(92);
  v().set_price(104);
  ASSERT_TRUE(live_manage::move_stop(app(), p));
  EXPECT_TRUE(p.stop_at_breakeven);
  ASSERT_TRUE(bots().replace_position(p));
  const std::size_t placed = v().placements();
  pass();
  EXPECT_EQ(v().placements(), placed);
  EXPECT_EQ(v().resting(false), std::vector<double>{100});
  EXPECT_EQ(v().resting(true), std::vector<double>{110});
  EXPECT_EQ(held().stop_algo_id, p.stop_algo_id);
}

INSTANTIATE_TEST_SUITE_P(Venues, KeptWithPosition, ::testing::ValuesIn(position_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });

// A status read that fails while the stop fires decides nothing: no stop is placed on the flat symbol, nothing
// flattened; the close is recorded as the stop's once a read answers, or as the exchange's once the reads have
// failed for the wait.
class UnreadFate : public Protection {
 protected:
  bool closed_as(std::string_view reason) {
    const auto t = trades();
    return live_book().empty() && t.size() == 1 && t[0].exit_reason == reason;
  }
};

TEST_P(UnreadFate, ARateLimitedReadWhileTheStopFiresClosesAsSl) {
  book();
  const std::size_t placed = v().placements();
  v().fire_stop();
  // The pass's account read and the tidy's show the position as before the stop's fill.
  v().lag_position_reads(2);
  v().fail_status_reads(1, true);
  pass();
  // Binance's client backs off after a 429, so the position read after it fails too and the next pass decides; on
  // OKX that read shows the position flat and the stop's read answers at once.
  const bool backs_off = v().venue() == "binance";
  EXPECT_EQ(closed_as("sl"), !backs_off);
  if (backs_off) {
    EXPECT_EQ(live_book().size(), 1u);
    EXPECT_TRUE(trades().empty());
    v().rate_limit_passed();
    pass();
  }
  EXPECT_TRUE(closed_as("sl"));
  EXPECT_EQ(v().placements(), placed);
  EXPECT_FALSE(v().holds_position());
  for (const std::string& r : ring()) {
    EXPECT_NE(r, "liveUnprotected");
    EXPECT_NE(r, "liveProtectiveStopFailed");
  }
}

TEST_P(UnreadFate, ReadsFailingPastTheWaitCloseAsTheExchanges) {
  book();
  v().fire_stop();
  // The stop's and the take-profit's read on each of three passes.
  v().fail_status_reads(6, false);
  platform::ManualClock& clock = v().engine().w.clock;
  const std::uint64_t first = clock.wall_ms();
  pass();
  ASSERT_EQ(live_book().size(), 1u);
  EXPECT_EQ(held().fate_undecided_since, first);
  EXPECT_EQ(stored().fate_undecided_since, first);  // a restart waits from the same time
  clock.advance(exchange::orders::kUndecidedFateMs - 1);
  pass();
  EXPECT_EQ(live_book().size(), 1u);
  EXPECT_TRUE(trades().empty());
  clock.advance(1);
  pass();
  EXPECT_TRUE(closed_as("exchangeClosed"));
}

std::vector<Venue> fate_venues() {
  std::vector<Venue> out{Venue{"Binance", [] { return std::make_unique<BinanceProtection>(); }},
                         Venue{"Okx", testing::okx_protection}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Venues, UnreadFate, ::testing::ValuesIn(fate_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });

// OKX beside someone's close-the-position order, which OKX takes one of per position.
class OkxCloseOrders : public KeptWithPosition {
 protected:
  testing::OkxProtection& okx() { return dynamic_cast<testing::OkxProtection&>(v()); }
  // The application's own algo orders whose stop rests.
  std::vector<fakes::venues::FakeOkx::Algo> own_algos() {
    std::vector<fakes::venues::FakeOkx::Algo> out;
    for (const auto& a : okx().fake().algos()) {
      const auto stop = okx().fake().account().find(a.sl_order, false);
      if (a.client_id.starts_with("vk") && stop && stop->status == "open") out.push_back(a);
    }
    return out;
  }
};

// Someone's close-the-position stop protects: nothing is sent beside it, nothing closed or cancelled.
TEST_P(OkxCloseOrders, SomeonesCloseThePositionStopProtects) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  okx().user_close_order(92, 0);
  const std::size_t placed = v().placements();
  pass();
  pass();
  EXPECT_EQ(v().placements(), placed);
  EXPECT_EQ(v().resting(false), std::vector<double>{92});
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_EQ(ring(), std::vector<std::string>{"liveProtectiveStopFailed"});
}

// Someone's close-the-position take-profit turns the application's "oco" away: the stop rests sized to the
// position, reduce-only, and follows its size.
TEST_P(OkxCloseOrders, BesideSomeonesTakeProfitTheStopRestsSized) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  okx().user_close_order(0, 112);
  pass();
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_EQ(v().resting(true), std::vector<double>{112});
  auto own = own_algos();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_FALSE(own[0].closes_position);
  EXPECT_EQ(own[0].size, 100);  // contracts of 0.01
  EXPECT_EQ(held().stop_algo_id, std::stoll(own[0].client_id.substr(2)));
  const std::size_t placed = v().placements();
  pass();
  EXPECT_EQ(v().placements(), placed);

  // A late fill: the sized stop is placed again for what is held, the old one cancelled after.
  auto& ex = *app().state<exchange::ExchangeManager>();
  const auto credential = *v().engine().w.vault().credential("okx");
  ASSERT_TRUE(exchange::orders::market_order(ex, credential, "BTCUSDT", v().is_long(), 0.5, "vqs2"));
  const auto replaced = exchange::orders::fit_protectives(ex, credential, "BTCUSDT");
  ASSERT_TRUE(replaced);
  own = own_algos();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].size, 150);
  // The sized stop takes a new id, answered for the book to name.
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ(replaced->front().old_id, held().stop_algo_id);
  EXPECT_EQ(replaced->front().new_id, std::stoll(own[0].client_id.substr(2)));
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
}

// The book names an order gone while the application's own "oco" at its levels rests unlisted yet (a lagging read
// side): the tidy's "oco" is refused beside it (51088) and that order is adopted, its stop and its take-profit;
// nothing else is placed, cancelled or closed.
TEST_P(OkxCloseOrders, RefusedBesideTheOwnOrderTheTidyAdoptsIt) {
  const OpenPosition p = book();
  v().cancel_by_hand(*p.stop_algo_id);
  okx().fake().unlisted_next_algo(2);  // the pass's two listings before it places
  auto& ex = *app().state<exchange::ExchangeManager>();
  const auto credential = *v().engine().w.vault().credential("okx");
  const auto own = exchange::venue::venue_adapter()->place_stop_and_take(ex, credential, "BTCUSDT", v().at(95),
                                                                         v().at(110), v().is_long(), {});
  ASSERT_TRUE(own && own->take_id);
  const std::size_t placed = v().placements();
  pass();
  EXPECT_EQ(v().placements(), placed + 1);  // the one refused
  EXPECT_EQ(held().stop_algo_id, own->stop_id);
  EXPECT_EQ(held().tp_algo_id, own->take_id);
  EXPECT_EQ(stored().stop_algo_id, own->stop_id);
  EXPECT_EQ(own_algos().size(), 1u);
  EXPECT_EQ(v().resting(false), std::vector<double>{95});
  EXPECT_EQ(v().resting(true), std::vector<double>{110});
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(trades().empty());
  EXPECT_TRUE(ring().empty());
  pass();
  EXPECT_EQ(v().placements(), placed + 1);
}

// At the open the application's own "oco" at the plan's levels rests already (an earlier try's): OKX refuses the
// open's (51088), and that order is the position's protection; nothing else is placed or closed.
TEST_P(OkxCloseOrders, AtTheOpenTheOwnOrderRestingIsAdopted) {
  const OpenPosition resting = v().open();
  ASSERT_TRUE(resting.stop_algo_id && resting.tp_algo_id);
  const signal::Signal plan = protected_plan(v());
  auto& ex = *app().state<exchange::ExchangeManager>();
  const auto credential = *v().engine().w.vault().credential("okx");
  const std::size_t placed = v().placements();
  const auto protection = live::place_protection(TakeProfitTarget{}, ex, bots(), credential, plan,
                                                 exchange::MarketFill{0, 100, 1}, 100, 0.1);
  ASSERT_TRUE(protection) << protection.error();
  EXPECT_EQ(protection->stop_algo_id, resting.stop_algo_id);
  EXPECT_EQ(protection->tp_algo_id, resting.tp_algo_id);
  EXPECT_EQ(v().placements(), placed + 1);
  EXPECT_EQ(own_algos().size(), 1u);
  EXPECT_TRUE(v().holds_position());
  EXPECT_TRUE(ring().empty());
}

INSTANTIATE_TEST_SUITE_P(Venues, OkxCloseOrders, ::testing::ValuesIn(position_venues(false)),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });

// Bybit reads whether the slot's stop fired from its order history, where every fill on the symbol shows. The fake
// picks the history's orders by their creation time and, in the Strict runs, refuses parameters Bybit's reference
// does not list (10001) where the others ignore them.
class BybitSlot : public KeptWithPosition {
 protected:
  testing::BybitProtection& bybit() { return dynamic_cast<testing::BybitProtection&>(v()); }
};

// The user's own trades on the symbol after the book's stop was set, one of them on the stop's side: neither
// is the stop's fill, so its slot cleared outside is put back by the next pass.
TEST_P(BybitSlot, AStopClearedAfterAFillOnTheSymbolIsPutBackByTheNextPass) {
  stop_put_back(false, [&] { bybit().user_round_trip(0.5); });
}

// The same trades, then the stop itself fires: its fill is told from theirs, and the close is the stop's.
TEST_P(BybitSlot, TheStopFiringAfterOtherFillsIsRecordedAsTheStops) {
  stop_fired([&] { bybit().user_round_trip(0.5); });
}

std::vector<Venue> bybit_venues() {
  std::vector<Venue> out = position_venues();
  std::erase_if(out, [](const Venue& v) { return !v.name.starts_with("Bybit"); });
  return out;
}
INSTANTIATE_TEST_SUITE_P(Venues, BybitSlot, ::testing::ValuesIn(bybit_venues()),
                         [](const ::testing::TestParamInfo<Venue>& i) { return i.param.name; });

}  // namespace
}  // namespace velmora::bot::engine::reconcile
