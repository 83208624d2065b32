#include "app/market_trend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "fakes/binance_daily.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"

namespace velmora::app::market_trend {
namespace {

using fakes::kDayMs;

constexpr std::uint64_t kFirstOpen = 1'700'006'400'000;  // a midnight UTC
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t close_time(std::size_t i) { return kFirstOpen + (i + 1) * kDayMs - 1; }

std::vector<Kline> candles(const std::vector<double>& closes) {
  std::vector<Kline> out;
  for (std::size_t i = 0; i < closes.size(); ++i)
    out.push_back(Kline{kFirstOpen + i * kDayMs, close_time(i), closes[i], closes[i], closes[i], closes[i]});
  return out;
}

std::vector<double> flat(std::size_t n, double v) { return std::vector<double>(n, v); }
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MarketTrendCompute, EdgeCases) {
  // 49 at 100, then 150: up from the 50th close (average 101).
  const auto up = flat(49, 100) + std::vector<double>{150};
  // Each of the last two closes equals its own window's average of exactly 100.
  const auto equal_twice = std::vector<double>{100, 100, 50} + flat(46, 100) + std::vector<double>{150, 100, 100};
  struct Case {
    const char* name;
    std::vector<double> closes;
    const char* state;  // nullptr: no state
    std::size_t since_close;
    std::uint32_t switches;
  };
  const std::vector<Case> cases{
      {"49 candles", flat(49, 100), nullptr, 0, 0},
      {"50 candles", up, "up", 49, 0},
      {"one close below, then back", up + std::vector<double>{90, 160}, "up", 49, 0},
      {"two closes below", up + std::vector<double>{90, 90}, "down", 51, 1},
      {"two below, one above, two below", up + std::vector<double>{90, 90, 200, 90, 90}, "down", 51, 1},
      {"flip down and back up", up + std::vector<double>{90, 90, 300, 300}, "up", 53, 2},
      {"equal to the average twice", equal_twice, "down", 51, 1},
      {"a NaN close counts as below", up + std::vector<double>{kNaN, kNaN}, "down", 51, 1},
      {"never changes", flat(49, 100) + std::vector<double>{150, 160, 170, 180}, "up", 49, 0},
  };
  for (const auto& c : cases) {
    const auto cs = candles(c.closes);
    const std::uint64_t now = cs.back().close_time + 3 * kDayMs + 5;
    const auto s = compute(cs, now);
    if (!c.state) {
      EXPECT_FALSE(s) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->state, c.state) << c.name;
    EXPECT_EQ(s->since_ms, close_time(c.since_close) + 1) << c.name;
    EXPECT_EQ(s->switches365d, c.switches) << c.name;
    EXPECT_EQ(s->days, (now - s->since_ms) / kDayMs) << c.name;
    EXPECT_EQ(s->checked_at_ms, now) << c.name;
  }
}

TEST(MarketTrendCompute, CloseAverageAndGapOfTheLastCandle) {
  const auto s = compute(candles(flat(49, 100) + std::vector<double>{150}), close_time(49) + 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->close, 150.0);
  EXPECT_EQ(s->sma50, 101.0);
  EXPECT_DOUBLE_EQ(s->gap_pct, (150.0 / 101.0 - 1.0) * 100.0);
  EXPECT_EQ(s->days, 0u);
  // A clock behind the candles counts no days.
  EXPECT_EQ(compute(candles(flat(49, 100) + std::vector<double>{150}), 0)->days, 0u);

  const auto nan = compute(candles(flat(49, 100) + std::vector<double>{150, kNaN, kNaN}), close_time(51) + 1);
  // Not-finite figures go out as null.
  const auto json = json::Value::parse(json::to_text(json::Codec<TrendState>::write(*nan)));
  EXPECT_EQ(json["sma50"], nullptr);
  EXPECT_EQ(json["close"], nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, _] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "sinceMs", "days", "close", "sma50", "gapPct", "switches365d",
                                            "checkedAtMs"}));
}

TEST(MarketTrendCompute, ChangesCountWithinExactly365Days) {
  const auto cs = candles(flat(49, 100) + std::vector<double>{150, 90, 90});
  const std::uint64_t change = close_time(51) + 1;
  EXPECT_EQ(compute(cs, change + kYearMs)->switches365d, 1u);
  EXPECT_EQ(compute(cs, change + kYearMs + 1)->switches365d, 0u);
  EXPECT_EQ(compute(cs, change + kYearMs + 1)->state, "down");
}

class MarketTrendFetch : public ::testing::Test {
 protected:
  static constexpr const char* kSpot = fakes::FakeBinance::kSpot;

  MarketTrendFetch() : binance(fakes::ExchangePrices::shared().binance()) { binance.reset(); }
  ~MarketTrendFetch() override { binance.reset(); }

  // `closed` days ending just before now, then the day still forming.
  void serve(const std::vector<double>& closed, double forming = 1.0) {
    auto all = closed;
    all.push_back(forming);
    binance.set_klines(kSpot, "BTCUSDT", fakes::daily_rows(all, first_open(closed.size())));
  }
  // The first open that puts the forming day around now.
  std::uint64_t first_open(std::size_t closed) const { return (clock.wall_ms() / kDayMs - closed) * kDayMs; }
  std::size_t hits() const { return binance.requests(kSpot, "GET", "/api/v3/klines").size(); }

  fakes::FakeBinance& binance;
  fakes::TempDir dir;
  platform::ManualClock clock{1'800'000'000'000};
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
};

TEST_F(MarketTrendFetch, RequestsTheDailyCandlesAndDropsTheFormingDay) {
  // The forming day's close would turn the side down; it must not be used.
  serve(flat(49, 100) + std::vector<double>{150}, 1.0);
  auto s = fetch(app);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->state, "up");
  EXPECT_EQ(s->close, 150.0);
  EXPECT_EQ(s->since_ms, first_open(50) + 50 * kDayMs);
  EXPECT_EQ(s->checked_at_ms, clock.wall_ms());
  const auto requests = binance.requests(kSpot, "GET", "/api/v3/klines");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "symbol=BTCUSDT&interval=1d&limit=420");
  EXPECT_FALSE(requests[0].header("X-MBX-APIKEY"));
  EXPECT_EQ(cached_state(app, clock.wall_ms()), Side::up);
}

TEST_F(MarketTrendFetch, FreshFor900000MsFromTheFetch) {
  serve(flat(49, 100) + std::vector<double>{150});
  ASSERT_TRUE(fetch(app));
  clock.advance(899'999);
  ASSERT_TRUE(fetch(app));
  EXPECT_EQ(hits(), 1u);
  clock.advance(1);
  ASSERT_TRUE(fetch(app));
  EXPECT_EQ(hits(), 2u);
}

TEST_F(MarketTrendFetch, AFailureHoldsRequestsOffFor300000Ms) {
  serve(flat(49, 100));  // 49 closed days
  EXPECT_EQ(fetch(app).error(), "trendUnavailable");
  clock.advance(299'999);
  EXPECT_EQ(fetch(app).error(), "trendUnavailable");
  EXPECT_EQ(hits(), 1u);
  clock.advance(1);
  serve(flat(49, 100) + std::vector<double>{150});
  ASSERT_TRUE(fetch(app));
  EXPECT_EQ(hits(), 2u);
}

TEST_F(MarketTrendFetch, AFailureAfterAGoodFetchKeepsTheOlderSideForTheEngine) {
  serve(flat(49, 100) + std::vector<double>{150});
  const std::uint64_t checked = clock.wall_ms();
  ASSERT_TRUE(fetch(app));
  clock.advance(16 * 60'000);
  binance.script(kSpot, "GET", "/api/v3/klines", {fakes::FakeReply{503, R"({"code":-1003,"msg":"busy"})"}});
  EXPECT_EQ(fetch(app).error(), "trendUnavailable");
  EXPECT_EQ(hits(), 2u);
  EXPECT_EQ(cached_state(app, clock.wall_ms()), Side::up);
  EXPECT_EQ(cached_state(app, checked + kCachedSideMs), Side::up);
  EXPECT_EQ(cached_state(app, checked + kCachedSideMs + 1), Side::unknown);
  // A clock set back reads as age 0.
  EXPECT_EQ(cached_state(app, checked - 5), Side::up);
}

TEST_F(MarketTrendFetch, TheCacheIsNotHeldWhileARequestWaits) {
  serve(flat(49, 100) + std::vector<double>{150});
  auto& spot = binance.server(kSpot);
  spot.hold("/api/v3/klines");
  std::thread first([&] { EXPECT_TRUE(fetch(app)); });
  ASSERT_TRUE(spot.wait_for_held("/api/v3/klines", 1));
  EXPECT_EQ(cached_state(app, clock.wall_ms()), Side::unknown);
  // A second caller that finds nothing fresh asks too; the later writer wins.
  std::thread second([&] { EXPECT_TRUE(fetch(app)); });
  ASSERT_TRUE(spot.wait_for_held("/api/v3/klines", 2));
  spot.release("/api/v3/klines");
  first.join();
  second.join();
  EXPECT_EQ(hits(), 2u);
  EXPECT_EQ(cached_state(app, clock.wall_ms()), Side::up);
}

TEST(MarketTrendCache, NoStateIsUnknown) {
  fakes::TempDir dir;
  platform::ManualClock clock{1'800'000'000'000};
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
  EXPECT_EQ(cached_state(app, clock.wall_ms()), Side::unknown);
}

TEST_F(MarketTrendFetch, UnusableRepliesAreUnavailable) {
  const auto good = fakes::daily_rows(flat(60, 100), first_open(60));
  std::string bad_row = good;
  bad_row.replace(bad_row.find("\"100.00000000\""), 14, "\"x\"");
  struct Case {
    const char* name;
    fakes::FakeReply reply;
  };
  const std::vector<Case> cases{
      {"error object", {400, R"({"code":-1121,"msg":"Invalid symbol."})"}},
      {"malformed row", {200, bad_row}},
      {"not JSON", {200, "<html>busy</html>", "text/html"}},
      {"body over the cap", {200, good + std::string(kMaxBodyBytes, ' ')}},
      {"connection dropped", {.drop = true}},
  };
  for (const auto& c : cases) {
    binance.script(kSpot, "GET", "/api/v3/klines", {c.reply});
    clock.advance(kBackoffMs);
    const std::size_t before = hits();
    EXPECT_EQ(fetch(app).error(), "trendUnavailable") << c.name;
    EXPECT_EQ(hits(), before + 1) << c.name;
  }
  binance.clear_script(kSpot, "GET", "/api/v3/klines");
  binance.set_klines(kSpot, "BTCUSDT", good);
  clock.advance(kBackoffMs);
  EXPECT_TRUE(fetch(app));
}

}  // namespace
}  // namespace velmora::app::market_trend
