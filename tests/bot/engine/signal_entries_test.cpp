#include "bot/engine/signal_entries.hpp"

#include <gtest/gtest.h>

#include "fakes/engine_world.hpp"
#include "store/positions.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::kBotWorldNow;

class SignalEntries : public ::testing::Test {
 protected:
  BotManager& bots() { return e.w.bots(); }
  std::vector<std::string> ring() {
    std::vector<std::string> out;
    for (const auto& s : bots().recent_skips()) out.push_back(s.detail ? s.reason + "|" + *s.detail : s.reason);
    return out;
  }
  // Live opens succeed with a fill at 100.2, or fail with the code given.
  entry::EntrySteps live_steps(std::optional<std::string> failure = std::nullopt) {
    entry::EntrySteps steps = entry::default_entry_steps();
    steps.open_live = [this, failure](lib::App&, const BotConfig&, const signal::Signal&, const TakeProfitTarget&,
                                      double, double, std::uint8_t leverage,
                                      const OpenPosition&) -> Result<entry::LiveOpenResult> {
      ++live_opens;
      live_leverage = leverage;
      if (on_live_open) on_live_open();
      if (failure) return fail(*failure);
      return entry::LiveOpenResult{.avg_fill_price = 100.2,
                                   .filled_qty = 0.5,
                                   .entry_order_id = 77,
                                   .stop_algo_id = 78,
                                   .placed = {"tp1", std::nullopt, 105}};
    };
    steps.close_position = [this](lib::App&, std::string_view id, BotKind kind, std::string_view reason) {
      closes.push_back(std::string(id) + " " + std::string(kind_name(kind)) + " " + std::string(reason));
    };
    return steps;
  }

  fakes::EngineWorld e;
  int live_opens = 0;
  std::uint8_t live_leverage = 0;
  std::function<void()> on_live_open;
  std::vector<std::string> closes;
};

TEST_F(SignalEntries, PaperOpenIsStoredBookedAndHandled) {
  e.start(BotKind::Futures);
  e.add_signal("s1");
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  const auto book = bots().positions();
  ASSERT_EQ(book.size(), 1u);
  const OpenPosition& p = book[0];
  EXPECT_EQ(p.signal_id, "s1");
  EXPECT_EQ(p.entry, 100);
  EXPECT_EQ(p.notional_usdt, 30);
  EXPECT_EQ(p.leverage, 3);
  EXPECT_EQ(p.fr_at_open, 0.01);
  EXPECT_EQ(p.ld_at_open, 1e6);
  EXPECT_EQ(p.opened_at, kBotWorldNow);
  EXPECT_FALSE(p.live);
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));
  auto rows = store::positions::load_all(e.w.store());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].signal_id, "s1");

  // Handled: a second pass changes nothing.
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  EXPECT_EQ(bots().positions().size(), 1u);
}

TEST_F(SignalEntries, TrippedTodayEvaluatesNothing) {
  e.start(BotKind::Futures);
  e.add_signal("s1");
  bots().set_tripped_day(utc_day_start(kBotWorldNow));
  entry::enter_signals(e.w.app, BtcRegime::Unknown);
  EXPECT_TRUE(ring().empty());
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "s1"));
}

TEST_F(SignalEntries, ASkipOfOneKindLeavesTheOthersToJudge) {
  BotConfig futures = e.start(BotKind::Futures);
  futures.symbols = {"ETHUSDT"};
  bots().put_config(futures);
  e.start(BotKind::Spot);
  e.add_signal("s1");
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  EXPECT_EQ(ring(), std::vector<std::string>{"symbolFiltered"});
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));  // a final reason
  ASSERT_EQ(bots().positions().size(), 1u);
  EXPECT_EQ(bots().positions()[0].bot_kind, BotKind::Spot);
  EXPECT_FALSE(bots().positions()[0].fr_at_open);
}

TEST_F(SignalEntries, AWaitRecordsNothingAndComesBackNextTick) {
  e.start(BotKind::Futures);
  e.add_signal("s1");
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 102);
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  EXPECT_TRUE(ring().empty());
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "s1"));
  e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 99.5);
  e.w.clock.advance(6'000);  // past the price cache
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  ASSERT_EQ(bots().positions().size(), 1u);
  EXPECT_EQ(bots().positions()[0].entry, 99.5);
}

TEST_F(SignalEntries, APositionTakenDuringTheMarketWaitIsNotExceeded) {
  e.start(BotKind::Futures);  // 3 positions at most
  for (const char* id : {"a", "b"})
    bots().push_position(fakes::open_position(id, BotKind::Futures, std::string("X") + id, false));
  e.add_signal("s1");
  // A user trade fills the last place while this evaluation waits on the depth request.
  e.svc.server().handle("GET", "/api/v1/market/depth/BTCUSDT", [this](const fakes::RecordedRequest&) {
    bots().push_position(fakes::open_position("user", BotKind::Futures, "XUSER", false));
    return fakes::FakeReply{200, R"({"symbol":"BTCUSDT","bid_depth_usd":5e5,"ask_depth_usd":5e5})"};
  });
  entry::enter_signals(e.w.app, BtcRegime::Normal);
  EXPECT_EQ(bots().position_count_of(BotKind::Futures), 3u);
  EXPECT_FALSE(bots().has_position("s1", BotKind::Futures));
  EXPECT_EQ(ring(), std::vector<std::string>{"botMaxPositions|3/3"});
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "s1"));  // judged again once a place frees up
}

TEST_F(SignalEntries, LiveOpenUsesTheCappedLeverageAndThePilot) {
  BotConfig c = e.start(BotKind::Futures);
  c.leverage = 50;
  c.live = true;
  bots().put_config(c);
  bots().set_pilot_left(BotKind::Futures, 3);
  e.add_signal("s1");
  entry::enter_signals(e.w.app, BtcRegime::Normal, live_steps());
  EXPECT_EQ(live_opens, 1);
  EXPECT_EQ(live_leverage, 5);  // the balanced level's maximum
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 2u);
  EXPECT_EQ(e.w.meta("pilot_left.futures"), "2");
  const auto book = bots().positions();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_TRUE(book[0].live);
  EXPECT_EQ(book[0].entry, 100.2);
  EXPECT_EQ(book[0].qty, 0.5);
  EXPECT_DOUBLE_EQ(book[0].notional_usdt, 50.1);  // what was filled
  EXPECT_EQ(book[0].entry_order_id, 77);
  EXPECT_FALSE(book[0].unprotected);
  EXPECT_EQ(book[0].tp, 105);
  EXPECT_TRUE(closes.empty());
}

TEST_F(SignalEntries, FailedLiveOpenIsRecordedWithItsCode) {
  BotConfig c = e.start(BotKind::Futures);
  c.live = true;
  bots().put_config(c);
  bots().set_pilot_left(BotKind::Futures, 3);
  e.add_signal("s1");
  entry::enter_signals(e.w.app, BtcRegime::Normal, live_steps("liveVaultLocked"));
  EXPECT_EQ(ring(), std::vector<std::string>{"liveVaultLocked"});
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 3u);
}

TEST_F(SignalEntries, BotStoppedDuringALiveOpenClosesTheFreshPosition) {
  BotConfig c = e.start(BotKind::Futures);
  c.live = true;
  bots().put_config(c);
  e.add_signal("s1");
  on_live_open = [this] { bots().mark_stopped(e.w.app, BotKind::Futures); };
  entry::enter_signals(e.w.app, BtcRegime::Normal, live_steps());
  EXPECT_TRUE(bots().has_position("s1", BotKind::Futures));  // added first, then closed by the book
  EXPECT_EQ(closes, std::vector<std::string>{"s1 futures stopped"});
}

TEST_F(SignalEntries, PaperOpenOfABotStoppedDuringTheTickStaysOpen) {
  e.start(BotKind::Futures);
  e.add_signal("s1");
  e.svc.server().handle("GET", "/api/v1/market/depth/BTCUSDT", [this](const fakes::RecordedRequest&) {
    bots().mark_stopped(e.w.app, BotKind::Futures);
    return fakes::FakeReply{200, R"({"symbol":"BTCUSDT","bid_depth_usd":5e5,"ask_depth_usd":5e5})"};
  });
  entry::enter_signals(e.w.app, BtcRegime::Normal, live_steps());
  EXPECT_TRUE(bots().has_position("s1", BotKind::Futures));
  EXPECT_TRUE(closes.empty());
}

}  // namespace
}  // namespace velmora::bot::engine
