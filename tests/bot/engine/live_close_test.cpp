// The live close, the fills behind its trade and the breakeven stop move, as tables and against the fake.
#include "bot/engine/live_close.hpp"

#include <gtest/gtest.h>

#include "bot/engine/live_manage.hpp"
#include "bot/manager.hpp"
#include "bot/engine/live_world.hpp"
#include "bot/engine/live_exits.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/protective.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine {
namespace {

using namespace std::chrono_literals;
using exchange::TradeFill;
namespace lo = exchange::live_orders;

TradeFill fill(std::int64_t id, bool sell, double price, double qty, std::uint64_t time, double fee = 0.01,
               std::string asset = "USDT", std::int64_t order = 1) {
  return TradeFill{std::move(asset), id, order, price, qty, fee, time, sell};
}

TEST(LiveCloseForms, WeekWindowsAndUserTrades) {
  using W = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(lo::week_windows(1000, 1000 + 10 * 86'400'000ull),
            (W{{1000, 1000 + 604'799'999}, {1000 + 604'800'000, 1000 + 10 * 86'400'000ull}}));
  EXPECT_EQ(lo::week_windows(500, 400), (W{{500, 500}}));
  const char* row = R"({"id":7,"orderId":9,"side":"SELL","price":"101.5","qty":"0.2","commission":"0.02",)"
                    R"("commissionAsset":"BNB","time":5,"buyer":false})";
  const auto fills = lo::parse_user_trades(std::string("[") + row + "]");
  ASSERT_TRUE(fills);
  EXPECT_EQ(fills->at(0), (TradeFill{"BNB", 7, 9, 101.5, 0.2, 0.02, 5, true}));
  EXPECT_FALSE(lo::parse_user_trades(R"([{"id":7,"orderId":9,"side":"buy","price":"1","qty":"1","commission":"0",)"
                                     R"("commissionAsset":"USDT","time":5}])"));
  EXPECT_FALSE(lo::parse_user_trades(R"({"id":7})"));
}

TEST(LiveCloseForms, SummarizeFills) {
  // Exits before the first entry are skipped; a later entry after the exits began ends the walk.
  const TradeFill fills[] = {fill(1, true, 90, 1, 10),   fill(2, false, 100, 1, 20), fill(3, true, 110, 0.4, 30),
                             fill(4, false, 120, 5, 35), fill(5, true, 105, 0.6, 40)};
  auto s = live_close::summarize_fills(fills, true, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entry_qty, 1);
  EXPECT_EQ(s->exit_qty, 0.4);
  EXPECT_EQ(s->exit_avg, 110);
  EXPECT_TRUE(s->all_usdt);
  const TradeFill bnb[] = {fill(1, false, 100, 1, 10), fill(2, true, 104, 1, 20, 0.02, "BNB")};
  s = live_close::summarize_fills(bnb, true, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->all_usdt);
  EXPECT_FALSE(live_close::summarize_fills(bnb, false, 99));  // a short: its buy came before its only entry
}


class LiveWorld : public testing::LiveAccountWorld {
 protected:
  OpenPosition live_long() {
    OpenPosition p;
    p.signal_id = "s1";
    p.exchange_id = "binance";
    p.symbol = "BTCUSDT";
    p.live = true;
    p.entry = 100;
    p.qty = 1;
    p.sl = 95;
    p.tp = 110;
    p.capital = 100;
    p.leverage = 5;
    p.opened_at = lo::time_value() - 1000;
    return p;
  }
};

TEST_F(LiveWorld, UnreadableFillsBlendThePartialTake) {
  OpenPosition p = live_long();
  p.partial_price = 110;
  p.partial_qty = 0.4;
  const auto t = live_close::close_fills("manual", 100, app, exchange::testing::credential("kraken", "k", "s"), p, true);
  EXPECT_DOUBLE_EQ(t.exit, 104);
  EXPECT_EQ(t.fill_exit, 104);
  EXPECT_FALSE(t.commission_usdt);
  EXPECT_EQ(ring(), std::vector<std::string>{"liveFillsUnavailable"});
  EXPECT_FALSE(live_close::close_fills("manual", 100, app, exchange::testing::credential("kraken", "k", "s"), p, false)
                   .fill_exit);
}

TEST_F(LiveWorld, AStopThatFiredClosesAsSlFromTheFills) {
  OpenPosition p = live_long();
  ASSERT_TRUE(exchange::orders::market_order(ex(), hmac, "BTCUSDT", true, 1, "vqs1"));
  p.stop_algo_id = *exchange::orders::place_protective(ex(), hmac, "BTCUSDT", 95, true, false);
  binance.set_price(kFutures, "BTCUSDT", 94.0);
  const auto t = live_close::close_live_position(app, p, "manual", 96);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->exit_reason, "sl");
  EXPECT_DOUBLE_EQ(t->entry, 100);
  EXPECT_DOUBLE_EQ(t->exit, 94);
  ASSERT_TRUE(t->commission_usdt);
  EXPECT_NEAR(*t->commission_usdt, (100 + 94) * 0.0004, 1e-6);
  EXPECT_NEAR(t->pnl_usdt, -6 - *t->commission_usdt, 1e-6);
  EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/order"), 1u);  // nothing left to close
}

// The book closes a position its stop closed already, and the stop's status read fails: nothing is recorded yet
// (the book asks again); once the read answers the close is the stop's.
TEST_F(LiveWorld, AFlatPositionWhoseStopCannotBeReadIsNotClosedYet) {
  OpenPosition p = live_long();
  ASSERT_TRUE(exchange::orders::market_order(ex(), hmac, "BTCUSDT", true, 1, "vqs1"));
  p.stop_algo_id = *exchange::orders::place_protective(ex(), hmac, "BTCUSDT", 95, true, false);
  binance.set_price(kFutures, "BTCUSDT", 94.0);
  binance.account().refuse_next("GET", "/fapi/v1/algoOrder", fakes::FakeReply{503, R"({"code":-1001,"msg":"x"})"});
  const auto waiting = live_close::close_live_position(app, p, "sl", 95);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "liveCloseFailed");
  EXPECT_EQ(count(kFutures, "DELETE", "/fapi/v1/algoOpenOrders"), 0u);
  const auto t = live_close::close_live_position(app, p, "sl", 95);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->exit_reason, "sl");
  EXPECT_EQ(count(kFutures, "POST", "/fapi/v1/order"), 1u);
}

TEST_F(LiveWorld, LiveCloseRefusesTheOtherSideAndClosesItsOwn) {
  OpenPosition p = live_long();
  binance.account().set_position("BTCUSDT", -0.5, 100);
  EXPECT_EQ(live_close::close_live_position(app, p, "manual", 100).error(), "liveDirectionMismatch");
  binance.account().set_position("BTCUSDT", 1, 100);
  binance.set_price(kFutures, "BTCUSDT", 101.0);
  const auto t = live_close::close_live_position(app, p, "tp", 101);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->exit_reason, "tp");
  EXPECT_EQ(t->fill_exit, 101);  // no entry fill in the account: estimated, the exit known from our close
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.0);
  EXPECT_EQ(count(kFutures, "DELETE", "/fapi/v1/algoOpenOrders"), 1u);
}

TEST_F(LiveWorld, StopMoveSendsTheUntakenQuantityThenCancelsTheOldStop) {
  binance.account().set_position("BTCUSDT", 1, 100);
  OpenPosition p = live_long();
  p.partial_qty = 0.4;
  p.breakeven_armed = true;
  const std::int64_t old_stop = *exchange::orders::place_protective(ex(), hmac, "BTCUSDT", 95, true, false);
  p.stop_algo_id = old_stop;
  ASSERT_TRUE(live_manage::move_stop(app, p));
  EXPECT_TRUE(p.stop_at_breakeven);
  ASSERT_NE(p.stop_algo_id, old_stop);
  const auto placed = binance.requests(kFutures, "POST", "/fapi/v1/algoOrder");
  EXPECT_NE(placed.back().query.find("side=SELL&type=STOP_MARKET&triggerPrice=100&quantity=0.6&reduceOnly=true"),
            std::string::npos);
  EXPECT_EQ(binance.account().algos().front().status, "CANCELED");
  EXPECT_FALSE(live_manage::move_stop(app, p));  // done once

  OpenPosition q = live_long();
  q.signal_id = "s2";
  q.breakeven_armed = true;
  q.stop_algo_id = 424242;  // refused as unknown, and no open list shows it: gone, nothing to report
  ASSERT_TRUE(live_manage::move_stop(app, q));
  EXPECT_TRUE(q.stop_at_breakeven);
  EXPECT_NE(q.stop_algo_id, 424242);
  EXPECT_TRUE(ring().empty());

  // Refused as unknown while it still rests: reported.
  OpenPosition r = live_long();
  r.signal_id = "s3";
  r.breakeven_armed = true;
  r.stop_algo_id = *exchange::orders::place_protective(ex(), hmac, "BTCUSDT", 95, true, false);
  binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder",
                                fakes::FakeFuturesAccount::refusal(-2011, "Unknown order sent."));
  ASSERT_TRUE(live_manage::move_stop(app, r));
  EXPECT_EQ(ring(), std::vector<std::string>{"liveStaleStopCancelFailed"});
}

TEST_F(LiveWorld, TheBookReadsTheLiveBalanceThroughTheInstalledExits) {
  live_manage::install_live_exits(app);
  const auto exits = app.state<LiveExits>();
  ASSERT_TRUE(exits);
  EXPECT_EQ(exits->wallet_balance(app, hmac), 1000.0);
  binance.account().set_position("BTCUSDT", 1, 100);
  const auto reduced = exits->reduce_market_order(app, hmac, live_long(), 0.4);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(reduced->filled, 0.4);
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.6);
  EXPECT_EQ(exits->symbol_rules(app, hmac, "BTCUSDT")->step, 0.001);
}

}  // namespace
}  // namespace velmora::bot::engine
