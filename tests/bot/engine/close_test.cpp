// Trade rows of paper closes, and the closes themselves against loopback prices, a scripted live side and
// a store that may not open.
#include "bot/engine/close.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "bot/commands.hpp"
#include "fakes/exit_world.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"

namespace velmora::bot::engine::book {
namespace {

using fakes::ExitWorld;

// Capital 100 at 5x makes a notional of 500, which is a qty of 5 at the entry of 100. A price move
// of 1% is thus 5% of the capital.
OpenPosition position(std::string id, BotKind kind, bool live = false) {
  OpenPosition p = fakes::open_position(std::move(id), kind, "ETHUSDT", live);
  p.capital = 100;
  p.leverage = 5;
  p.notional_usdt = 500;
  p.qty = 5;
  return p;
}

// A liquidation takes margin and not the price move: with a notional of 500 the loss is the whole
// capital of 100, with 250 it is 250 / 3 = 83.33. The unlevered figure still follows the price: 82
// - 100 - 0.12 = -18.12.
TEST(TradeFromPosition, ProfitTable) {
  struct Row {
    const char* name;
    std::function<void(OpenPosition&)> setup;
    double exit;
    const char* reason;
    double pnl_pct, pnl_quote, unlevered;
  };
  const auto none = [](OpenPosition&) {};
  // The futures rows pay 0.5 in fees, 0.1% of 500. The partial row sells half at 110 and half at
  // 120, a mean gain of 15%: 15 * 5 - 0.5 = 74.5. A fraction of 3 is cut to 1, so everything left
  // at 110 and the exit at 90 no longer matters: 10 * 5 - 0.5 = 49.5.
  const std::vector<Row> rows{
      {"liquidation loses the margin", none, 82, "liquidation", -100, -100, (82 - 100) - 0.12},
      {"liquidation of part of the capital", [](OpenPosition& p) { p.notional_usdt = 250; }, 70, "liquidation",
       -250.0 / 3, -250.0 / 3, -30.12},
      {"liquidation at capital 0", [](OpenPosition& p) { p.capital = 0; }, 82, "liquidation", -100, 0, -18.12},
      {"spot liquidation", [](OpenPosition& p) { p.bot_kind = BotKind::Spot; }, 82, "liquidation", -100, -100,
       -18.12},
      {"long at its entry", none, 100, "horizon", -0.5, -0.5, -0.12},
      {"short at its entry", [](OpenPosition& p) { p.direction = Direction::Short; }, 100, "horizon", -0.5, -0.5,
       -0.08},
      {"spot pays both fees unlevered", [](OpenPosition& p) { p.bot_kind = BotKind::Spot, p.leverage = 1, p.notional_usdt = 100; },
       110, "tp", 9.8, 9.8, 9.88},
      {"a partial taken at 110", [](OpenPosition& p) { p.partial_fraction = 0.5, p.partial_price = 110; }, 120,
       "tp", 5 * 15 - 0.5, 74.5, 14.88},
      {"a partial fraction above 1 counts as 1", [](OpenPosition& p) { p.partial_fraction = 3, p.partial_price = 110; },
       90, "sl", 49.5, 49.5, 9.88},
  };
  for (const Row& r : rows) {
    OpenPosition p = position("s", BotKind::Futures);
    r.setup(p);
    const store::TradeRecord t = trade_from_position(p, r.exit, r.reason, 42);
    EXPECT_NEAR(t.pnl_pct, r.pnl_pct, 1e-9) << r.name;
    EXPECT_NEAR(t.pnl_quote, r.pnl_quote, 1e-9) << r.name;
    EXPECT_EQ(t.pnl_usdt, t.pnl_quote) << r.name;
    EXPECT_EQ(t.pnl_pct_of_capital, t.pnl_pct) << r.name;
    // Ends the test before the optional is read, since reading an empty one is undefined.
    ASSERT_TRUE(t.unlevered_net_pct) << r.name;
    EXPECT_NEAR(*t.unlevered_net_pct, r.unlevered, 1e-9) << r.name;
  }
}

TEST(TradeFromPosition, CopiesThePositionAndFillsThePaperDefaults) {
  OpenPosition p = position("sig", BotKind::TradingView);
  // A notional of 0 becomes an empty field in the trade, while an effective leverage of 0 is
  // replaced by the leverage of 5.
  p.notional_usdt = 0;
  p.effective_leverage = 0;
  p.sizing_mode = SizingMode::Risk;
  p.risk_pct = 1.5;
  p.fr_at_open = 0.01;
  p.tp_target = "tp2";
  p.tp_fallback_from = "tp3";
  p.manual = true;
  const store::TradeRecord t = trade_from_position(p, 101, "manual", 77);
  EXPECT_EQ(t.bot_kind, "tradingview");
  EXPECT_EQ(t.exit_reason, "manual");
  EXPECT_EQ(t.closed_at, 77u);
  EXPECT_EQ(t.opened_at, p.opened_at);
  EXPECT_EQ(t.sizing_mode, "risk");
  EXPECT_EQ(t.risk_pct, 1.5);
  EXPECT_EQ(t.notional_usdt, std::nullopt);
  EXPECT_EQ(t.effective_leverage, 5.0);
  EXPECT_EQ(t.tp_target, "tp2");
  EXPECT_EQ(t.tp_fallback_from, "tp3");
  EXPECT_FALSE(t.live);
  EXPECT_EQ(t.fill_entry, std::nullopt);
  EXPECT_TRUE(t.manual);
}

TEST(TradeFromKeyReset, ClosesTheBookEntryAtItsEntryWithNoProfit) {
  OpenPosition p = position("sig", BotKind::Futures, true);
  // The trade is sized from qty times entry: 2 * 100 = 200, which over a capital of 100 is an
  // effective leverage of 2. The 500 and 5x from position() are not used.
  p.qty = 2;
  const store::TradeRecord t = trade_from_key_reset(p, 9);
  EXPECT_EQ(t.exit_reason, "keyResetBookClose");
  EXPECT_TRUE(t.live);
  EXPECT_EQ(t.exit, 100);
  EXPECT_EQ(t.pnl_pct, 0);
  EXPECT_EQ(t.pnl_quote, 0);
  EXPECT_EQ(t.unlevered_net_pct, std::nullopt);
  EXPECT_EQ(t.notional_usdt, 200);
  EXPECT_EQ(t.effective_leverage, 2);
}

class CloseTest : public ::testing::Test {
 protected:
  CloseTest() { w.set_price("ETHUSDT", 104); }
  void open(const OpenPosition& p) { add_position(w.app, p); }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> out;
    // A store that cannot be read gives an empty list, the same as a store with no rows.
    if (auto rows = store::positions::load_all(w.store()))
      for (const auto& r : *rows) out.push_back(r.signal_id + ":" + r.bot_kind);
    return out;
  }

  fakes::TempDir dir;
  ExitWorld w{dir.path()};
};

TEST_F(CloseTest, CloseAllClosesThePaperPositionsOfTheKindsAndLeavesAFailedLiveOne) {
  open(position("a", BotKind::Futures));
  open(position("b", BotKind::Spot, true));
  open(position("c", BotKind::Pine));
  open(position("d", BotKind::Pump));
  const std::array<BotKind, 3> kinds{BotKind::Futures, BotKind::Spot, BotKind::Pump};
  close_all(w.app, "dailyStop", kinds);
  // On the second pass a and d are gone and make no new trades, while b, whose live close fails
  // without an on_close script, is tried and noted again. Position c stays open because Pine is
  // not among the kinds.
  close_all(w.app, "dailyStop", kinds);
  std::vector<std::string> closed;
  for (const auto& t : w.trades()) {
    closed.push_back(t.signal_id);
    EXPECT_EQ(t.exit_reason, "dailyStop");
    EXPECT_EQ(t.exit, 104);
  }
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"b:spot", "c:pine"}));
  // Every failure but the key-reset hold is shown every time.
  EXPECT_EQ(w.ring_reasons(), (std::vector<std::string>{"liveCloseFailed", "liveCloseFailed"}));
  EXPECT_TRUE(w.bots().claim_close("b", BotKind::Spot));  // the claim was released
}

TEST_F(CloseTest, CloseAllNotesTheKeyResetHoldOnce) {
  open(position("b", BotKind::Futures, true));
  w.live->on_close = [](const OpenPosition&, std::string_view, double) -> Result<store::TradeRecord> {
    return fail("liveKeyReplacedHeld");
  };
  close_all(w.app, "dailyStop", kAllBotKinds);
  close_all(w.app, "dailyStop", kAllBotKinds);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"liveKeyReplacedHeld"});
}

TEST_F(CloseTest, AStoreThatCannotOpenStillTakesThePositionOutOfTheBook) {
  fakes::TempDir other;
  // A directory cannot be opened as a database file, so the store writes fail while the book goes
  // on working.
  std::filesystem::create_directory(other.path() / store::kDatabaseFile);  // where the database file should be
  ExitWorld broken{other.path()};
  broken.set_price("ETHUSDT", 104);
  add_position(broken.app, position("a", BotKind::Futures));
  close_position(broken.app, "a", BotKind::Futures, "manual");
  EXPECT_EQ(broken.bots().position_count(), 0u);
  const auto ring = broken.bots().recent_skips();
  ASSERT_EQ(ring.size(), 2u);  // the save when it was added, then the trade
  for (const auto& s : ring) {
    EXPECT_EQ(s.reason, "storeWriteFailed");
    EXPECT_EQ(s.symbol, "ETHUSDT");
    EXPECT_TRUE(s.detail && !s.detail->empty());
  }
}

TEST_F(CloseTest, ClosePositionOfAnUnknownIdOrWithoutAPriceDoesNothing) {
  open(position("a", BotKind::Futures));
  close_position(w.app, "zz", BotKind::Futures, "manual");
  // A position is found by id and kind together; the id alone does not match.
  close_position(w.app, "a", BotKind::Spot, "manual");
  OpenPosition far = position("f", BotKind::Futures);
  // No price is set for this symbol, so there is nothing to close at and the position stays open
  // without a note.
  far.symbol = "NOPRICEUSDT";
  open(far);
  close_position(w.app, "f", BotKind::Futures, "manual");
  EXPECT_EQ(w.bots().position_count(), 2u);
  EXPECT_TRUE(w.trades().empty());
  EXPECT_TRUE(w.ring_reasons().empty());
}

// Another closer at work on the position (a tick saving it, or closing it itself) holds its claim when the
// close comes: the close waits for it, then finds the position as that closer left it.
TEST_F(CloseTest, ACloseWaitsForTheCloserAtWorkOnThePosition) {
  struct Row {
    const char* name;
    bool holder_closes;
    const char* reason;
  };
  for (const Row& r : {Row{"the holder only saved it", false, "manual"}, Row{"the holder closed it", true, "tp"}}) {
    fakes::TempDir here;
    ExitWorld world{here.path()};
    world.set_price("ETHUSDT", 104);
    add_position(world.app, position("a", BotKind::Futures));
    // The main thread plays the closer at work and takes the claim before the second thread
    // starts, so that thread has to wait.
    ASSERT_TRUE(world.bots().claim_close("a", BotKind::Futures)) << r.name;
    // Ends the waiting loop if the close returns without ever waiting; otherwise the loop would
    // spin forever.
    std::atomic<bool> done = false;
    std::jthread closer([&] {
      close_position(world.app, "a", BotKind::Futures, "manual");
      done = true;
    });
    while (world.bots().claim_waiters() == 0 && !done) std::this_thread::yield();
    // Recorded before the claim is released, so the waiting close finds no position and adds no
    // second trade. The one trade keeps the reason tp.
    if (r.holder_closes) record_paper_close(world.app, *world.bots().positions().begin(), 104, "tp");
    world.bots().release_close("a", BotKind::Futures);
    closer.join();
    EXPECT_EQ(world.bots().position_count(), 0u) << r.name;
    const auto trades = world.trades();
    ASSERT_EQ(trades.size(), 1u) << r.name;
    EXPECT_EQ(trades[0].exit_reason, r.reason) << r.name;
    EXPECT_TRUE(world.bots().claim_close("a", BotKind::Futures)) << r.name;  // nothing left claimed
  }
}

TEST_F(CloseTest, AManualCloseOfAPositionHeldAfterAKeyResetClosesOnlyTheBookEntry) {
  OpenPosition p = position("a", BotKind::Futures, true);
  open(p);
  // The reset is dated 1 ms after the opening, so the position counts as opened under the earlier
  // key and is held.
  ASSERT_TRUE(store::meta::set(w.store(), "vault_reset_live_at", std::to_string(p.opened_at + 1)));
  // A close with the reason stopped leaves it held. The manual one below gives it up in the book,
  // at its entry price and with no profit.
  close_position(w.app, "a", BotKind::Futures, "stopped");
  EXPECT_EQ(w.bots().position_count(), 1u);
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"liveKeyReplacedHeld"});

  close_position(w.app, "a", BotKind::Futures, "manual");
  EXPECT_EQ(w.bots().position_count(), 0u);
  EXPECT_TRUE(w.live->calls().empty());  // no order reached the exchange
  const auto trades = w.trades();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].exit_reason, "keyResetBookClose");
  EXPECT_EQ(trades[0].exit, trades[0].entry);
  EXPECT_EQ(trades[0].pnl_quote, 0);
  EXPECT_EQ(w.ring_reasons().back(), "liveKeyResetBookClosed");
}

TEST_F(CloseTest, ALiveCloseRecordsTheReturnedTradeOrNotesItsCodeOnce) {
  open(position("a", BotKind::Futures, true));
  w.live->on_close = [](const OpenPosition&, std::string_view, double) -> Result<store::TradeRecord> {
    return fail("liveVaultLocked");
  };
  close_position(w.app, "a", BotKind::Futures, "manual");
  // close_position notes the repeated code once, while the close_all test above gets a note for
  // each failed pass.
  close_position(w.app, "a", BotKind::Futures, "manual");
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"liveVaultLocked"});
  // The callback is given the reason and the price of 104, and the trade it returns is the one
  // recorded. That this close gets through also shows that both failed ones gave back their
  // claims.
  w.live->on_close = [](const OpenPosition& p, std::string_view reason, double price) -> Result<store::TradeRecord> {
    auto t = trade_from_position(p, price, reason, 5);
    t.live = true;
    t.fill_exit = price;
    return t;
  };
  close_position(w.app, "a", BotKind::Futures, "remoteKill");
  ASSERT_EQ(w.trades().size(), 1u);
  EXPECT_EQ(w.trades()[0].exit_reason, "remoteKill");
  EXPECT_EQ(w.trades()[0].fill_exit, 104);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(CloseTest, ARegimeVetoOfASignalTwoBotsFollowClosesBothWithOneNote) {
  open(position("v", BotKind::Futures));
  open(position("v", BotKind::Pump));
  open(position("other", BotKind::Futures));
  signal::RegimeVetoEvent e;
  e.signal_id = "v";
  e.symbol = "ETHUSDT";
  // A code of blanks counts as no code, so the note falls back to the text. Further down a real
  // code goes before the text, which is still set.
  e.reason_code = "  ";
  e.reason_text = "BTC broke down";
  veto_close_task(w.app, e);
  EXPECT_EQ(w.bots().position_count(), 1u);
  const auto trades = w.trades();
  ASSERT_EQ(trades.size(), 2u);
  for (const auto& t : trades) {
    EXPECT_EQ(t.exit_reason, "veto");
    EXPECT_EQ(t.veto_reason_text, "BTC broke down");
  }
  // The 2 is the number of positions closed: futures and pump both follow signal v and share one
  // note.
  EXPECT_EQ(w.ring_reasons(), std::vector<std::string>{"vetoClosed|2|BTC broke down"});

  e.signal_id = "other";
  e.reason_code = "btc_regime_turn_bearish";
  veto_close_task(w.app, e);
  EXPECT_EQ(w.ring_reasons().back(), "vetoClosed|1|btc_regime_turn_bearish");
}

TEST_F(CloseTest, AManualTradeIsMarkedManual) {
  OpenPosition p = position("m", BotKind::Futures);
  // The mark comes from the position, not from the close reason: both are closed with the reason
  // manual, and n is still not a manual trade.
  p.manual = true;
  open(p);
  open(position("n", BotKind::Futures));
  close_position(w.app, "m", BotKind::Futures, "manual");
  close_position(w.app, "n", BotKind::Futures, "manual");
  for (const auto& t : w.trades()) EXPECT_EQ(t.manual, t.signal_id == "m") << t.signal_id;
}

TEST_F(CloseTest, AddPositionSavesTouchesAndAppends) {
  open(position("a", BotKind::Futures));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"a:futures"});
  EXPECT_TRUE(w.bots().opened_within_minute("a", BotKind::Futures, w.clock.wall_ms()));
  EXPECT_EQ(w.bots().position_count(), 1u);
}

// Engine opens and hand-opened trades race on one kind: the limit holds in the book and in the store, and
// every loser is told the bot's limit.
TEST_F(CloseTest, ConcurrentOpensStopAtTheLimit) {
  constexpr std::size_t kThreads = 16;
  BotConfig config = fakes::paper_config(BotKind::Futures);
  config.max_positions = 2;
  w.bots().put_config(config);
  risk::RiskLimits limits = w.app.state<risk::RiskManager>()->limits();
  // Raises the account limit in this copy alone, which the engine path gets through within_limits.
  // The manual path is not given the copy, so the next line makes sure that the app's own limit is
  // above 2 as well; otherwise a refusal could name that limit instead.
  limits.max_concurrent_positions = 20;
  ASSERT_GT(w.app.state<risk::RiskManager>()->limits().max_concurrent_positions, config.max_positions);

  // One element per thread, so the writes need no lock.
  std::vector<std::string> refusals(kThreads);
  {
    // The threads join when this block ends, so every open is finished before the book, the store
    // and the refusals are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        OpenPosition p = position("s" + std::to_string(i), BotKind::Futures);
        // Each open has a market of its own, so that the bot's limit is what refuses it.
        p.symbol = "C" + std::to_string(i) + "USDT";
        // Even numbers open as the engine does, odd ones as hand-opened trades; both must stop at
        // the same limit.
        if (i % 2 == 0) {
          if (auto refused = add_position_if(w.app, p, within_limits(limits, config))) refusals[i] = refused->text();
        } else if (auto added = commands::add_manual_position(w.app, p); !added) {
          refusals[i] = added.error();
        }
      });
  }

  EXPECT_EQ(w.bots().position_count_of(BotKind::Futures), config.max_positions);
  std::vector<std::string> in_book;
  for (const auto& p : w.bots().positions()) in_book.push_back(p.signal_id + ":futures");
  auto stored = stored_ids();
  std::ranges::sort(in_book);
  std::ranges::sort(stored);
  EXPECT_EQ(stored, in_book);
  // Sixteen opens less the two that fit make fourteen refusals, and a refused open has left no row
  // in the store.
  EXPECT_EQ(std::ranges::count(refusals, std::string("botMaxPositions|2/2")), kThreads - config.max_positions);
}

TEST_F(CloseTest, AnOpenOfAHeldSignalKeepsTheHeldRow) {
  open(position("a", BotKind::Futures));
  OpenPosition again = position("a", BotKind::Futures);
  // This check lets everything pass, so the refusal comes from add_position_if itself, for an id
  // and kind already held.
  const auto refused = add_position_if(w.app, again, [](const auto&) { return std::optional<Skip>(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), "marketHeld");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"a:futures"});
  EXPECT_EQ(w.bots().position_count(), 1u);
}

}  // namespace
}  // namespace velmora::bot::engine::book
