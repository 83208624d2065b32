#include "bot/strategy_live/report.hpp"

#include <gtest/gtest.h>

#include "live_world.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

TEST(LiveReportMatch, OneBuyAgainstTwoSimulatedBuys) {
  const auto r = match_fills({{1, 10'000, "open", 0.01, 62050}},
                             {{1, 8'000, 0.006, 62000}, {1, 9'000, 0.004, 62010}, {1, 11'000, 0.005, 61000}});
  ASSERT_EQ(r.rows.size(), 1u);
  const auto& row = r.rows[0];
  EXPECT_EQ(row.side, "buy");
  EXPECT_NEAR(*row.sim_price, 62004, 1e-9);
  EXPECT_NEAR(*row.slippage_bps, 46.0 / 62004 * 10000, 1e-9);
  EXPECT_NEAR(*row.slippage_bps, 7.42, 0.005);
  EXPECT_NEAR(*row.slippage_usdt, 0.46, 1e-9);
  EXPECT_NEAR(*row.delay_s, 1.0, 1e-12);
  EXPECT_EQ(r.summary.matched, 1u);
  EXPECT_EQ(r.summary.unmatched, 0u);
  EXPECT_NEAR(r.summary.fees_est_usdt, 0.31025, 1e-12);
  EXPECT_NEAR(*r.summary.avg_slippage_bps, *row.slippage_bps, 1e-9);
}

TEST(LiveReportMatch, DirectionSeqTimeAndExternalRules) {
  const std::vector<SimFillRow> sim{{1, 1'000, 0.004, 100}, {1, 2'000, -0.004, 110}, {1, 3'000, 0.002, 101},
                                    {1, 5'000, 0.001, 102},  {2, 1'000, 0.004, 100}};
  // Two buys of cycle 1: the earlier takes every simulated buy up to its time, the later only those after.
  const auto r = match_fills({{1, 4'000, "open", 0.006, 101},
                              {1, 6'000, "open", 0.001, 103},
                              {1, 7'000, "close", -0.007, 111},
                              {2, 8'000, "external", -0.004, 90}},
                             sim);
  ASSERT_EQ(r.rows.size(), 4u);
  // Newest first.
  EXPECT_EQ(r.rows[0].kind, "external");
  EXPECT_FALSE(r.rows[0].sim_price);
  EXPECT_EQ(r.rows[1].side, "sell");
  EXPECT_EQ(r.rows[1].sim_price, 110.0);
  EXPECT_EQ(r.rows[2].sim_price, 102.0);
  EXPECT_NEAR(*r.rows[3].sim_price, (0.004 * 100 + 0.002 * 101) / 0.006, 1e-9);
  EXPECT_EQ(r.summary.matched, 3u);
  EXPECT_EQ(r.summary.unmatched, 1u);
  EXPECT_NEAR(r.summary.fees_est_usdt, 0.0005 * (0.006 * 101 + 0.001 * 103 + 0.007 * 111 + 0.004 * 90), 1e-12);
}

TEST(LiveReportMatch, NothingGivesAnEmptyReport) {
  const auto r = match_fills({}, {});
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.summary, LiveReportSummary{});
  const auto j = json::Codec<LiveReport>::write(r);
  EXPECT_TRUE(j["summary"]["avgSlippageBps"].is_null());
  EXPECT_TRUE(j["summary"]["avgDelayS"].is_null());
}

class LiveReportCommand : public LiveWorld {};

TEST_F(LiveReportCommand, ReadsTheNewest500AndTheirSimulatedFills) {
  auto store = store::strategy_store(app());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)->run([](store::Connection& c) -> Status {
    return store::strategy::exec_bound(
        c,
        "INSERT INTO strategy_fills (client_id, bot_id, seq, ts, price, qty, liquidity, fee_quote, realized_quote, "
        "kind) VALUES ('c1','sb_x',1,100,50,1,'taker',0,0,'fill'),('c2','sb_x',2,100,60,1,'taker',0,0,'fill')");
  }));
  // Cycle 1 holds the oldest fill, pushed out by 500 newer fills of cycle 2.
  ASSERT_TRUE(store::live_fills::insert(app(), "sb_x", 1, std::nullopt, 0, "open", 1, 51));
  clock.advance(1000);
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(store::live_fills::insert(app(), "sb_x", 2, std::nullopt, 0, "open", 1, 61));
  const auto r = live_report(app(), "sb_x");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->rows.size(), 500u);
  EXPECT_EQ(r->rows.back().seq, 2u);
  EXPECT_EQ(r->summary.matched, 1u);
  EXPECT_EQ(r->summary.unmatched, 499u);

  // The two other row forms read the same rows; a row whose columns do not convert is skipped.
  ASSERT_TRUE((*store)->run([](store::Connection& c) -> Status {
    return store::strategy::exec_bound(
        c, "INSERT INTO strategy_live_fills(bot_id, seq, ts, kind, signed_qty, price) VALUES ('sb_y', 3, 7, 'open', "
           "'x', 5)");
  }));
  auto rows = (*store)->run([](store::Connection& c) -> Result<std::pair<std::size_t, std::size_t>> {
    auto one = store::strategy::prepare_bound(
        c, "SELECT seq, signed_qty, price FROM strategy_live_fills WHERE bot_id = ?1 ORDER BY id", "sb_x");
    auto all = store::strategy::prepare_bound(
        c, "SELECT bot_id, seq, signed_qty, price, ts FROM strategy_live_fills ORDER BY id");
    if (!one || !all) return fail("prepare");
    auto a = store::strategy::collect_readable<FillRow>(c, *one, read_fill_row);
    auto b = store::strategy::collect_readable<FillRowWithBot>(c, *all, read_fill_row_with_bot);
    if (!a || !b) return fail("read");
    EXPECT_EQ(a->front().price, 51.0);
    EXPECT_EQ(b->back().bot_id, "sb_x");
    EXPECT_EQ(b->back().ts, static_cast<std::int64_t>(kNow + 1000));
    return std::pair{a->size(), b->size()};
  });
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->first, 501u);
  EXPECT_EQ(rows->second, 501u);

  json::Value payload = json::Value::object();
  payload["id"] = "sb_unknown";
  const auto reply = call("strategy_live_report", payload);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE((*reply)["rows"].empty());
  EXPECT_EQ((*reply)["summary"]["matched"], 0);
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
