/*
 * Replays past market falls on the current book and checks the result window by window. The first
 * tests call the helpers directly: covers_window decides whether hourly candles are complete
 * enough, and price_path turns a coin's own candles, or BTC's candles and a beta, into a path that
 * starts at the current mark. The Replay fixture then runs replay_all on an app with positions,
 * stored betas and a fake candle service. Candles and some errors are kept between calls, so the
 * order of replays and clock steps inside a test matters.
 */
#include "riskview/replay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/engine_world.hpp"
#include "riskview/manager.hpp"

namespace velmora::riskview {
namespace {

using fakes::MakerService;
using replay::instant_ms;

// `hours` hourly candles from `start`, the price moving in a straight line from `from` to `to` (each candle
// spans its own step).
std::vector<MakerService::Candle> line(std::uint64_t start, std::size_t hours, double from, double to) {
  std::vector<MakerService::Candle> out;
  for (std::size_t i = 0; i < hours; ++i) {
    // Example: 24 hours from 100 to 70 give a first candle from 100 to 98.75 and a last one that
    // closes at 70, each opening where the one before it closed.
    const double o = from + (to - from) * static_cast<double>(i) / static_cast<double>(hours);
    const double c = from + (to - from) * static_cast<double>(i + 1) / static_cast<double>(hours);
    out.push_back({start + i * kHourMs, o, std::max(o, c), std::min(o, c), c});
  }
  return out;
}

Bars bars_of(const std::vector<MakerService::Candle>& candles) {
  Bars out;
  for (const auto& c : candles)
    out.push_back({.open_time = c.open_time, .close_time = c.open_time + kHourMs - 1, .open = c.o, .high = c.h,
                   .low = c.l, .close = c.c});
  return out;
}

std::size_t window_hours(const ReplayWindowSpec& w) {
  return (instant_ms(w.end) - instant_ms(w.start)) / kHourMs;
}

// BTC falling 30 % across every window.
std::vector<MakerService::Candle> btc_crashes() {
  std::vector<MakerService::Candle> out;
  for (const auto& w : kReplayWindows) {
    // The windows become one candle list; each restarts at 50,000, so the fall is 30 % in each
    // window whatever its length.
    auto part = line(instant_ms(w.start), window_hours(w), 50'000, 35'000);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(ReplayWindows, InstantsAndCoverage) {
  EXPECT_EQ(instant_ms("2020-03-12T00:00:00Z"), 1'583'971'200'000u);
  EXPECT_EQ(instant_ms("2025-10-12T00:00:00Z") - instant_ms("2025-10-10T00:00:00Z"), 48 * kHourMs);
  const std::uint64_t s = instant_ms("2021-05-19T00:00:00Z"), e = s + 24 * kHourMs;
  auto day = bars_of(line(s, 24, 100, 70));
  EXPECT_TRUE(replay::covers_window(day, s, e));
  Bars with23(day.begin() + 1, day.end());  // first candle one hour late: still inside the slack
  EXPECT_TRUE(replay::covers_window(with23, s, e));
  // 22 of 24 hours is about 92 % and refused, where 23 of 24, about 96 %, passed.
  Bars with22(day.begin() + 2, day.end());
  EXPECT_FALSE(replay::covers_window(with22, s, e));
  Bars late = day;
  late.erase(late.begin(), late.begin() + 2);
  // Copies of the last candle bring the count back to 24, so that the late start alone is left to
  // fail the check.
  late.push_back(late.back());
  late.push_back(late.back());  // 24 candles, but the first opens 2 h after the start
  EXPECT_FALSE(replay::covers_window(late, s, e));
  Bars nan = day;
  nan[5].low = std::nan("");
  EXPECT_FALSE(replay::covers_window(nan, s, e));
  EXPECT_FALSE(replay::covers_window({}, s, e));
  // A window one millisecond short of an hour cannot be covered, though a candle opens at its
  // start.
  EXPECT_FALSE(replay::covers_window(day, s, s + kHourMs - 1));
  const std::uint64_t s48 = instant_ms("2025-10-10T00:00:00Z");
  auto two_days = bars_of(line(s48, 48, 100, 70));
  EXPECT_FALSE(replay::covers_window(Bars(two_days.begin(), two_days.begin() + 40), s48, s48 + 48 * kHourMs));
  // Two missing hours pass here but failed in the 24-hour day above: the allowance grows with the
  // window's length.
  EXPECT_TRUE(replay::covers_window(Bars(two_days.begin(), two_days.begin() + 46), s48, s48 + 48 * kHourMs));
  // The end is left out.
  EXPECT_EQ(replay::bars_in_window(day, s + kHourMs, s + 3 * kHourMs).size(), 2u);
}

TEST(ReplayWindows, PathsFromHistoryOrBeta) {
  const std::uint64_t s = instant_ms("2021-05-19T00:00:00Z");
  // Rounded down to a full hour; the replayed path is laid on the clock from here, not on the
  // window's own dates.
  const std::uint64_t h = 1'700'002'800'000 - 1'700'002'800'000 % kHourMs;
  const Bars btc = bars_of(line(s, 24, 50'000, 35'000));  // −30 %
  ExposureEntry entry{.item = {.item = bot::strategy::PositionItem{}, .mark = 10.0}, .symbol = "ETHUSDT"};
  BookItem item{&entry, BetaInfo{.beta = 1.2, .raw = 1.2, .r2 = 0.5}};

  const auto beta = replay::price_path(std::nullopt, btc, item, h);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->basis, "beta");
  EXPECT_DOUBLE_EQ(beta->bars.front().open, 10.0);
  // The beta multiplies BTC's move: 1.2 × −30 % = −36 %, and 10 × 0.64 = 6.4.
  EXPECT_NEAR(beta->bars.back().close, 6.4, 1e-9);  // −36 %
  EXPECT_EQ(beta->bars[3].open_time, h + 3 * kHourMs);
  EXPECT_EQ(beta->bars[3].close_time, h + 4 * kHourMs - 1);

  const Bars fall25 = bars_of(line(s, 24, 100, 75));
  item.beta->beta = 5;
  // 5 × −25 % = −125 % would take the price below zero, so it is held at a floor instead.
  EXPECT_NEAR(replay::price_path(std::nullopt, fall25, item, h)->bars.back().close, 0.1, 1e-12);  // 1 % of 10

  const Bars own = bars_of(line(s + kHourMs, 23, 4, 2));
  // The coin's own candles win over the beta, which is still set here.
  const auto hist = replay::price_path(own, btc, item, h);
  EXPECT_EQ(hist->basis, "history");
  EXPECT_EQ(hist->bars.size(), 23u);
  // Prices are scaled by mark over first open: 10 / 4 = 2.5, so the last close of 2 becomes 5.
  EXPECT_DOUBLE_EQ(hist->bars.back().close, 5.0);  // halved from the mark
  // The own candles start an hour into the window, yet the path still begins at h: the first bar
  // held is moved there.
  EXPECT_EQ(hist->bars.front().open_time, h);

  item.beta.reset();
  EXPECT_FALSE(replay::price_path(std::nullopt, btc, item, h));
}

constexpr std::uint64_t kToday = 1'797'566'400'000;  // 2026-12-18T04:00:00Z

class Replay : public ::testing::Test {
 protected:
  Replay() {
    // Every window lies in the past.
    e.w.clock.advance(kToday - e.w.clock.wall_ms());
    app().manage(manager);
    e.svc.serve_symbol_candles("BTCUSDT", "futures", btc_crashes());
  }
  lib::App& app() { return e.w.app; }
  void position(std::string id, std::string symbol, bool live, bot::BotKind kind = bot::BotKind::Futures) {
    bot::engine::OpenPosition p;
    p.signal_id = id;
    p.bot_kind = kind;
    p.symbol = std::move(symbol);
    p.entry = 100;
    p.leverage = 1;
    p.capital = 50;
    p.live = live;
    ASSERT_TRUE(e.w.bots().add_position_unless_held(p));
    e.w.bots().set_mark(p.signal_id, p.bot_kind, 100, 1);
  }
  // Stores a beta at the current clock time, so that replay_all finds it ready and the request
  // counts below contain replay candles alone.
  void beta(MarketKind market, std::string symbol, double b) {
    manager->store_beta({market, std::move(symbol)}, BetaInfo{.beta = b, .raw = b, .r2 = 0.9, .samples = 700},
                        e.w.clock.wall_ms());
  }
  // A stored failure also counts as an answer: the coin has no beta, and the replay does not go
  // looking for one.
  void no_beta(std::string symbol) {
    manager->store_beta({MarketKind::Futures, std::move(symbol)}, std::unexpected(std::string("betaShort")),
                        e.w.clock.wall_ms());
  }
  std::size_t history_requests() const { return e.svc.count("GET", MakerService::kCandlesHistory); }

  fakes::EngineWorld e;
  // Takes the address of the clock inside `e`, so `e` has to be declared before it.
  std::shared_ptr<RiskViewManager> manager =
      std::make_shared<RiskViewManager>(RiskViewManager::Options{.clock = &e.w.clock});
};

TEST_F(Replay, NoExposuresFiveWindowsWithBtcFiguresOnly) {
  const auto r = replay::replay_all(app());
  EXPECT_EQ(r.computed_at, e.w.clock.wall_ms());
  ASSERT_EQ(r.windows.size(), 5u);
  const std::vector<std::string> ids{"oct2025", "ftx2022", "luna2022", "may2021", "mar2020"};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& w = r.windows[i];
    EXPECT_EQ(w.id, ids[i]);
    EXPECT_EQ(w.status, "ok");
    EXPECT_FALSE(w.error);
    EXPECT_NEAR(*w.btc_move_pct, -30.0, 1e-9);
    EXPECT_NEAR(*w.btc_low_pct, -30.0, 1e-9);
    EXPECT_FALSE(w.paper);
    EXPECT_FALSE(w.real);
  }
  EXPECT_EQ(r.windows[4].start_ms, 1'583'971'200'000u);
  // Bars are kept for good: a second replay asks nothing.
  const auto asked = history_requests();
  e.w.clock.advance(86'400'000);
  (void)replay::replay_all(app());
  EXPECT_EQ(history_requests(), asked);
}

TEST_F(Replay, SignedOutIsAskedAgainAfterSignIn) {
  e.membership->sign_out();
  const auto out = replay::replay_all(app());
  for (const auto& w : out.windows) {
    EXPECT_EQ(w.status, "unavailable");
    EXPECT_EQ(w.error, "historySignIn");
    EXPECT_FALSE(w.btc_move_pct);
  }
  // No clock step in between: being signed out is not kept as a failure the way a rate limit is.
  ASSERT_TRUE(e.membership->sign_in("ann@example.com", "pw"));
  for (const auto& w : replay::replay_all(app()).windows) EXPECT_EQ(w.status, "ok");
}

TEST_F(Replay, BtcMarketFollowsTheBook) {
  // BTC only on spot, and only 22 of 24 hours for may2021, 23 for mar2020.
  std::vector<MakerService::Candle> spot;
  for (const auto& w : kReplayWindows) {
    auto part = line(instant_ms(w.start), window_hours(w), 50'000, 35'000);
    if (w.id == "may2021") part.erase(part.begin(), part.begin() + 2);
    if (w.id == "mar2020") part.erase(part.begin());
    spot.insert(spot.end(), part.begin(), part.end());
  }
  e.svc.serve_symbol_candles("BTCUSDT", "spot", spot);
  position("s1", "BTCUSDT", false, bot::BotKind::Spot);
  const auto r = replay::replay_all(app());
  EXPECT_EQ(r.windows[0].status, "ok");
  ASSERT_TRUE(r.windows[0].paper);
  EXPECT_EQ(r.windows[0].paper->top.at(0).basis, "history");
  EXPECT_EQ(r.windows[3].error, "replayBtcShort");
  EXPECT_FALSE(r.windows[3].paper);
  EXPECT_EQ(r.windows[4].status, "ok");

  // One futures position switches BTC to futures, whose history covers every window.
  position("f1", "SOLUSDT", true);
  beta(MarketKind::Futures, "SOLUSDT", 1.0);
  // No clock step since the last replay: the shortage was found in spot candles and does not carry
  // over to the futures ones, so may2021 now works.
  const auto f = replay::replay_all(app());
  for (const auto& w : f.windows) EXPECT_EQ(w.status, "ok") << w.id;
  ASSERT_TRUE(f.windows[3].real);
  EXPECT_EQ(f.windows[3].real->estimated, 1u);  // SOLUSDT has no own history: along BTC by its beta
}

TEST_F(Replay, CoinsFallBackToTheirBetaOrEndTheWindow) {
  position("p1", "BTCUSDT", false);
  position("p2", "ETHUSDT", false);
  position("p3", "ADAUSDT", false);  // no history and no beta: excluded
  beta(MarketKind::Futures, "ETHUSDT", 1.2);
  no_beta("ADAUSDT");
  // Neither coin was listed in any window.
  std::vector<fakes::FakeReply> eth(5, fakes::FakeReply{404, R"({"error":"not found"})"});
  // Five replies, one for each window. A 404 says the coin has no candles there, which leads to
  // the beta instead of ending the window.
  e.svc.script_symbol_candles("ETHUSDT", eth);
  e.svc.script_symbol_candles("ADAUSDT", std::vector<fakes::FakeReply>(5, fakes::FakeReply{404, "{}"}));
  const auto before = history_requests();
  const auto r = replay::replay_all(app());
  // BTC once per window, ETH and ADA once each per window; BTCUSDT futures reuses BTC's candles.
  EXPECT_EQ(history_requests() - before, 15u);
  for (const auto& w : r.windows) {
    ASSERT_EQ(w.status, "ok") << w.id;
    const auto& book = *w.paper;
    // BTCUSDT and ETHUSDT count as included, ETHUSDT also as estimated; ADAUSDT, with neither
    // source, is excluded without ending the window.
    EXPECT_EQ(book.included, 2u);
    EXPECT_EQ(book.excluded, 1u);
    EXPECT_EQ(book.estimated, 1u);
    for (const auto& c : book.top) EXPECT_EQ(c.basis, c.symbol == "BTCUSDT" ? "history" : "beta");
  }
}

TEST_F(Replay, OtherFailuresEndTheWindowForTheirLifetime) {
  position("p1", "BTCUSDT", false);
  position("p2", "ETHUSDT", false);
  position("p3", "ADAUSDT", false);
  beta(MarketKind::Futures, "ETHUSDT", 1.2);
  no_beta("ADAUSDT");
  // A rate limit on one coin makes the window unavailable; the error is reused for 599,999 ms only.
  e.svc.script_symbol_candles("ETHUSDT", {fakes::FakeReply{429, "{}"}});
  // Reached once the scripted 429 is used up, which the first window, oct2025, does; these 40
  // hours lie inside that same window.
  e.svc.serve_symbol_candles("ETHUSDT", "futures", line(instant_ms("2025-10-10T00:00:00Z"), 40, 3000, 2000));
  e.svc.serve_symbol_candles("ADAUSDT", "futures", {});
  const auto limited = replay::replay_all(app());
  EXPECT_EQ(limited.windows[0].error, "historyRateLimited");
  EXPECT_EQ(limited.windows[0].status, "unavailable");
  // The coin's failure withholds BTC's figures too, although BTC's own candles were served.
  EXPECT_FALSE(limited.windows[0].btc_move_pct);
  EXPECT_EQ(limited.windows[1].status, "ok");
  e.w.clock.advance(599'999);
  EXPECT_EQ(replay::replay_all(app()).windows[0].error, "historyRateLimited");
  // Now exactly 600,000 ms have passed since the error, and the coin is asked again.
  e.w.clock.advance(1);
  const auto later = replay::replay_all(app());
  ASSERT_EQ(later.windows[0].status, "ok");
  // 40 of 48 hours: ETHUSDT falls back to its beta.
  EXPECT_EQ(later.windows[0].paper->estimated, 1u);
}

TEST_F(Replay, TheFakesGeneratedWindows) {
  e.svc.serve_replay_windows(11, {{"ETHUSDT", 1.2}, {"SOLUSDT", 1.5}, {"XRPUSDT", 0.8}}, "ETHUSDT", "SOLUSDT");
  position("p1", "ETHUSDT", false);
  position("p2", "SOLUSDT", false);
  position("p3", "XRPUSDT", true);
  beta(MarketKind::Futures, "ETHUSDT", 1.2);
  beta(MarketKind::Futures, "SOLUSDT", 1.5);
  beta(MarketKind::Futures, "XRPUSDT", 0.8);
  const auto r = replay::replay_all(app());
  // Looks a coin up among the top losses. A coin that did not lose is absent there, which the
  // marker text tells apart from a missing basis.
  const auto basis = [](const BookResult& b, const std::string& symbol) {
    for (const auto& c : b.top)
      if (c.symbol == symbol) return c.basis.value_or("");
    return std::string("(no loss)");
  };
  for (const auto& w : r.windows) {
    if (w.id == "may2021") {
      EXPECT_EQ(w.error, "replayBtcShort");  // 22 of 24 hours
      continue;
    }
    ASSERT_EQ(w.status, "ok") << w.id;  // mar2020 holds 23 of 24
    ASSERT_TRUE(w.paper && w.real);
    EXPECT_EQ(w.paper->included, 2u);
    EXPECT_EQ(w.paper->estimated, w.id == "oct2025" ? 2u : 1u) << w.id;  // ETHUSDT always, SOLUSDT where sparse
    // XRPUSDT is the one live position and has enough candles of its own in each window that BTC
    // covers.
    EXPECT_EQ(w.real->estimated, 0u) << w.id;
    if (basis(*w.paper, "ETHUSDT") != "(no loss)") {
      EXPECT_EQ(basis(*w.paper, "ETHUSDT"), "beta");
    }
  }
}

}  // namespace
}  // namespace velmora::riskview
