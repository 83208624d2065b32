/*
 * Checks the time-dependent signal rules: reading timestamps, deciding whether a price still
 * allows an entry, and matching a reported outcome to an open position. The current time is passed
 * in as an argument, so no clock is involved. The helpers build a signal, a position and an
 * outcome that fit together around one fixed moment, and each test then changes one detail to see
 * the answer change.
 */
#include "signal/time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velmora::signal::time {
namespace {

// The helpers spell the same moment as text, so this number and their strings must change
// together.
constexpr std::uint64_t kJan15 = 1705314600000;  // 2024-01-15T10:30:00Z
constexpr std::uint64_t kHour = 3'600'000;

// An offset is subtracted to reach UTC: 10:30 at +05:30 is 05:00Z, five hours and 1'800'000 ms
// before kJan15. Fractions are cut to milliseconds, so .123456 gives 123 and .12 gives 120. A day
// up to 31 is taken in any month and runs on into the next, and second 60 is accepted while 61 is
// not. Results before 1970 are refused, also when only the offset takes them there, as the return
// type is unsigned.
TEST(ParseTsMs, Table) {
  struct Row {
    const char* in;
    std::optional<std::uint64_t> want;
  };
  for (const Row& r : std::vector<Row>{
           {"2024-01-15T10:30:00Z", kJan15},
           {"2024-01-15t10:30:00z", kJan15},
           {"2024-01-15 10:30:00Z", kJan15},
           {"  \n2024-01-15T10:30:00Z\r\n ", kJan15},
           {"\u00a02024-01-15T10:30:00Z\u3000", kJan15},  // Unicode white space
           {"2024-01-15 10:30:00.5+01:00", kJan15 - kHour + 500},
           {"2024-01-15T10:30:00-05:00", kJan15 + 5 * kHour},
           {"2024-01-15T10:30:00+05:30", kJan15 - 5 * kHour - 1'800'000},
           {"2024-01-15T10:30:00.123456Z", kJan15 + 123},
           {"2024-01-15T10:30:00.12Z", kJan15 + 120},
           {"2024-01-15T10:30:00.Z", kJan15},
           {"2024-02-30T00:00:00Z", 1709251200000},  // runs on into 2024-03-01
           {"2024-03-01T00:00:00Z", 1709251200000},
           {"2024-01-15T23:59:60Z", 1705363200000},  // the next midnight
           {"1970-01-01T00:00:00Z", 0},
           {"2000-02-29T12:00:00Z", 951825600000},
           {"2024-01-15T10:30:00.1aZ", std::nullopt},
           {"2024-01-15T10:30:00", std::nullopt},
           {"2024-01-15T10:30Z", std::nullopt},
           {"2024-1-15T10:30:00Z", std::nullopt},
           {"2024-01-15T10:30:00+0100", std::nullopt},
           {"2024-01-15T10:30:00+01", std::nullopt},
           {"2024-01-15T10:30:00+01:00:00", std::nullopt},
           {"2024-01-15T10:30:00+24:00", std::nullopt},
           {"2024-13-01T00:00:00Z", std::nullopt},
           {"2024-00-10T00:00:00Z", std::nullopt},
           {"2024-01-32T00:00:00Z", std::nullopt},
           {"2024-01-15T24:00:00Z", std::nullopt},
           {"2024-01-15T10:60:00Z", std::nullopt},
           {"2024-01-15T10:30:61Z", std::nullopt},
           {"2024-01-15-01T10:30:00Z", std::nullopt},
           {"1969-12-31T23:59:59Z", std::nullopt},
           {"1970-01-01T00:30:00+01:00", std::nullopt},
           {"２024-01-15T10:30:00Z", std::nullopt},  // digits must be ASCII
           {"", std::nullopt},
           {"T", std::nullopt},
           {"2024-01-15", std::nullopt},
       }) {
    EXPECT_EQ(parse_ts_ms(r.in), r.want) << r.in;
  }
}

// The creation time is always kJan15, so the age of a signal is simply now minus kJan15.
Signal signal(Direction d, double entry, double sl, std::vector<double> tp) {
  Signal s;
  s.direction = d;
  s.entry = entry;
  s.sl = sl;
  s.tp = std::move(tp);
  s.created_at = "2024-01-15T10:30:00Z";
  return s;
}

TEST(EntryTime, LongAndShortTables) {
  using enum EntryDecision;
  // A signal counts as fresh up to and including 300'000 ms, five minutes; one millisecond more is
  // stale.
  const std::uint64_t fresh = kJan15 + 300'000, stale = kJan15 + 300'001;
  struct Row {
    Signal s;
    double price;
    std::uint64_t now;
    EntryDecision want;
  };
  // For the long signal 100.4 is slightly worse than the entry and is taken only while fresh, and
  // 100.6 is too far even then. At 99, better than the entry, age no longer matters. Below the
  // stop, at 94, the signal is Crossed; beyond the target, at 111, it waits. The short signal
  // mirrors this.
  const Signal lng = signal(Direction::Long, 100, 95, {110});
  const Signal sht = signal(Direction::Short, 100, 105, {90});
  Signal unread = lng;
  // With an unreadable creation time the signal cannot count as fresh, so 100.4 waits.
  unread.created_at = "yesterday";
  for (const Row& r : std::vector<Row>{
           {lng, 100.4, fresh, Enter},
           {lng, 100.4, stale, Wait},
           {lng, 100.6, kJan15, Wait},
           {lng, 99, stale, Enter},
           {lng, 94, kJan15, Crossed},
           {lng, 111, kJan15, Wait},
           {signal(Direction::Long, 100, 95, {}), 99, kJan15, Crossed},
           {unread, 100.4, kJan15, Wait},
           {lng, std::nan(""), kJan15, Wait},
           {sht, 99.6, kJan15, Enter},
           {sht, 99.6, stale, Wait},
           {sht, 101, stale, Enter},
           {sht, 106, kJan15, Crossed},
           {sht, 89, kJan15, Wait},
       }) {
    EXPECT_EQ(entry_time(r.s, r.price, r.now), r.want)
        << (r.s.direction == Direction::Long ? "long " : "short ") << r.price << " at +" << (r.now - kJan15);
  }
}

// Target and stop equal the first target and the stop in outcome(), and the position opens an hour
// before that outcome's exit. An unchanged pair therefore matches.
bot::engine::OpenPosition position() {
  bot::engine::OpenPosition p;
  p.tp = 110;
  p.sl = 95;
  p.opened_at = kJan15;
  return p;
}

OstrelOutcome outcome(std::string type) {
  OstrelOutcome o;
  o.exit_type = std::move(type);
  o.exit_at = "2024-01-15T11:30:00Z";
  o.exit_price = 110;
  o.market_type = "futures";
  o.stop_loss = 95;
  o.take_profit = {110, 120};
  return o;
}

// A target or stop outcome is applied only if the position was run on the same levels as the
// signal. Each block breaks one condition and expects no exit.
TEST(OutcomeTime, MatchingRules) {
  const auto p = position();
  auto tp = outcome_time(p, outcome("tp_hit"), false, "futures");
  ASSERT_TRUE(tp);
  EXPECT_EQ(*tp, (OutcomeExit{true, 110, std::nullopt, "tp", kJan15 + kHour}));
  EXPECT_EQ(outcome_time(p, outcome("sl_hit"), false, "futures")->exit_reason, "sl");
  EXPECT_EQ(outcome_time(p, outcome("be_scratch"), false, "futures")->exit_reason, "breakeven");
  EXPECT_FALSE(outcome_time(p, outcome("expired"), false, "futures"));
  EXPECT_FALSE(outcome_time(p, OstrelOutcome{}, false, "futures"));

  auto near = outcome("tp_hit");
  // Levels are compared with a small tolerance: a difference of 1e-10 passes, 0.001 does not.
  near.take_profit[0] = 110.0000000001;
  EXPECT_TRUE(outcome_time(p, near, false, "futures"));
  near.take_profit[0] = 110.001;
  EXPECT_FALSE(outcome_time(p, near, false, "futures"));

  auto tp2 = p;
  tp2.tp_target = "tp2";
  EXPECT_FALSE(outcome_time(tp2, outcome("tp_hit"), false, "futures"));
  // The price is still the first target here; having fallen back from tp2 is enough to refuse the
  // match.
  auto fell_back = p;
  fell_back.tp_fallback_from = "tp2";
  EXPECT_FALSE(outcome_time(fell_back, outcome("tp_hit"), false, "futures"));
  EXPECT_FALSE(outcome_time(p, outcome("tp_hit"), true, "futures"));  // a max loss is set
  auto no_targets = outcome("tp_hit");
  no_targets.take_profit.clear();
  EXPECT_FALSE(outcome_time(p, no_targets, false, "futures"));
  // Even an empty plan object in the outcome blocks a position without a plan; a position that has
  // a plan accepts it.
  auto planned = outcome("tp_hit");
  planned.management_plan = json::Value::object();
  EXPECT_FALSE(outcome_time(p, planned, false, "futures"));
  auto with_plan = p;
  with_plan.plan = signal::ManagementPlan{};
  EXPECT_TRUE(outcome_time(with_plan, planned, false, "futures"));
}

TEST(OutcomeTime, InvalidatedAndPrices) {
  auto p = position();
  // The outcome is accepted despite the wrong target and despite the max loss flag, both of which
  // stop a tp_hit.
  p.tp = 1;  // levels do not matter for an invalidation
  auto inv = outcome("invalidated");
  // A reason of blanks only is reported as no reason.
  inv.invalidation_reason = "  ";
  auto e = outcome_time(p, inv, true, "futures");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exit_reason, "invalidated");
  EXPECT_FALSE(e->invalidation_reason);
  inv.invalidation_reason = "btc turn";
  EXPECT_EQ(outcome_time(p, inv, true, "futures")->invalidation_reason, "btc turn");
  inv.exit_at = "2024-01-15T10:29:59Z";  // before the position opened
  EXPECT_FALSE(outcome_time(p, inv, true, "futures"));
  inv.exit_at = "soon";
  EXPECT_FALSE(outcome_time(p, inv, true, "futures"));

  // Restores the matching levels, since the outcomes below are stop hits and not invalidations.
  p = position();
  for (auto change : std::vector<std::function<void(OstrelOutcome&)>>{
           [](OstrelOutcome& o) { o.exit_price = 0; },
           [](OstrelOutcome& o) { o.exit_price = -3; },
           [](OstrelOutcome& o) { o.exit_price.reset(); },
           [](OstrelOutcome& o) { o.exit_price = std::nan(""); },
       }) {
    auto o = outcome("sl_hit");
    change(o);
    auto got = outcome_time(p, o, false, "futures");
    ASSERT_TRUE(got);
    // A missing, zero, negative or NaN price does not cancel the exit. It is still returned,
    // marked so that the caller does not use the price.
    EXPECT_FALSE(got->price_usable);
  }
  // The outcome is for futures, so its price is not usable for a spot position, yet the exit
  // itself stands.
  EXPECT_FALSE(outcome_time(p, outcome("sl_hit"), false, "spot")->price_usable);
}

}  // namespace
}  // namespace velmora::signal::time
