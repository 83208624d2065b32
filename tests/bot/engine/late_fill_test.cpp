// Late-fill adoption against the fake Binance account: what an unsettled order answers, and a fill adopted,
// protected, closed again or flattened.
#include "bot/engine/late_fill.hpp"

#include <gtest/gtest.h>

#include "bot/engine/account_world.hpp"
#include "util/clock.hpp"

namespace velmora::bot::engine::user_entry {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBinance;
using fakes::FakeReply;

class LateFill : public testing::EngineAccountWorld {
 protected:
  LateFill() {
    planned.signal_id = "manual-tv-1";
    planned.bot_kind = BotKind::TradingView;
    planned.exchange_id = "binance";
    planned.symbol = "BTCUSDT";
    planned.direction = Direction::Long;
    planned.leverage = 5;
    planned.entry = 100;
    planned.qty = 0.5;
    planned.tp = 110;
    planned.sl = 95;
    planned.notional_usdt = 50;
    planned.capital = 50;
    planned.opened_at = fakes::kBotWorldNow;
  }

  LateFillOutcome adopt(std::uint64_t since = 10'000, BotKind kind = BotKind::TradingView,
                        std::optional<Level> sl = std::nullopt) {
    OpenPosition p = planned;
    p.bot_kind = kind;
    return adopt_late_fill(e.w.app, p, take_profit, sl.value_or(stop), since, kind, {}, live::Pacing{1ms, {}});
  }
  void armed_tv(bool live) {
    BotConfig c = fakes::paper_config(BotKind::TradingView);
    c.live = live;
    c.mode = TradeMode::Live;
    bots().put_config(c);
  }
  std::size_t status_reads() const { return binance.requests(FakeBinance::kFutures, "GET", "/fapi/v1/order").size(); }

  OpenPosition planned;
  Level take_profit{LevelKind::Price, 110};
  Level stop{LevelKind::Price, 95};
};

// An order the exchange knows, still open or ended without a fill.
std::string state_reply(const std::string& status) {
  return json::Value{{"orderId", 7}, {"status", status}, {"avgPrice", "0"}, {"cumQuote", "0"}, {"executedQty", "0"}}
      .dump();
}

TEST_F(LateFill, UnsettledOrdersAreAskedAgainAndEndedOnesFail) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // none: the fake does not know the order (-2013)
    std::uint64_t since;
    LateFillOutcome outcome;
  };
  const Case cases[] = {
      {"new", state_reply("NEW"), 10'000, LateFillUnconfirmed{}},
      {"partly filled", state_reply("PARTIALLY_FILLED"), 10'000, LateFillUnconfirmed{}},
      {"cancelled", state_reply("CANCELED"), 10'000, LateFillFailed{}},
      {"unknown at 119,999 ms", std::nullopt, 119'999, LateFillUnconfirmed{}},
      {"unknown at 120,000 ms", std::nullopt, 120'000, LateFillFailed{}},
  };
  for (const Case& c : cases) {
    if (c.reply) binance.script(FakeBinance::kFutures, "GET", "/fapi/v1/order", {FakeReply{200, *c.reply}});
    else binance.clear_script(FakeBinance::kFutures, "GET", "/fapi/v1/order");
    EXPECT_EQ(adopt(c.since), c.outcome) << c.name;
  }
  EXPECT_TRUE(binance.requests(FakeBinance::kFutures, "POST", "/fapi/v1/order").empty());
  EXPECT_TRUE(binance.account().algos().empty());
  e.w.vault().lock();
  const std::size_t reads = status_reads();
  EXPECT_EQ(adopt(), LateFillOutcome(LateFillUnconfirmed{}));
  EXPECT_EQ(status_reads(), reads);
}

TEST_F(LateFill, AFillJoinsTheBookProtectedOnceAndUsesAPilot) {
  armed_tv(true);
  bots().set_pilot_left(BotKind::TradingView, 3);
  own_entry("vqmanualtv1", 0.5);
  move_price(101);
  const auto outcome = adopt();
  ASSERT_TRUE(std::holds_alternative<LateFillFilled>(outcome));
  EXPECT_DOUBLE_EQ(std::get<LateFillFilled>(outcome).avg_price, 100);
  EXPECT_EQ(ring(), std::vector<std::string>{"tvLateFillAdopted"});
  EXPECT_EQ(bots().pilot_left(BotKind::TradingView), 2u);
  const auto book = bots().positions();
  ASSERT_EQ(book.size(), 1u);
  EXPECT_TRUE(book[0].live);
  EXPECT_FALSE(book[0].unprotected);
  EXPECT_EQ(book[0].tp, 110);
  EXPECT_EQ(book[0].sl, 95);
  EXPECT_DOUBLE_EQ(book[0].notional_usdt, 50);
  EXPECT_EQ(binance.account().resting().size(), 2u);
  EXPECT_TRUE(bots().was_handled(BotKind::TradingView, planned.signal_id));

  // Asked again: answered from the book, nothing sent.
  const std::size_t reads = status_reads();
  EXPECT_TRUE(std::holds_alternative<LateFillFilled>(adopt()));
  EXPECT_EQ(status_reads(), reads);
  EXPECT_EQ(binance.account().algos().size(), 2u);
}

TEST_F(LateFill, APineFillOnATrippedDayIsAdoptedThenClosedStopped) {
  bots().set_tripped_day(utc_day_start(e.w.clock.wall_ms()));
  own_entry("vqmanualtv1", 0.5);
  const auto outcome = adopt(10'000, BotKind::Pine);
  EXPECT_TRUE(std::holds_alternative<LateFillFilled>(outcome));
  EXPECT_EQ(ring().front(), "pineLateFillAdopted");
  EXPECT_TRUE(bots().positions().empty());
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "stopped");
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
}

TEST_F(LateFill, ATradingViewFillAfterSwitchingToPaperIsClosedStopped) {
  armed_tv(false);
  own_entry("vqmanualtv1", 0.5);
  EXPECT_TRUE(std::holds_alternative<LateFillFilled>(adopt()));
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "stopped");
}

TEST_F(LateFill, LevelsBeyondLiquidationAreFlattened) {
  armed_tv(true);
  own_entry("vqmanualtv1", 0.5);
  planned.leverage = 20;  // the limit is 2.25 %
  EXPECT_EQ(adopt(10'000, BotKind::TradingView, Level{LevelKind::Pct, 3}), LateFillOutcome(LateFillFailed{}));
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(binance.account().algos().empty());
  EXPECT_TRUE(bots().positions().empty());
  const auto t = trades();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].exit_reason, "unprotected");
  EXPECT_EQ(t[0].bot_kind, "tradingview");
  EXPECT_TRUE(bots().was_handled(BotKind::TradingView, planned.signal_id));
  // Asked again (its caller lost the answer): the flattening finds nothing more to record.
  (void)adopt(10'000, BotKind::TradingView, Level{LevelKind::Pct, 3});
  EXPECT_EQ(trades().size(), 1u);
}

TEST_F(LateFill, AFillWhoseStopIsRefusedIsFlattenedAndItsSignalTaken) {
  armed_tv(true);
  own_entry("vqmanualtv1", 0.5);
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-4130, "refused"));
  EXPECT_EQ(adopt(), LateFillOutcome(LateFillFailed{}));
  EXPECT_EQ(binance.account().position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt, 0.0);
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_TRUE(bots().was_handled(BotKind::TradingView, planned.signal_id));
  ASSERT_EQ(trades().size(), 1u);
  EXPECT_EQ(trades()[0].exit_reason, "unprotected");
}

TEST_F(LateFill, OneAdopterPerPositionAtATime) {
  armed_tv(true);
  own_entry("vqmanualtv1", 0.5);
  {
    const auto held = AdoptionClaim::take(planned.signal_id);
    ASSERT_TRUE(held);
    EXPECT_EQ(adopt(), LateFillOutcome(LateFillUnconfirmed{}));
    EXPECT_EQ(status_reads(), 0u);
  }
  EXPECT_TRUE(std::holds_alternative<LateFillFilled>(adopt()));
}

}  // namespace
}  // namespace velmora::bot::engine::user_entry
