// The exit rules as a table, the live partial's quantity, and the book pass against loopback prices and a
// scripted live side.
#include "bot/engine/book_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "bot/engine/close.hpp"
#include "bot/engine/live_close.hpp"
#include "fakes/exit_world.hpp"
#include "signal/manager.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"

namespace velmora::bot::engine::book {
namespace {

using fakes::ExitWorld;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A paper futures long at 100 with a margin of 10 at 10x (liquidation at 92.3077), stop 95, target 120.
OpenPosition futures_long() {
  OpenPosition p = fakes::open_position("s1", BotKind::Futures, "BTCUSDT", false);
  p.tp = 120;
  p.leverage = 10;
  p.notional_usdt = 100;
  return p;
}

// The plan measured in R = 5 from 100: partial of half at 2R (110), breakeven at 1R (105).
OpenPosition planned_long() {
  OpenPosition p = futures_long();
  p.risk_r = 5;
  p.plan = signal::ManagementPlan{1.0, 2.0, 0.5};
  return p;
}

TEST(EvaluateExit, Table) {
  struct Row {
    const char* name;
    std::function<void(OpenPosition&)> setup;
    double x;
    FillMode mode;
    std::optional<std::string> reason;
    double price = 0;
    bool plan_changed = false;
    std::uint64_t t = 0;
    std::optional<double> max_loss = std::nullopt;
  };
  const auto none = [](OpenPosition&) {};
  const std::vector<Row> rows{
      {"liquidation before a stop beyond it", [](OpenPosition& p) { p.sl = 90; }, 92, FillMode::Gapped,
       "liquidation", 100 * 0.9 / 0.975},
      {"a stop before the liquidation price", none, 92, FillMode::Gapped, "sl", 92},
      {"the same at the level", none, 92, FillMode::AtLevel, "sl", 95},
      {"short liquidation", [](OpenPosition& p) { p.direction = Direction::Short, p.sl = 110, p.tp = 80; }, 108,
       FillMode::Gapped, "liquidation", 110 / 1.025},
      {"spot never liquidates", [](OpenPosition& p) { p.bot_kind = BotKind::Spot, p.sl = 90; }, 92,
       FillMode::Gapped, std::nullopt},
      {"live never liquidates", [](OpenPosition& p) { p.live = true, p.sl = 90; }, 92, FillMode::AtPrice,
       std::nullopt},
      {"gapped stop at the observed price", [](OpenPosition& p) { p.sl = 100, p.entry = 104; }, 97,
       FillMode::Gapped, "sl", 97},
      {"at-level stop at the stop", [](OpenPosition& p) { p.sl = 100, p.entry = 104; }, 97, FillMode::AtLevel, "sl",
       100},
      {"live stop at the observed price", none, 94, FillMode::AtPrice, "sl", 94},
      {"no price: nothing reaches", none, kNaN, FillMode::Gapped, std::nullopt},
      {"armed breakeven at the level", [](OpenPosition& p) { p.breakeven_armed = true; }, 99.5, FillMode::AtLevel,
       "breakeven", 100},
      {"armed breakeven at the price", [](OpenPosition& p) { p.breakeven_armed = true; }, 99.5, FillMode::AtPrice,
       "breakeven", 99.5},
      {"no plan: target at its level", none, 125, FillMode::Gapped, "tp", 120},
      {"no plan: target at the price live", none, 125, FillMode::AtPrice, "tp", 125},
      {"partial and breakeven in one price", [](OpenPosition& p) { p = planned_long(); }, 111, FillMode::AtLevel,
       std::nullopt, 0, true},
      {"partial and target in one price", [](OpenPosition& p) { p = planned_long(), p.tp = 111; }, 112,
       FillMode::AtLevel, "tp", 111, true},
      {"a target within the partial's distance", [](OpenPosition& p) { p = planned_long(), p.tp = 109; }, 109,
       FillMode::AtLevel, "tp", 109, false},
      {"horizon just before", [](OpenPosition& p) { p.horizon_ms = 1000; }, 101, FillMode::Gapped, std::nullopt, 0,
       false, 999},
      {"horizon at its time", [](OpenPosition& p) { p.horizon_ms = 1000; }, 101, FillMode::Gapped, "horizon", 101,
       false, 1000},
      {"horizon 0 never", none, 101, FillMode::Gapped, std::nullopt, 0, false, ~0ULL},
      {"maximum loss reached", none, 99.5, FillMode::Gapped, "max_loss", 99.5, false, 0, 5.0},
      {"maximum loss not reached", none, 99.7, FillMode::Gapped, std::nullopt, 0, false, 0, 5.0},
      {"maximum loss 0 never", none, 96, FillMode::Gapped, std::nullopt, 0, false, 0, 0.0},
  };
  for (const Row& r : rows) {
    OpenPosition p = futures_long();
    r.setup(p);
    const ExitDecision d = evaluate_exit(p, r.x, r.t, false, r.max_loss, r.mode);
    EXPECT_EQ(d.reason, r.reason) << r.name;
    if (r.reason) {
      EXPECT_NEAR(d.price, r.price, 1e-9) << r.name;
    }
    EXPECT_EQ(d.plan_changed, r.plan_changed) << r.name;
  }
}

TEST(EvaluateExit, PartialAndBreakevenMoveOnlyForwardAndTheArmedStopWaitsForTheNextEvaluation) {
  OpenPosition p = planned_long();
  // 111 reaches the partial (110) and the breakeven level (105) at once.
  ExitDecision d = evaluate_exit(p, 111, 0, true, std::nullopt, FillMode::AtLevel);
  EXPECT_TRUE(d.plan_changed);
  EXPECT_TRUE(d.vetoed);
  EXPECT_EQ(p.partial_price, 110);
  EXPECT_EQ(p.partial_fraction, 0.5);
  EXPECT_TRUE(p.breakeven_armed);

  d = evaluate_exit(p, 112, 0, false, std::nullopt, FillMode::AtLevel);
  EXPECT_FALSE(d.plan_changed);  // nothing left to take
  EXPECT_EQ(p.partial_price, 110);

  d = evaluate_exit(p, 100, 0, false, std::nullopt, FillMode::AtLevel);
  EXPECT_EQ(d.reason, "breakeven");
  EXPECT_EQ(d.price, 100);
  EXPECT_FALSE(d.plan_changed);

  // Arming at a price already past the stop it arms: that stop is judged from the next evaluation on.
  OpenPosition q = planned_long();
  q.signal_entry = 94;  // breakeven level 99, the armed stop is the entry 100
  d = evaluate_exit(q, 99.5, 0, false, std::nullopt, FillMode::AtLevel);
  EXPECT_EQ(d.reason, std::nullopt);
  EXPECT_TRUE(q.breakeven_armed);
  EXPECT_EQ(evaluate_exit(q, 99.5, 0, false, std::nullopt, FillMode::AtLevel).reason, "breakeven");
}

TEST(EvaluateExit, AShortMirrorsTheLevelsAndTakesTheLivePartialAtThePrice) {
  OpenPosition p = planned_long();
  p.direction = Direction::Short;
  p.sl = 105;
  p.tp = 80;
  p.live = true;
  const ExitDecision d = evaluate_exit(p, 89.5, 0, false, std::nullopt, FillMode::AtPrice);
  EXPECT_EQ(d.reason, std::nullopt);
  EXPECT_EQ(p.partial_price, 89.5);
  EXPECT_TRUE(p.breakeven_armed);
  EXPECT_EQ(evaluate_exit(p, 100.5, 0, false, std::nullopt, FillMode::AtPrice).reason, "breakeven");
}

TEST(PartialQuantity, Table) {
  struct Row {
    double fraction, qty, step, min;
    std::optional<double> q;
  };
  for (const Row& r : std::vector<Row>{
           {0.3, 0.01, 0.01, 0.001, std::nullopt},  // floors to nothing
           {0.3, 1.0, 0.01, 0.001, 0.3},
           {0.5, 0.37, 0.01, 0.001, 0.18},
           {0.3, 1.0, 0.01, 0.5, std::nullopt},  // below the minimum
           {1.0, 1.0, 0.01, 0.001, std::nullopt},  // would close it all
           {1.7, 1.0, 0.01, 0.001, std::nullopt},
           {0.5, 1.0, 0.0, 0.0, std::nullopt},
           {-0.5, 1.0, 0.01, 0.0, std::nullopt},
           {0.5, 1.0, kNaN, 0.0, std::nullopt},
       }) {
    const auto q = partial_quantity(r.fraction, r.qty, {r.step, r.min});
    ASSERT_EQ(q.has_value(), r.q.has_value()) << r.fraction << " " << r.qty;
    if (q) {
      EXPECT_NEAR(*q, *r.q, 1e-12);
    }
  }
}

class RunBookTest : public ::testing::Test {
 protected:
  void open(OpenPosition p) { add_position(w.app, std::move(p)); }

  std::optional<OpenPosition> stored(std::string_view id) {
    auto rows = store::positions::load_positions(w.store());
    if (!rows) return std::nullopt;
    for (auto& r : *rows)
      if (r.signal_id == id && r.position) return *r.position;
    return std::nullopt;
  }

  // On to the next tick, past the price cache.
  void later(std::uint64_t ms = 6'000) { w.clock.advance(ms); }

  fakes::TempDir dir;
  ExitWorld w{dir.path()};
};

TEST_F(RunBookTest, APaperTargetIsRecordedAndLeavesTheBook) {
  open(futures_long());
  w.set_price("BTCUSDT", 121);
  run_book(w.app);
  EXPECT_EQ(w.bots().position_count(), 0u);
  const auto trades = w.trades();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].exit_reason, "tp");
  EXPECT_EQ(trades[0].exit, 120);
  EXPECT_NEAR(trades[0].pnl_pct, 10 * 20 - 1, 1e-9);  // 10x a 20 % move less the fees
  EXPECT_NEAR(trades[0].pnl_quote, 19.9, 1e-9);
  EXPECT_FALSE(stored("s1"));
}

TEST_F(RunBookTest, TouchedWithinAMinuteAStopExitsAtItsLevelElseAtThePrice) {
  OpenPosition a = futures_long();
  OpenPosition b = futures_long();
  b.signal_id = "s2";
  b.bot_kind = BotKind::Pump;
  open(a);
  open(b);  // both touched now by the add
  later(61'000);
  w.bots().note_opened("s1", BotKind::Futures, w.clock.wall_ms());
  w.set_price("BTCUSDT", 94);
  run_book(w.app);
  const auto trades = w.trades();
  ASSERT_EQ(trades.size(), 2u);
  for (const auto& t : trades) EXPECT_EQ(t.exit, t.bot_kind == "futures" ? 95 : 94) << t.bot_kind;
}

TEST_F(RunBookTest, AQuietPaperPositionIsSavedOnceAMinuteAndMarked) {
  open(futures_long());
  w.set_price("BTCUSDT", 101);
  run_book(w.app);
  const std::uint64_t first = w.clock.wall_ms();
  EXPECT_EQ(stored("s1")->last_seen_ms, first);
  EXPECT_EQ(w.bots().mark("s1", BotKind::Futures), std::make_pair(101.0, first));
  later(30'000);
  run_book(w.app);
  EXPECT_EQ(stored("s1")->last_seen_ms, first);
  later(30'000);
  run_book(w.app);
  EXPECT_EQ(stored("s1")->last_seen_ms, first + 60'000);
  EXPECT_EQ(w.bots().positions()[0].last_seen_ms, first + 60'000);
}

TEST_F(RunBookTest, ThePlanIsSavedWhenItChanges) {
  open(planned_long());
  w.set_price("BTCUSDT", 106);
  run_book(w.app);
  EXPECT_TRUE(stored("s1")->breakeven_armed);
  EXPECT_TRUE(w.bots().positions()[0].breakeven_armed);
  later();
  w.set_price("BTCUSDT", 99);
  run_book(w.app);
  ASSERT_EQ(w.trades().size(), 1u);
  EXPECT_EQ(w.trades()[0].exit_reason, "breakeven");
}

TEST_F(RunBookTest, NoPriceNoMarkAndAClaimedPositionIsLeftAlone) {
  open(futures_long());
  run_book(w.app);  // no price for the symbol
  EXPECT_EQ(w.bots().mark("s1", BotKind::Futures), std::nullopt);

  w.set_price("BTCUSDT", 130);
  later();
  ASSERT_TRUE(close_claim::claim(w.bots(), "s1", BotKind::Futures));
  run_book(w.app);
  EXPECT_EQ(w.bots().position_count(), 1u);
  EXPECT_TRUE(w.trades().empty());
  close_claim::release(w.bots(), "s1", BotKind::Futures);
  run_book(w.app);
  EXPECT_EQ(w.trades().size(), 1u);
}

TEST_F(RunBookTest, AnInvalidatedSignalIsHeldWithOneNoteAndItsExitsStillApply) {
  open(futures_long());
  w.app.state<signal::SignalManager>()->remember_vetoed("s1");
  w.set_price("BTCUSDT", 101);
  run_book(w.app);
  later();
  run_book(w.app);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"invalidatedHeld"});
  EXPECT_EQ(w.bots().position_count(), 1u);
  later();
  w.set_price("BTCUSDT", 90);
  run_book(w.app);
  EXPECT_EQ(w.trades().at(0).exit_reason, "sl");
}

TEST_F(RunBookTest, ARegimeVetoClosesThePositionWithTheEventsReason) {
  open(futures_long());
  signal::RegimeVetoEvent e;
  e.signal_id = "s1";
  e.symbol = "BTCUSDT";
  e.reason_code = "btc_regime_turn_bearish";
  e.reason_text = "BTC turned";
  w.app.state<signal::SignalManager>()->push_regime_event(e);
  w.set_price("BTCUSDT", 101);
  run_book(w.app);
  const auto trades = w.trades();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].exit_reason, "veto");
  EXPECT_EQ(trades[0].exit, 101);
  EXPECT_EQ(trades[0].veto_reason_code, "btc_regime_turn_bearish");
  EXPECT_EQ(trades[0].veto_reason_text, "BTC turned");
}

TEST_F(RunBookTest, ALiveExitThatFailsIsNotedOnceAndTriedAgainEachTick) {
  OpenPosition p = futures_long();
  p.live = true;
  open(p);
  w.live->on_close = [](const OpenPosition&, std::string_view, double) -> Result<store::TradeRecord> {
    return fail("liveDirectionMismatch|SHORT");
  };
  w.set_price("BTCUSDT", 94);
  run_book(w.app);
  later();
  run_book(w.app);
  EXPECT_EQ(w.bots().position_count(), 1u);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"liveDirectionMismatch"});
  const auto calls = w.live->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close:s1:sl"), 2);

  w.live->on_close = [](const OpenPosition& q, std::string_view reason, double price) -> Result<store::TradeRecord> {
    auto t = trade_from_position(q, price, reason, 1);
    t.live = true;
    return t;
  };
  later();
  run_book(w.app);
  EXPECT_EQ(w.bots().position_count(), 0u);
  ASSERT_EQ(w.trades().size(), 1u);
  EXPECT_TRUE(w.trades()[0].live);
}

// A gap past the partial and the target in one tick: the close finds the position gone with its stop unreadable and
// starts its wait, which the plan saved in the same tick must not undo.
TEST_F(RunBookTest, APlanSavedAfterAWaitingLiveCloseKeepsTheWaitsStart) {
  OpenPosition p = planned_long();
  p.live = true;
  open(p);
  w.live->on_close = [this](const OpenPosition& q, std::string_view, double) -> Result<store::TradeRecord> {
    live_close::keep_undecided_since(w.app, q, 1234);
    return fail("liveCloseFailed");
  };
  w.set_price("BTCUSDT", 121);
  run_book(w.app);
  ASSERT_EQ(w.bots().position_count(), 1u);
  EXPECT_TRUE(w.bots().positions()[0].partial_price);
  EXPECT_EQ(w.bots().positions()[0].fate_undecided_since, 1234u);
  EXPECT_EQ(stored("s1")->fate_undecided_since, 1234u);
}

TEST_F(RunBookTest, ALivePartialBelowTheMinimumIsDroppedAndNeverRetried) {
  w.add_key("binance", vault::KeyPermission::TradeOnly);
  OpenPosition p = planned_long();
  p.live = true;
  p.qty = 0.01;
  p.plan->partial_fraction = 0.3;
  open(p);
  w.live->rules = bot::engine::QuantityRules{0.01, 0.001};
  w.set_price("BTCUSDT", 111);
  run_book(w.app);
  later();
  run_book(w.app);
  const auto calls = w.live->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "rules:BTCUSDT"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("reduce:"); }), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "move_stop:s1"), 2);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"livePartialBelowMinimum"});
  const auto held = stored("s1");
  EXPECT_EQ(held->partial_fraction, 0);
  EXPECT_EQ(held->partial_price, 111);
  EXPECT_TRUE(held->breakeven_armed);
}

TEST_F(RunBookTest, ALivePartialTakesTheFillAndALockedVaultFailsIt) {
  OpenPosition p = planned_long();
  p.live = true;
  p.qty = 1;
  open(p);
  OpenPosition q = p;
  q.signal_id = "s2";
  q.bot_kind = BotKind::Pump;
  q.exchange_id = "bybit";  // no key for it
  open(q);
  w.add_key("binance", vault::KeyPermission::TradeOnly);
  w.live->rules = bot::engine::QuantityRules{0.01, 0.001};
  w.live->fill = bot::engine::ReduceFill{110.5, 0.49};
  w.set_price("BTCUSDT", 111);
  w.prices.set_price(fakes::ExchangePrices::kBybit, "linear:BTCUSDT", 111);
  run_book(w.app);
  const auto a = stored("s1");
  EXPECT_EQ(a->partial_price, 110.5);
  EXPECT_EQ(a->partial_qty, 0.49);
  EXPECT_EQ(a->partial_fraction, 0.49);
  const auto calls = w.live->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reduce:s1:" + std::to_string(0.5)), calls.end());
  const auto b = stored("s2");
  EXPECT_EQ(b->partial_fraction, 0);
  EXPECT_EQ(b->partial_price, 111);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"livePartialFailed"});
}

TEST_F(RunBookTest, ALivePositionOpenedBeforeAKeyResetIsHeld) {
  OpenPosition p = futures_long();
  p.live = true;
  p.opened_at = 1'000;
  open(p);
  ASSERT_TRUE(store::meta::set(w.store(), "vault_reset_live_at", std::to_string(p.opened_at)));
  w.set_price("BTCUSDT", 90);
  run_book(w.app);
  run_book(w.app);
  EXPECT_EQ(w.bots().position_count(), 1u);
  EXPECT_TRUE(w.live->calls().empty());
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"liveKeyReplacedHeld"});
}

TEST_F(RunBookTest, AnUnprotectedLivePositionIsClosedAsSuch) {
  OpenPosition p = futures_long();
  p.live = true;
  p.unprotected = true;
  open(p);
  w.set_price("BTCUSDT", 101);
  run_book(w.app);
  EXPECT_EQ(w.live->calls(), std::vector<std::string>{"close:s1:unprotected"});
}

TEST_F(RunBookTest, TheCatchUpRunsFirstForPaperAndItsClosedEndsThePosition) {
  OpenPosition live = futures_long();
  live.signal_id = "live";
  live.live = true;
  open(futures_long());
  open(live);
  std::vector<std::string> seen;
  const CatchUpStep catch_up = [&](lib::App& app, const OpenPosition& p, std::uint64_t, std::optional<double>) {
    seen.push_back(p.signal_id);
    record_paper_close(app, p, 101, "invalidated");
    return CatchUpOutcome::Closed;
  };
  w.set_price("BTCUSDT", 130);
  run_book(w.app, catch_up);
  EXPECT_EQ(seen, std::vector<std::string>{"s1"});
  ASSERT_EQ(w.trades().size(), 1u);
  EXPECT_EQ(w.trades()[0].exit_reason, "invalidated");
}

TEST(RunBookRestart, ATakenPartialAndAnArmedBreakevenSurviveARestartAndCountInTheTrade) {
  fakes::TempDir dir;
  {
    ExitWorld first{dir.path()};
    add_position(first.app, planned_long());
    first.set_price("BTCUSDT", 111);  // the partial at 110 and the breakeven at 105
    run_book(first.app);
  }
  ExitWorld second{dir.path()};
  second.clock.advance(120'000);
  second.bots().resume(second.app);
  ASSERT_EQ(second.bots().position_count(), 1u);
  const OpenPosition restored = second.bots().positions()[0];
  EXPECT_EQ(restored.partial_price, 110);
  EXPECT_TRUE(restored.breakeven_armed);

  second.set_price("BTCUSDT", 99);  // not seen since the restart: the stop fills at the price
  run_book(second.app);
  const auto trades = second.trades();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].exit_reason, "breakeven");
  EXPECT_EQ(trades[0].exit, 99);
  // 10x of half a 1 % loss and half a 10 % gain, less the fees.
  EXPECT_NEAR(trades[0].pnl_pct, 10 * (0.5 * -1 + 0.5 * 10) - 1, 1e-9);
  EXPECT_NEAR(trades[0].pnl_quote, 4.4, 1e-9);
  const auto stats = store::trades::stats(second.store(), second.clock, std::nullopt);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total_trades, 1u);
  EXPECT_NEAR(stats->net_pnl_quote, 4.4, 1e-9);
  second.app.runtime().shutdown();
}

}  // namespace
}  // namespace velmora::bot::engine::book
