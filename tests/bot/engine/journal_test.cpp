// The entry journal around the live open and its recovery, against the fake Binance account.
#include "bot/engine/journal.hpp"

#include <gtest/gtest.h>

#include "bot/engine/account_world.hpp"
#include "bot/engine/close.hpp"
#include "bot/engine/tick.hpp"
#include "exchange/protective.hpp"
#include "json/text.hpp"
#include "store/db.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"

namespace velmora::bot::engine::journal {
namespace {

using namespace std::chrono_literals;
using fakes::FakeFuturesAccount;
using fakes::FakeReply;

class Journal : public testing::EngineAccountWorld {
 protected:
  Journal() {
    config = run_live_futures();
    plan.id = "sig-1";
    plan.symbol = "BTCUSDT";
    plan.direction = Direction::Long;
    plan.entry = 100;
    plan.sl = 95;
    plan.tp = {110};
  }

  live::LiveOpenOutcome open() {
    return live::open_live_position(std::nullopt, {}, e.w.app, config, plan, 100, 50, 5, live::Pacing{1ms, {}});
  }
  void settle() { recover(e.w.app, live::Pacing{1ms, {}}); }
  // Tick steps that only write down the settling and each reconciled exchange, in order.
  static TickSteps recording(std::vector<std::string>& calls) {
    return TickSteps{
        .refresh_market = [](lib::App&) { return BtcRegime::Normal; },
        .settle_entries = [&calls](lib::App&) { calls.push_back("settle"); },
        .reconcile_account = [&calls](lib::App&, const std::string& id,
                                      const std::vector<OpenPosition>&) { calls.push_back("reconcile " + id); },
    };
  }
  // A crash after the entry of "sig-1" filled, before the book heard of it: its journal entry and its fill.
  void leave_filled_entry() {
    JournalEntry left{OpenPosition{}, Level{LevelKind::Price, 110}, Level{LevelKind::Price, 95}, e.w.clock.wall_ms()};
    OpenPosition& p = left.position;
    p.signal_id = "sig-1";
    p.exchange_id = "binance";
    p.symbol = "BTCUSDT";
    p.direction = Direction::Long;
    p.leverage = 5;
    p.capital = 100;
    p.live = true;
    ASSERT_TRUE(file(e.w.app, left));
    hand_over("sig-1", BotKind::Futures);
    own_entry("vqsig1", 0.5);
  }
  std::size_t entry_orders() const { return binance.count_for_symbol("POST", "/fapi/v1/order", "BTCUSDT"); }

  BotConfig config;
  signal::Signal plan;
};

TEST_F(Journal, AnOpenThatCannotFileItsEntrySendsNothing) {
  ASSERT_TRUE(e.w.store().run([](store::Connection& c) { return c.exec("DROP TABLE meta"); }));
  const auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), (live::LiveOpenError{"storeWriteFailed", false}));
  EXPECT_EQ(entry_orders(), 0u);
}

// A value the recovery cannot act on is never written over by the next entry, and at start it is kept beside
// with one note while the journal starts afresh.
TEST_F(Journal, AnUnreadableJournalIsSetAsideAtStartAndNeverWrittenOver) {
  JournalEntry negative{OpenPosition{}, Level{LevelKind::Price, 110}, Level{LevelKind::Price, 95}, 1};
  negative.position.signal_id = "other";
  negative.position.exchange_id = "binance";
  negative.position.symbol = "ETHUSDT";
  negative.position.qty = -0.5;
  for (const std::string& damaged : {std::string("[{\"position\":"), json::write_text(std::vector{negative})}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(store::meta::set(e.w.store(), kMetaKey, damaged));
    EXPECT_TRUE(entries(e.w.app).empty());
    EXPECT_EQ(open().error(), (live::LiveOpenError{"storeWriteFailed", false}));
    EXPECT_EQ(entry_orders(), 0u);
    EXPECT_EQ(store::meta::get(e.w.store(), kMetaKey).value(), damaged);

    const auto skips_before = bots().recent_skips().size();
    set_aside_unreadable(e.w.app);
    const auto skips = bots().recent_skips();
    ASSERT_EQ(skips.size(), skips_before + 1);
    EXPECT_EQ(skips.back().reason, "restoreLiveBlocked");
    const std::string aside = skips.back().detail.value_or("");
    ASSERT_TRUE(aside.starts_with("live_entries.unreadable.")) << aside;
    EXPECT_EQ(store::meta::get(e.w.store(), aside).value(), damaged);
    EXPECT_EQ(store::meta::get(e.w.store(), kMetaKey).value(), "[]");
    set_aside_unreadable(e.w.app);  // nothing more to set aside
    EXPECT_EQ(bots().recent_skips().size(), skips_before + 1);
  }
  ASSERT_TRUE(open());
  EXPECT_EQ(entry_orders(), 1u);
}

TEST_F(Journal, AnOpenedEntryStaysUntilItsCallerBooksIt) {
  const auto opened = open();
  ASSERT_TRUE(opened) << opened.error().code;
  const auto filed = entries(e.w.app);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].position.signal_id, "sig-1");
  EXPECT_EQ(filed[0].stop, (Level{LevelKind::Price, 95}));
  EXPECT_EQ(filed[0].take_profit, (Level{LevelKind::Price, 110}));
  EXPECT_TRUE(holds_symbol(e.w.app, "binance", "BTCUSDT"));
  settle();  // its open is still under way here: left alone
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_EQ(binance.account().resting().size(), 2u);

  // As after a crash once the row was stored: the book has it, so the recovery only takes the entry out.
  OpenPosition p = filed[0].position;
  p.entry_order_id = opened->entry_order_id;
  p.stop_algo_id = opened->stop_algo_id;
  p.tp_algo_id = opened->tp_algo_id;
  book::add_position(e.w.app, p);
  hand_over(p.signal_id, p.bot_kind);
  settle();
  EXPECT_TRUE(entries(e.w.app).empty());
  EXPECT_EQ(bots().positions().size(), 1u);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  EXPECT_EQ(entry_orders(), 1u);
}

TEST_F(Journal, AJournaledSymbolRefusesANewOpen) {
  JournalEntry held{OpenPosition{}, Level{LevelKind::Price, 110}, Level{LevelKind::Price, 95}, 1};
  held.position.signal_id = "other";
  held.position.exchange_id = "binance";
  held.position.symbol = "BTCUSDT";
  ASSERT_TRUE(file(e.w.app, held));
  EXPECT_EQ(open().error().code, "liveSymbolHeld");
  EXPECT_EQ(entry_orders(), 0u);
}

TEST_F(Journal, AnEntryNeverSentLeavesAfterTwoMinutesWithNoOrder) {
  // The placement is lost on the way: the open cannot tell and keeps the entry for the recovery.
  binance.account().refuse_next("POST", "/fapi/v1/order", FakeReply{503, "{}"});
  const auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().entry_sent);
  ASSERT_EQ(entries(e.w.app).size(), 1u);
  e.w.clock.advance(119'000);
  settle();
  EXPECT_EQ(entries(e.w.app).size(), 1u);
  e.w.clock.advance(1'000);
  settle();
  EXPECT_TRUE(entries(e.w.app).empty());
  EXPECT_TRUE(binance.account().orders().empty());
  EXPECT_TRUE(bots().positions().empty());
}

TEST_F(Journal, ALeftoverFillIsProtectedOnceWithTheStaleStopCancelled) {
  // A crash after the entry filled and its stop was placed, before the book heard of either.
  ASSERT_NO_FATAL_FAILURE(leave_filled_entry());
  ASSERT_TRUE(exchange::orders::place_protective(ex(), key(), "BTCUSDT", 95, true, false));
  bots().disarm_live(BotKind::Futures);  // as every restart leaves it
  e.w.vault().lock();
  settle();
  settle();
  EXPECT_EQ(ring(), std::vector<std::string>{"liveVaultLocked"});
  EXPECT_EQ(entries(e.w.app).size(), 1u);
  ASSERT_TRUE(e.w.vault().unlock(*e.w.app.data_dir() / "vault.velm", "password123"));
  settle();
  EXPECT_TRUE(entries(e.w.app).empty());
  EXPECT_EQ(ring().back(), "liveOwnEntryAdopted");
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "sig-1"));
  const auto book = bots().positions();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_FALSE(book[0].unprotected);
  EXPECT_DOUBLE_EQ(book[0].qty, 0.5);
  const auto resting = binance.account().resting();
  ASSERT_EQ(resting.size(), 2u);
  EXPECT_EQ(resting[0].type, "STOP_MARKET");
  EXPECT_EQ(resting[1].type, "TAKE_PROFIT_MARKET");
  EXPECT_EQ(entry_orders(), 1u);
}

TEST_F(Journal, ALeftoverFillWhoseStopIsRefusedIsFlattenedAndItsSignalKeepsTheReasonOnce) {
  ASSERT_NO_FATAL_FAILURE(leave_filled_entry());
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder", FakeFuturesAccount::refusal(-2021, "would trigger"));
  settle();
  settle();
  EXPECT_TRUE(entries(e.w.app).empty());
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(FakeFuturesAccount::Position{}).amt, 0.0);
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "unprotected");
  EXPECT_EQ(std::ranges::count(ring(), "liveProtectiveStopFailed"), 1);
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "sig-1"));
  const auto rows = e.w.store().run([](store::Connection& c) -> Result<std::int64_t> {
    auto st = c.prepare("SELECT COUNT(*) FROM signal_skips WHERE signal_id = 'sig-1' AND reason = "
                        "'liveProtectiveStopFailed' AND bot_kind = 'futures'");
    if (!st || st->step() != store::Statement::Step::row) return fail("query");
    return st->int64(0).value_or(-1);
  });
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, 1);
  EXPECT_EQ(entry_orders(), 2u);  // the entry and its close, nothing sent again
}

TEST_F(Journal, APassThatFoundTheVaultLockedIsRepeatedOnTheFirstTickAfterTheUnlock) {
  std::vector<std::string> calls;
  const TickSteps steps = recording(calls);
  const auto reconciles = [&] { return std::ranges::count(calls, std::string("reconcile binance")); };
  e.w.vault().lock();
  tick(e.w.app, steps);
  e.w.clock.advance(4'000);
  tick(e.w.app, steps);
  EXPECT_EQ(reconciles(), 1);
  ASSERT_TRUE(e.w.vault().unlock(*e.w.app.data_dir() / "vault.velm", "password123"));
  e.w.clock.advance(4'000);
  tick(e.w.app, steps);
  EXPECT_EQ(reconciles(), 2);
  // With the keys, the minute's rhythm again.
  e.w.clock.advance(4'000);
  tick(e.w.app, steps);
  EXPECT_EQ(reconciles(), 2);
  e.w.clock.advance(60'000);
  tick(e.w.app, steps);
  EXPECT_EQ(reconciles(), 3);
}

TEST_F(Journal, TheTickSettlesEntriesBeforeItReconciles) {
  std::vector<std::string> calls;
  const TickSteps steps = recording(calls);
  tick(e.w.app, steps);
  EXPECT_EQ(calls, (std::vector<std::string>{"settle", "reconcile binance"}));
  EXPECT_TRUE(default_tick_steps().settle_entries);
}

}  // namespace
}  // namespace velmora::bot::engine::journal
