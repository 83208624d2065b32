#include "bot/strategy/engine/tick.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/engine_world.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy::engine {
namespace {

namespace kl = exchange::providers::klines;
constexpr std::uint64_t T = 1'700'000'040'000 - 1'700'000'040'000 % 60'000 + 59'999;  // a bar's close time

TEST(StrategyTickWindow, WaitsForTheNextBarThenAsksFromTheMark) {
  const StrategyMark mark{.close_ms = static_cast<std::int64_t>(T), .close = 100.0, .fetched_ms = 0};
  EXPECT_EQ(request_start(mark, std::nullopt, false, T + 61'500), std::nullopt);
  EXPECT_EQ(request_start(mark, std::nullopt, false, T + 61'501), T + 1);
  // A cycle behind the mark resumes from its own last bar; one at the mark from the mark.
  EXPECT_EQ(request_start(mark, T - 600'000, true, T + 10), T - 600'000 + 1);
  EXPECT_EQ(request_start(mark, T, true, T + 61'501), T + 1);
  // Without an open cycle a mark older than ten minutes starts afresh at the previous whole minute.
  const std::uint64_t now = T + 600'001;
  EXPECT_EQ(request_start(mark, std::nullopt, false, now), now - now % 60'000 - 60'000);
  EXPECT_EQ(request_start(mark, std::nullopt, true, now), T + 1);
  EXPECT_EQ(request_start(StrategyMark{}, std::nullopt, false, 125'000), 60'000u);
}

TEST(StrategyTickWindow, HoldsBackAJustClosedLastCandleOfAShortReply) {
  const std::uint64_t now = 10 * 60'000 + 20'000;  // the last candle closed 20 s ago
  std::vector<kl::Kline> three;
  for (std::uint64_t i = 7; i < 10; ++i) three.push_back(kl::Kline{i * 60'000, i * 60'000 + 59'999, 1, 1, 1, 1});
  auto held = three;
  hold_back(held, 3, now);
  EXPECT_EQ(held.size(), 2u);
  auto full = three;
  hold_back(full, 500, now);
  EXPECT_EQ(full.size(), 3u);
  auto forming_dropped = three;
  hold_back(forming_dropped, 4, now);
  EXPECT_EQ(forming_dropped.size(), 3u);
  EXPECT_EQ(bars_after(three, 8 * 60'000).size(), 2u);
}

TEST(StrategyTickWindow, StaleOnlyWhenNeitherABarNorARequestIsRecent) {
  const auto mark = [](std::int64_t close, std::int64_t fetched) {
    return StrategyMark{.close_ms = close, .close = 1.0, .fetched_ms = fetched};
  };
  EXPECT_FALSE(price_stale(mark(1'000'000, 1'000'000), 1'150'000));
  EXPECT_TRUE(price_stale(mark(1'000'000, 1'000'000), 1'180'001));
  EXPECT_FALSE(price_stale(mark(1'000'000, 1'100'000), 1'180'001));
  // Neither a mark nor a successful request: the first failure stalls.
  EXPECT_TRUE(price_stale(mark(0, 0), 1'000'000));
}

TEST(StrategyTickFunding, RatesToTheirBarAndUnknownAtEightHours) {
  const std::uint64_t eight = 1'700'006'400'000;  // 08:00 UTC
  std::vector<StrategyBar> bars;
  for (std::uint64_t t = eight - 120'000; t <= eight + 120'000; t += 60'000)
    bars.push_back(StrategyBar{.open_time = t, .close_time = t + 59'999});
  auto with_rate = bars;
  apply_funding(with_rate, json::parse_strict(R"([{"fundingTime":1700006400000,"fundingRate":"0.0001"},
      {"fundingTime":1700006400000,"fundingRate":0.0002},{"fundingTime":"x","fundingRate":"1"},
      {"fundingTime":1600000000000,"fundingRate":"0.5"}])")
                                .value());
  EXPECT_DOUBLE_EQ(with_rate[2].funding_rate.value(), 0.0003);
  EXPECT_FALSE(with_rate[2].funding_unknown);
  EXPECT_FALSE(with_rate[1].funding_rate.has_value());

  auto without = bars;
  apply_funding(without, json::parse_strict("[]").value());
  EXPECT_TRUE(without[2].funding_unknown);
  auto failed = bars;
  apply_funding(failed, std::nullopt);
  EXPECT_TRUE(failed[2].funding_unknown);
  EXPECT_FALSE(failed[1].funding_unknown);
}

TEST(StrategyTickGates, FirstReasonThatApplies) {
  auto c = commands::default_config(false, "binance", "BTCUSDT");
  auto grid = commands::default_config(true, "binance", "BTCUSDT");
  grid.side = Side::Long;
  grid.pause_in_btc_downtrend = true;
  grid.leverage = 1;
  const StrategyGates open{.portfolio_tripped = false, .btc_break = false, .btc_trend = trend::Side::up,
                           .max_leverage = 3};
  c.leverage = 5;
  EXPECT_EQ(pause_reason(c, open), "leverageAboveCeiling");
  EXPECT_EQ(pause_reason(c, StrategyGates{.btc_trend = trend::Side::up, .max_leverage = 5}), std::nullopt);
  c.leverage = 1;
  EXPECT_EQ(pause_reason(c, StrategyGates{.max_leverage = 0}), std::nullopt);  // the ceiling is at least 1
  c.leverage = 2;
  EXPECT_EQ(pause_reason(c, StrategyGates{.max_leverage = 0}), "leverageAboveCeiling");
  c.market = MarketKind::Spot;
  EXPECT_EQ(pause_reason(c, StrategyGates{.max_leverage = 5}), "leverageAboveCeiling");
  c.market = MarketKind::Futures;
  c.leverage = 1;
  EXPECT_EQ(pause_reason(c, StrategyGates{.btc_break = true, .max_leverage = 3}), "btcBreak");
  // The trend gate holds long grids only.
  EXPECT_EQ(pause_reason(grid, StrategyGates{.btc_trend = trend::Side::down, .max_leverage = 3}), "btcDowntrend");
  EXPECT_EQ(pause_reason(grid, StrategyGates{.btc_trend = trend::Side::unknown, .max_leverage = 3}),
            "btcTrendUnknown");
  c.pause_in_btc_downtrend = true;
  EXPECT_EQ(pause_reason(c, StrategyGates{.btc_trend = trend::Side::down, .max_leverage = 3}), std::nullopt);
  grid.side = Side::Short;
  EXPECT_EQ(pause_reason(grid, StrategyGates{.btc_trend = trend::Side::down, .max_leverage = 3}), std::nullopt);
  // The tripped breaker comes first.
  grid.side = Side::Long;
  grid.leverage = 9;
  EXPECT_EQ(pause_reason(grid, StrategyGates{.portfolio_tripped = true, .btc_break = true, .max_leverage = 3}),
            "portfolioDdTripped");
  grid.portfolio_breaker = false;
  EXPECT_EQ(pause_reason(grid, StrategyGates{.portfolio_tripped = true, .max_leverage = 3}), "leverageAboveCeiling");
}

class StrategyTick : public EngineWorld {};

TEST_F(StrategyTick, WithoutWorkNoRequestAndNoDayRoll) {
  put("sb_stopped", RunState::Stopped);
  run_tick();
  EXPECT_EQ(kline_requests(), 0u);
  EXPECT_EQ(manager().pnl_day(), 0u);
}

TEST_F(StrategyTick, ArmedBotOpensItsCycleOnClosedBarsAndEverythingIsWritten) {
  put("sb_a", RunState::Armed, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  const std::uint64_t now = clock.wall_ms();
  const std::uint64_t start = now - now % 60'000 - 60'000;
  // The previous minute closed; the current one is still forming.
  set_candles(flat(start, 2, 100.0));
  run_tick();
  EXPECT_EQ(kline_requests(), 1u);
  EXPECT_EQ(mark_of().close_ms, static_cast<std::int64_t>(start + 59'999));
  EXPECT_EQ(mark_of().close, 100.0);
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));
  EXPECT_EQ(manager().bot_snapshot("sb_a")->run_state, RunState::InCycle);
  auto db = file();
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_cycles WHERE bot_id='sb_a' AND closed_at IS NULL"), 1);
  EXPECT_GT(db.integer("SELECT COUNT(*) FROM strategy_fills WHERE bot_id='sb_a'"), 0);
  EXPECT_GT(db.integer("SELECT COUNT(*) FROM strategy_orders WHERE bot_id='sb_a' AND state='open'"), 0);
  EXPECT_EQ(db.rows("SELECT exchange_id, market, symbol, last_close_ms FROM strategy_cursors"),
            std::vector<std::string>{"binance|futures|BTCUSDT|" + std::to_string(start + 59'999)});
  EXPECT_NE(meta(civil_date(now - now % kDay)), "<none>");
  // Within the same minute the group waits for its next bar.
  run_tick();
  EXPECT_EQ(kline_requests(), 1u);
}

TEST_F(StrategyTick, FailingRequestsStallOnlyPastTheLimitAndBarsClearIt) {
  put("sb_a", RunState::Armed);
  const std::uint64_t now = clock.wall_ms();
  const auto last = static_cast<std::int64_t>(now - 150'000);
  manager().set_mark(MarketKind::Futures, "BTCUSDT", StrategyMark{.close_ms = last, .close = 100, .fetched_ms = last});
  binance.set_klines(fakes::FakeBinance::kFutures, "BTCUSDT", R"({"code":-1121,"msg":"Invalid symbol."})");
  run_tick();
  EXPECT_EQ(kline_requests(), 1u);
  EXPECT_FALSE(manager().bot_view("sb_a")->pause_reason.has_value());
  clock.advance(30'001);
  run_tick();
  EXPECT_EQ(manager().bot_view("sb_a")->pause_reason, "priceStale");
  run_tick();
  EXPECT_EQ(note_keys("sb_a"), std::vector<std::string>{"priceStale"});
  set_candles(flat(static_cast<std::uint64_t>(last) + 1, 2, 100.0));
  run_tick();
  EXPECT_FALSE(manager().bot_view("sb_a")->pause_reason.has_value());
}

TEST_F(StrategyTick, FundingAskedForFuturesBarsOnTheHourOnly) {
  put("sb_f", RunState::Armed);
  put("sb_s", RunState::Armed, 200.0, "ETHUSDT", Side::Long, MarketKind::Spot);
  const std::uint64_t eight = kToday + 8 * 3'600'000;
  clock.set_wall(eight + 3 * 60'000 + 5'000);
  manager().set_mark(MarketKind::Futures, "BTCUSDT",
                     StrategyMark{.close_ms = static_cast<std::int64_t>(eight - 120'001), .close = 100});
  manager().set_mark(MarketKind::Spot, "ETHUSDT",
                     StrategyMark{.close_ms = static_cast<std::int64_t>(eight - 120'001), .close = 100});
  // 07:58 to 08:02 closed, 08:03 forming.
  set_candles(flat(eight - 120'000, 6, 100.0));
  set_candles(flat(eight - 120'000, 6, 100.0), "ETHUSDT", fakes::FakeBinance::kSpot);
  run_tick();
  const auto funding = binance.requests(fakes::FakeBinance::kFutures, "GET", "/fapi/v1/fundingRate");
  ASSERT_EQ(funding.size(), 1u);
  EXPECT_NE(funding[0].query.find("startTime=" + std::to_string(eight - 120'000)), std::string::npos);
  EXPECT_NE(funding[0].query.find("endTime=" + std::to_string(eight + 2 * 60'000 + 59'999)), std::string::npos);
  EXPECT_EQ(mark_of("ETHUSDT", MarketKind::Spot).close_ms, static_cast<std::int64_t>(eight + 3 * 60'000 - 1));
}

TEST_F(StrategyTick, BreakerTripsAtTheLimitOnly) {
  for (const auto& [pnl, trips] : std::vector<std::pair<double, bool>>{{-49.99, false}, {-50.0, true}}) {
    auto b = put("sb_a", RunState::Armed, 1000.0);
    b.realized_quote = pnl;
    manager().upsert_bot(b);
    manager().restore_risk(StrategyRisk{}, 0, 100.0);
    put("sb_free", RunState::Armed, 1000.0, "ETHUSDT");
    auto free = *manager().bot_snapshot("sb_free");
    free.config.portfolio_breaker = false;
    manager().upsert_bot(free);
    binance.set_klines(fakes::FakeBinance::kFutures, "BTCUSDT", "[]");
    binance.set_klines(fakes::FakeBinance::kFutures, "ETHUSDT", "[]");
    run_tick();
    EXPECT_EQ(manager().is_portfolio_tripped(), trips) << pnl;
    EXPECT_EQ(manager().bot_snapshot("sb_a")->run_state, trips ? RunState::Stopped : RunState::Armed) << pnl;
    EXPECT_EQ(manager().bot_snapshot("sb_free")->run_state, RunState::Armed);
    if (trips) {
      EXPECT_EQ(meta(kPortfolioTrippedDayKey), std::to_string(kToday));
      EXPECT_EQ(meta(kPortfolioPeakKey), "100");
      EXPECT_EQ(manager().notes().front().key, "portfolioDdTripped");
    }
  }
}

TEST_F(StrategyTick, ANewPeakIsWrittenOnceAndAnUnpricedBreakerCloseIsQueued) {
  auto b = put("sb_a", RunState::Armed, 1000.0);
  b.realized_quote = 120.0;
  manager().upsert_bot(b);
  binance.set_klines(fakes::FakeBinance::kFutures, "BTCUSDT", "[]");
  run_tick();
  EXPECT_EQ(meta(kPortfolioPeakKey), "120");
  store_meta(app(), kPortfolioPeakKey, "marker");
  run_tick();
  EXPECT_EQ(meta(kPortfolioPeakKey), "marker");

  // A drop of 150 with an open cycle on a symbol without a mark: the close waits in the queue.
  open_cycle(b);
  b.realized_quote = -30.0;
  b.run_state = RunState::InCycle;
  manager().upsert_bot(b);
  run_tick();
  EXPECT_TRUE(manager().is_portfolio_tripped());
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));
  EXPECT_EQ(meta("strategy_pending_close"), R"({"sb_a":"portfolioDd"})");
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
