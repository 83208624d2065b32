/*
 * Checks how a paper position is brought up to date after a time in which nothing watched it. The
 * first tests take the pieces alone: the slot that spaces attempts, candle cleaning, the outcome
 * and candle requests, and the scan for an exit. Later ones run catch_up on a whole app against a
 * fake service: it replays the minute candles, then closes the position or moves its last_seen_ms
 * on. The last group runs recalc_task over trades that are already closed.
 */
#include "bot/engine/catch_up.hpp"

#include <gtest/gtest.h>

#include "bot/engine/close.hpp"
#include "bot/manager.hpp"
#include "market/history_chunks.hpp"
#include "fakes/error_of.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "signal/manager.hpp"
#include "store/positions.hpp"
#include "store/recalc.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"
#include "fakes/maker_service.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::bot::engine {
namespace {

using catch_up_io::kMinuteMs;
using fakes::error_of;
using fakes::MakerService;
using market::history::HistoryCandle;

constexpr std::uint64_t kT0 = 1'700'000'040'000;  // a whole minute

// Low comes before high here, but the braces fill the candle as time, open, high, low, close. The
// open is the midpoint, and so is the close when it is 0: candle(kT0, 9, 11) opens and closes at
// 10.
HistoryCandle candle(std::uint64_t open_time, double low, double high, double close = 0) {
  return {open_time, (low + high) / 2, high, low, close ? close : (low + high) / 2};
}

// ---- slots and candle cleaning -----------------------------------------------------------------

TEST(CatchUpSlot, IntervalPerKey) {
  using catch_up_io::catch_up_slot;
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 60'000, 1'000'000));
  // 1 ms short of the interval. The refusal does not restart the wait, as the call at 1,060,000
  // succeeds.
  EXPECT_FALSE(catch_up_slot("slot-a|futures", 60'000, 1'059'999));
  EXPECT_TRUE(catch_up_slot("slot-a|spot", 60'000, 1'059'999));
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 60'000, 1'060'000));
  // A clock that went back counts as no time passed.
  EXPECT_FALSE(catch_up_slot("slot-a|futures", 60'000, 500'000));
  // An interval of 0 is met by zero elapsed time, even with the clock still behind the last take.
  EXPECT_TRUE(catch_up_slot("slot-a|futures", 0, 500'000));
}

TEST(ClosedCandles, FormingInvalidAndDuplicateCandles) {
  // Nine and a half minutes in: the candle of minute 9 ends at minute 10 and is still open, the
  // one of minute 8 ended at minute 9 and counts.
  const std::uint64_t now = kT0 + 9 * kMinuteMs + 30'000;
  std::vector<HistoryCandle> in{
      candle(kT0 + 2 * kMinuteMs, 9, 11, 10.5),
      candle(kT0, 9, 11),
      candle(kT0 + 2 * kMinuteMs, 8, 12, 7.5),  // same open time: the first fetched counts
      candle(kT0 + kMinuteMs, 0, 11),            // low 0
      candle(kT0 + 3 * kMinuteMs, 12, 11),       // low above high
      candle(kT0 + 9 * kMinuteMs, 9, 11),        // still forming
      candle(kT0 + 8 * kMinuteMs, 9, 11),        // just finished
  };
  // The input is out of order; what is left comes out sorted by open time.
  const auto out = catch_up_io::closed_candles(in, now);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].open_time, kT0);
  EXPECT_EQ(out[1].open_time, kT0 + 2 * kMinuteMs);
  EXPECT_EQ(out[1].close, 10.5);
  EXPECT_EQ(out[2].open_time, kT0 + 8 * kMinuteMs);
}

TEST(CatchUpTimes, SecondsText) {
  EXPECT_EQ(market::history::utc_seconds_text(1709622489123), "2024-03-05T07:08:09Z");
}

// ---- the service -------------------------------------------------------------------------------

class CatchUpService : public ::testing::Test {
 protected:
  CatchUpService() { svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"}); }
  void sign_in() { ASSERT_TRUE(membership.sign_in("ann@example.com", "pw")); }

  // Declared first because the next member asks it for its address while being constructed; this
  // also makes it the last to be destroyed.
  MakerService svc;
  membership::MembershipManager membership{membership::MembershipManager::Options{
      .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}};
  platform::HttpClient http{platform::HttpClientOptions{.timeout = std::chrono::seconds(5)}};
};

constexpr const char* kId = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5F";

TEST_F(CatchUpService, FetchOutcomeReadsTheWrap) {
  svc.serve_outcome(kId, R"({"data":{"exit_type":"sl_hit","exit_at":"2024-03-05T07:08:09Z","exit_price":95,
                            "market_type":"futures"},"other":1})");
  auto o = catch_up_io::fetch_outcome(http, svc.base_url(), kId);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->exit_type, "sl_hit");
  EXPECT_EQ(o->exit_price, 95);
  // The outcome is asked for without a token, so it needs no sign-in. at(0) throws if no request
  // went to this path.
  EXPECT_TRUE(svc.server().requests("GET", std::string(MakerService::kOutcomePrefix) + kId).at(0).header(
                  "Authorization") == std::nullopt);

  svc.serve_outcome(kId, R"([{"exit_type":"tp_hit"}])");
  EXPECT_EQ(catch_up_io::fetch_outcome(http, svc.base_url(), kId)->exit_type, "tp_hit");
  // Each body must give an error and not an empty outcome: a repeated key, text after the object,
  // no data member, an array without elements.
  for (const char* bad : {R"({"data":{},"data":{}})", R"({"data":{}} x)", R"({"other":1})", "[]"}) {
    svc.serve_outcome(kId, bad);
    EXPECT_FALSE(catch_up_io::fetch_outcome(http, svc.base_url(), kId)) << bad;
  }
  svc.server().reply("GET", std::string(MakerService::kOutcomePrefix) + kId, {503, "{}"});
  EXPECT_FALSE(catch_up_io::fetch_outcome(http, svc.base_url(), kId));
  EXPECT_FALSE(catch_up_io::fetch_outcome(http, "http://127.0.0.1:1", kId));
}

// Flat candles from 99 to 101, one per minute, which reach neither the stop at 95 nor the target
// at 110 of a paper() long. Tests overwrite single entries to place an event at a known minute.
std::vector<MakerService::Candle> minutes(std::uint64_t from, std::size_t n) {
  std::vector<MakerService::Candle> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({from + i * kMinuteMs, 100, 101, 99, 100});
  return out;
}

TEST_F(CatchUpService, WindowInChunksOfNineThousandMinutes) {
  sign_in();
  const std::uint64_t start = kT0 + 30'000;  // rounded down to its minute
  // A week is 10,080 minutes, more than one request covers: 9,000 in the first leave 1,080 for the
  // second.
  svc.serve_candles(minutes(kT0, 10'080));
  auto got = catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", start, kT0 + catch_up_io::kWeekMs);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10'080u);
  const auto reqs = svc.server().requests("GET", MakerService::kCandlesHistory);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].query.find("interval=1m"), std::string::npos);
  EXPECT_NE(reqs[0].query.find("market=futures"), std::string::npos);
  // The first request starts at 22:14:00, not 22:14:30, and its colons are percent-encoded.
  EXPECT_NE(reqs[0].query.find("start=" + std::string("2023-11-14T22%3A14%3A00Z")), std::string::npos)
      << reqs[0].query;
}

TEST_F(CatchUpService, RejectedSignInRefreshesOnceAndRetriesTheChunk) {
  sign_in();
  svc.serve_candles(minutes(kT0, 10));
  // One rejection costs one refresh and one repeat of the chunk, hence one POST and two GETs, and
  // all ten candles still arrive.
  svc.reject_candles(1);
  auto got = catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + 10 * kMinuteMs);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10u);
  EXPECT_EQ(svc.count("POST", MakerService::kRefresh), 1u);
  EXPECT_EQ(svc.count("GET", MakerService::kCandlesHistory), 2u);

  // Now the repeat is rejected too. A third try would succeed, so the error shows that the call
  // gives up after the repeat.
  svc.reject_candles(2);
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpSignIn");
}

TEST_F(CatchUpService, NoTokenAndOtherFailures) {
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpSignIn");
  sign_in();
  svc.server().reply("GET", MakerService::kCandlesHistory, {503, R"({"error":"busy"})"});
  EXPECT_EQ(error_of(catch_up_io::fetch_window(membership, http, "BTCUSDT", "futures", kT0, kT0 + kMinuteMs)),
            "paperCatchUpUnavailable");
}

// ---- replay over candles ------------------------------------------------------------------------

OpenPosition paper(Direction d) {
  OpenPosition p;
  p.signal_id = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5e";
  p.bot_kind = BotKind::Futures;
  p.exchange_id = "binance";
  p.symbol = "BTCUSDT";
  p.direction = d;
  p.entry = 100;
  p.signal_entry = 100;
  // The target is two risks from the entry and the stop is one: 110 and 95 for a long, 90 and 105
  // for a short, with risk_r 5.
  p.tp = d == Direction::Long ? 110 : 90;
  p.sl = d == Direction::Long ? 95 : 105;
  p.risk_r = 5;
  p.leverage = 3;
  p.capital = 10;
  p.opened_at = kT0;
  return p;
}

TEST(ScanCandles, AdverseExtremeFirst) {
  auto p = paper(Direction::Long);
  // The second candle runs from 94 to 111 and holds both the stop at 95 and the target at 110. A
  // candle does not tell which came first, so the loss is taken. The exit has the price of the
  // level, not the low of 94, and the candle's open time.
  const std::vector<HistoryCandle> both{candle(kT0, 100, 101), candle(kT0 + kMinuteMs, 94, 111)};
  EXPECT_EQ(book::scan_candles(p, both, std::nullopt, std::nullopt),
            (book::CandleExit{"sl", 95, kT0 + kMinuteMs}));
  auto s = paper(Direction::Short);
  const std::vector<HistoryCandle> short_both{candle(kT0, 89, 106)};
  EXPECT_EQ(book::scan_candles(s, short_both, std::nullopt, std::nullopt), (book::CandleExit{"sl", 105, kT0}));
  auto t = paper(Direction::Long);
  // The low of 100 stays above the stop, so the target counts, at 110 and not at the high of 112.
  const std::vector<HistoryCandle> target{candle(kT0, 99, 101), candle(kT0 + kMinuteMs, 100, 112)};
  EXPECT_EQ(book::scan_candles(t, target, std::nullopt, std::nullopt), (book::CandleExit{"tp", 110, kT0 + kMinuteMs}));
}

TEST(ScanCandles, EndTimeAndHorizon) {
  auto p = paper(Direction::Long);
  const std::vector<HistoryCandle> later_stop{candle(kT0, 99, 101), candle(kT0 + 5 * kMinuteMs, 90, 100)};
  // The end time is exclusive: the candle that opens exactly at it is not looked at, though its
  // low of 90 is under the stop.
  EXPECT_EQ(book::scan_candles(p, later_stop, std::nullopt, kT0 + 5 * kMinuteMs), std::nullopt);
  // Minute 2 lies between the two candles. The first candle after it ends the position with its
  // own time, and the horizon goes before the stop, which that candle reaches as well.
  p.horizon_ms = kT0 + 2 * kMinuteMs;
  const auto h = book::scan_candles(p, later_stop, std::nullopt, std::nullopt);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->reason, "horizon");
  EXPECT_EQ(h->time, kT0 + 5 * kMinuteMs);
}

// ---- one position after a gap ------------------------------------------------------------------

class CatchUpGap : public CatchUpService {
 protected:
  // The membership manager registered here is a second one, apart from the inherited member. Tests
  // that go through the app must use sign_in_app, since sign_in leaves this one without a token.
  CatchUpGap() {
    app.manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}));
    app.manage(std::make_shared<signal::SignalManager>(signal::SignalManager::Options{.clock = &clock}));
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<BotManager>(&clock));
  }
  BotManager& bots() { return *app.state<BotManager>(); }
  void sign_in_app() { ASSERT_TRUE(app.state<membership::MembershipManager>()->sign_in("ann@example.com", "pw")); }

  fakes::TempDir dir;
  platform::ManualClock clock{kT0 + 2 * 86'400'000ULL, 0};
  // Comes after dir and clock because it uses both, and is destroyed before them.
  lib::App app{lib::AppOptions{.data_dir = dir.path(), .clock = &clock}};
};

TEST_F(CatchUpGap, TwoDaysLaterTheStopHitInTheGapClosesAtTheCandle) {
  sign_in_app();
  const std::uint64_t now = kT0 + 2 * 86'400'000ULL;
  auto p = paper(Direction::Long);
  p.signal_id = "manual-1-0000beef";  // no outcome to ask for
  bots().push_position(p);
  ASSERT_TRUE(store::positions::upsert_position(*app.state<store::StoreManager>(), p, 1));
  auto series = minutes(kT0, 2 * 1440);
  // Minute 1500, 25 hours in, falls to 93 and through the stop at 95. The trade must exit at 95
  // with this candle's time, not at 93 and not at the time of the catch-up.
  series[1500] = {kT0 + 1500 * kMinuteMs, 100, 100.5, 93, 94};
  svc.serve_candles(series);

  // Slots are counted for the whole process and other tests may have left some, so the count is
  // compared with its value before the call.
  const std::size_t slots = catch_up_io::catch_up_slot_count();
  EXPECT_EQ(catch_up_io::catch_up(app, p, now, std::nullopt), book::CatchUpOutcome::Closed);
  EXPECT_EQ(catch_up_io::catch_up_slot_count(), slots);  // the slot left with the position
  for (const auto& r : svc.server().requests()) EXPECT_NE(r.path.rfind(MakerService::kOutcomePrefix, 0), 0u) << r.path;
  EXPECT_TRUE(bots().positions().empty());
  auto trades = store::trades::list(*app.state<store::StoreManager>(), 10);
  ASSERT_TRUE(trades) << trades.error();
  ASSERT_EQ(trades->size(), 1u);
  EXPECT_EQ(trades->at(0).exit_reason, "sl");
  EXPECT_EQ(trades->at(0).exit, 95);
  EXPECT_EQ(trades->at(0).closed_at, kT0 + 1500 * kMinuteMs);
  EXPECT_TRUE(store::positions::load_all(*app.state<store::StoreManager>())->empty());
}

TEST_F(CatchUpGap, ASlotLastsAsLongAsItsPosition) {
  sign_in_app();
  const std::uint64_t now = kT0 + 2 * 86'400'000ULL;
  svc.serve_candles(minutes(kT0, 2 * 1440));
  const std::size_t slots = catch_up_io::catch_up_slot_count();
  auto p = paper(Direction::Long);
  p.signal_id = "manual-5-0000beef";
  bots().push_position(p);
  EXPECT_EQ(catch_up_io::catch_up(app, p, now, std::nullopt), book::CatchUpOutcome::CaughtUp);
  EXPECT_EQ(catch_up_io::catch_up_slot_count(), slots + 1);
  // While the position is open its slot holds the next catch-up back.
  EXPECT_EQ(catch_up_io::catch_up(app, p, now + 1000, std::nullopt), book::CatchUpOutcome::Nothing);

  // Recording the close frees the slot, although catch_up did not do the closing. The variable p
  // is now a copy of a position that the book no longer has.
  book::record_paper_close(app, p, 101, "tp");
  EXPECT_EQ(catch_up_io::catch_up_slot_count(), slots);
  // A copy taken before a close elsewhere takes no slot that would outlive its position.
  EXPECT_EQ(catch_up_io::catch_up(app, p, now + 2000, std::nullopt), book::CatchUpOutcome::Nothing);
  EXPECT_EQ(catch_up_io::catch_up_slot_count(), slots);
}

TEST_F(CatchUpGap, QuietGapCatchesUpAndSkipsNeedASignIn) {
  const std::uint64_t now = kT0 + 2 * 86'400'000ULL;
  auto p = paper(Direction::Long);
  p.signal_id = "manual-2-0000beef";
  bots().push_position(p);
  svc.serve_candles(minutes(kT0, 2 * 1440));
  // Without a token no candles can be read, so the position stays open and the reason goes to the
  // recent skips.
  EXPECT_EQ(catch_up_io::catch_up(app, p, now, std::nullopt), book::CatchUpOutcome::Skipped);
  ASSERT_FALSE(bots().recent_skips().empty());
  EXPECT_EQ(bots().recent_skips().back().reason, "paperCatchUpSignIn");

  sign_in_app();
  EXPECT_EQ(catch_up_io::catch_up(app, p, now + 60'000, std::nullopt), book::CatchUpOutcome::CaughtUp);
  ASSERT_EQ(bots().positions().size(), 1u);
  // This is the time passed to catch_up, which is 60 s ahead of the fixture's clock.
  EXPECT_EQ(bots().positions()[0].last_seen_ms, now + 60'000);
}

TEST_F(CatchUpGap, OutcomeStopBeforeTheServiceTargetWhenNotSeen) {
  sign_in_app();
  const std::uint64_t now = kT0 + 86'400'000ULL;
  auto p = paper(Direction::Long);
  p.tp = 110;
  bots().push_position(p);
  // The service says tp at minute 60, the candles show the stop at minute 30.
  svc.serve_outcome(p.signal_id, R"({"data":{"exit_type":"tp_hit","exit_at":"2023-11-14T23:14:00Z","exit_price":110,
      "market_type":"futures","stop_loss":95,"take_profit":[110]}})");
  auto series = minutes(kT0, 1440);
  // The low of 94 passes the stop 30 minutes before the exit that the service reports. The earlier
  // event wins: the trade closes as sl at minute 30, not as tp at minute 60.
  series[30] = {kT0 + 30 * kMinuteMs, 100, 100, 94, 94};
  svc.serve_candles(series);
  EXPECT_EQ(catch_up_io::catch_up(app, p, now, std::nullopt), book::CatchUpOutcome::Closed);
  auto trades = store::trades::list(*app.state<store::StoreManager>(), 10);
  ASSERT_EQ(trades->size(), 1u);
  EXPECT_EQ(trades->at(0).exit_reason, "sl");
  EXPECT_EQ(trades->at(0).closed_at, kT0 + 30 * kMinuteMs);
}


TEST_F(CatchUpGap, AQuietReplayKeepsTheBreakevenTheCandlesArmed) {
  sign_in_app();
  const std::uint64_t now = kT0 + 86'400'000ULL;
  auto p = paper(Direction::Long);
  p.signal_id = "manual-3-0000beef";
  // Breakeven arms one risk above the entry, at 100 + 1.0 * 5 = 105, which the high of 106 in
  // minute 100 reaches.
  p.plan = signal::ManagementPlan{.breakeven_at_r = 1.0};
  bots().push_position(p);
  auto series = minutes(kT0, 1440);
  series[100] = {kT0 + 100 * kMinuteMs, 104, 106, 103, 105};  // 1R above the entry
  // The low now stays at 100.5, above the entry. The usual candles fall to 99 and could hit a stop
  // moved up to the entry, which would close the position.
  for (std::size_t i = 101; i < series.size(); ++i) series[i] = {kT0 + i * kMinuteMs, 101, 102, 100.5, 101};
  svc.serve_candles(series);
  EXPECT_EQ(catch_up_io::catch_up(app, p, now, std::nullopt), book::CatchUpOutcome::CaughtUp);
  ASSERT_EQ(bots().positions().size(), 1u);
  EXPECT_TRUE(bots().positions()[0].breakeven_armed);
  // The flag is read back from the stored row too, as a flag held only in the book would be lost
  // at the next start.
  const auto stored = store::positions::load_all(*app.state<store::StoreManager>());
  ASSERT_TRUE(stored && stored->size() == 1u);
  const auto saved = OpenPosition::from_value(json::Value::parse(stored->at(0).body));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->breakeven_armed);
  EXPECT_EQ(saved->last_seen_ms, now);
}

// ---- the recalculation pass --------------------------------------------------------------------

class RecalcPass : public CatchUpGap {
 protected:
  // A paper long at 100 stopped out at 95, 10 minutes after the service's own exit.
  std::int64_t record(const std::string& signal_id) {
    store::TradeRecord t;
    t.signal_id = signal_id;
    t.bot_kind = "futures";
    t.symbol = "BTCUSDT";
    t.entry = 100;
    t.exit = 95;
    t.leverage = 3;
    t.capital = 10;
    t.exit_reason = "sl";
    t.opened_at = kT0;
    t.closed_at = kT0 + 70 * kMinuteMs;
    EXPECT_TRUE(store::trades::record_close(store(), t, t.signal_id, t.bot_kind));
    // The id is counted here, not read back. This holds while each test starts with a new store
    // that numbers its rows from 1 and adds trades through record alone.
    return static_cast<std::int64_t>(++recorded);
  }
  std::vector<std::string> unchecked() {
    std::vector<std::string> out;
    const auto trades = store::recalc::unchecked_trades(store(), clock.wall_ms(), 300);
    for (const auto& t : trades.value()) out.push_back(t.signal_id);
    return out;
  }
  std::vector<std::string> ring() {
    std::vector<std::string> out;
    for (const auto& r : bots().recent_skips()) out.push_back(r.reason + "|" + r.detail.value_or(""));
    return out;
  }
  // An empty stop token can never ask for a stop, so the pass runs to its end. The 1 ms durations
  // keep its waits short.
  void pass() { catch_up_io::recalc_task(app, {}, std::chrono::milliseconds(1), std::chrono::milliseconds(1)); }
  store::StoreManager& store() { return *app.state<store::StoreManager>(); }
  int recorded = 0;
};

// kT0 + 60 minutes, when the service saw the target.
constexpr const char* kTpOutcome = R"({"data":{"exit_type":"tp_hit","exit_at":"2023-11-14T23:14:00Z","exit_price":110,
    "market_type":"futures"}})";

TEST_F(RecalcPass, OnePassOverTheUncheckedTrades) {
  const std::string settled = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a01";
  const std::string expired = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a02";
  const std::string unsettled = "0B8E4C1E-2F7A-4D35-9A51-6F1D2C3B4A03";
  // Not a UUID: the service is not asked about it, yet it counts as checked afterwards.
  record("abc");
  const auto settled_id = record(settled);
  record(expired);
  record(unsettled);
  svc.serve_outcome(settled, kTpOutcome);
  // A final answer without an exit price: the trade is checked and gets no new result. The pending
  // one below is not final, so that trade stays for the next pass.
  svc.serve_outcome(expired, R"({"data":{"exit_type":"expired_unresolved","exit_at":"2023-11-14T23:14:00Z"}})");
  svc.serve_outcome(unsettled, R"({"data":{"exit_type":"pending","exit_at":"2023-11-14T23:14:00Z"}})");

  pass();
  EXPECT_EQ(svc.outcome_hits("abc"), 0u);
  EXPECT_EQ(svc.outcome_hits(settled), 1u);
  EXPECT_EQ(svc.outcome_hits(unsettled), 1u);  // an upper-case UUID is asked for
  EXPECT_EQ(unchecked(), std::vector<std::string>{unsettled});
  const auto trades = store::trades::list(store(), 10);
  ASSERT_TRUE(trades);
  for (const auto& t : *trades) {
    if (t.id != settled_id) continue;
    ASSERT_TRUE(t.recalc);
    EXPECT_EQ(t.recalc->exit_reason, "tp");
    EXPECT_EQ(t.recalc->exit, 110);
    EXPECT_EQ(t.recalc->closed_at, kT0 + 60 * kMinuteMs);
    EXPECT_EQ(t.exit, 95);  // the trade's own result stays underneath
  }
  // The 1 is the number of trades recalculated, not an id: the settled trade was recorded second
  // and has id 2.
  EXPECT_EQ(ring(), std::vector<std::string>{"paperRecalculated|1"});

  // The next start asks only for the unsettled one, and recalculates nothing: no second note.
  pass();
  EXPECT_EQ(svc.outcome_hits(settled), 1u);
  EXPECT_EQ(svc.outcome_hits(unsettled), 2u);
  EXPECT_EQ(ring(), std::vector<std::string>{"paperRecalculated|1"});
}

TEST_F(RecalcPass, AnUnreachableServiceLeavesEveryTradeUncheckedAndAStopEndsTheWait) {
  const std::string id = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a04";
  record(id);
  svc.server().reply("GET", std::string(MakerService::kOutcomePrefix) + id, {503, "{}"});
  // A 503 says nothing about the trade, so it is neither marked as checked nor noted in the ring.
  pass();
  EXPECT_EQ(unchecked(), std::vector<std::string>{id});
  EXPECT_TRUE(ring().empty());

  // The stop is requested before the task starts, so it must return without a request; the one hit
  // counted below is from the first pass.
  std::stop_source stop;
  stop.request_stop();
  catch_up_io::recalc_task(app, stop.get_token(), std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  EXPECT_EQ(svc.outcome_hits(id), 1u);
}

}  // namespace
}  // namespace velmora::bot::engine
