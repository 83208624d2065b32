/*
 * Pins the refusal reasons, the sizes and the boundary values of the rules that decide whether a
 * bot may act on a signal. Small builders make a valid signal and config, each case bends one or a
 * few fields, and the outcome is flattened to a short string, so one comparison covers both the
 * reason and its detail. Time, price, regime and balance are handed in as plain values, so no
 * clock or venue is involved; only the live-trading test also reads an environment variable. Where
 * several rules would refuse the same input, the expected string also fixes which one answers
 * first.
 */
#include "bot/engine/precheck_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fakes/temp_dir.hpp"
#include "signal/time.hpp"

namespace velmora::bot::engine {
namespace {

// The same instant as the created_at text in sig(), in milliseconds, so passing it as the current
// time makes the signal brand new. Change the two together.
constexpr std::int64_t kCreated = 1705314600000;  // 2024-01-15T10:30:00Z

// The expiry lies 24 hours after creation, so a case that moves the clock on by minutes does not
// run into it.
signal::Signal sig(Direction d, double entry, double sl, std::vector<double> tp, std::string symbol = "BTCUSDT") {
  signal::Signal s;
  s.id = "s1";
  s.symbol = std::move(symbol);
  s.direction = d;
  s.entry = entry;
  s.sl = sl;
  s.tp = std::move(tp);
  s.created_at = "2024-01-15T10:30:00Z";
  s.expires_at = "2024-01-16T10:30:00Z";
  return s;
}

BotConfig config(BotKind kind, SizingMode sizing, double capital, double risk_pct = 1) {
  BotConfig c;
  c.kind = kind;
  c.exchange_id = "binance";
  c.capital = capital;
  c.sizing = sizing;
  c.risk_per_trade_pct = risk_pct;
  return c;
}

// A refusal or a wait is reported as a failure but does not stop the test: a default SizedEntry
// comes back, so the field checks after it still run without dereferencing null.
SizedEntry sized(const SizeOutcome& o) {
  if (const Skip* s = std::get_if<Skip>(&o)) ADD_FAILURE() << "refused: " << s->text();
  if (std::holds_alternative<Wait>(o)) ADD_FAILURE() << "wait";
  const SizedEntry* e = std::get_if<SizedEntry>(&o);
  return e ? *e : SizedEntry{};
}

// Folds the three possible outcomes into one string. A Skip gives its own text, the reason and, if
// there is one, its detail after a bar; the other two become the fixed words "wait" and "sized".
std::string refusal(const SizeOutcome& o) {
  if (const Skip* s = std::get_if<Skip>(&o)) return s->text();
  return std::holds_alternative<Wait>(o) ? "wait" : "sized";
}

TEST(SizeEntry, FixedSizing) {
  const auto e = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Fixed, 100),
                                                  sig(Direction::Long, 50, 40, {60}), 50.0, kCreated, 3, false));
  // Fixed sizing spends capital times leverage: 100 × 3 = 300, and 300 at a price of 50 buys 6.
  EXPECT_EQ(e.notional_usdt, 300);
  EXPECT_EQ(e.qty, 6);
  EXPECT_EQ(e.effective_leverage, 3);
  EXPECT_FALSE(e.risk_capped);
  // risk_pct is an optional and must be empty here, not zero: under fixed sizing no risk
  // percentage was applied.
  EXPECT_FALSE(e.risk_pct);
  // config() sets no take-profit, and the target comes out as tp1. The empty middle field says
  // that nothing was fallen back from.
  EXPECT_EQ(e.resolved, (ResolvedTarget{"tp1", std::nullopt, 60}));
  EXPECT_EQ(e.entry, 50);
  EXPECT_EQ(e.leverage, 3);
}

TEST(SizeEntry, RiskSizing) {
  const auto s = sig(Direction::Long, 100, 98, {110});
  const auto e = sized(
      precheck_rules::size_entry(config(BotKind::Futures, SizingMode::Risk, 100), s, 100.0, kCreated, 3, false));
  EXPECT_NEAR(e.notional_usdt, 47.17, 0.005);
  // The stop at 98 is 2 % away and 0.0012 is added to that distance, so risking 1 % of 100 gives 1
  // / 0.0212 ≈ 47.17. The line above checks the rounded figure, this one the formula itself.
  EXPECT_NEAR(e.notional_usdt, 100 * 1.0 / 100 / 0.0212, 1e-9);
  EXPECT_FALSE(e.risk_capped);
  EXPECT_NEAR(e.effective_leverage, 0.4717, 1e-4);
  // Equal to the effective leverage only because capital and price are both 100; the two are
  // separate quotients of the notional.
  EXPECT_NEAR(e.qty, 0.4717, 1e-4);
  EXPECT_EQ(e.risk_pct, 1.0);
  EXPECT_EQ(e.sizing_mode, SizingMode::Risk);

  // A 0.5 % stop at 5 % risk: ≈ 806.45 cut to capital × leverage.
  const auto capped = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100, 5),
                                                       sig(Direction::Long, 100, 99.5, {110}), 100.0, kCreated, 2,
                                                       false));
  // The risk formula asks for about 806 but capital × leverage allows 100 × 2 = 200, so the cap
  // decides and risk_capped records it.
  EXPECT_EQ(capped.notional_usdt, 200);
  EXPECT_TRUE(capped.risk_capped);
  EXPECT_EQ(capped.effective_leverage, 2);

  // The risk percentage is clamped to 0.1 through 5 and the result reports the value used, not the
  // one asked for: 10 becomes 5, 0.05 becomes 0.1, and 2.5 stays as it is.
  for (auto [asked, used] : std::vector<std::pair<double, double>>{{10, 5}, {0.05, 0.1}, {2.5, 2.5}}) {
    const auto r = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100, asked), s, 100.0,
                                                    kCreated, 3, false));
    EXPECT_EQ(r.risk_pct, used) << asked;
  }
  const auto zero_capital = sized(
      precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 0), s, 100.0, kCreated, 3, false));
  // With no capital the leverage would be zero divided by zero. It must come out as 0, since a NaN
  // would slip through later comparisons.
  EXPECT_EQ(zero_capital.effective_leverage, 0);

  // A hand trade at the stop's price has no stop distance.
  EXPECT_EQ(refusal(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100),
                                               sig(Direction::Short, 100, 101, {90}), 99.0, kCreated, 3, true)),
            "sized");
}

TEST(SizeEntry, LiquidationGuard) {
  // Fixed sizing, leverage 10: the stop must lie closer than 6.75 %.
  const auto fixed = config(BotKind::Futures, SizingMode::Fixed, 100);
  // A stop at 93 is 7 % away and refused; the next case, at 93.3, is 6.7 % away and passes, so the
  // two sit on either side of the limit.
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 93, {110}), 100.0, kCreated, 10,
                                               false)),
            "liveStopBeyondLiquidation");
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 93.3, {110}), 100.0, kCreated, 10,
                                               false)),
            "sized");
  // The same 7 % stop at the same leverage passes for a spot bot: the guard does not apply to that
  // kind.
  EXPECT_EQ(refusal(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Fixed, 100),
                                               sig(Direction::Long, 100, 93, {110}), 100.0, kCreated, 10, false)),
            "sized");
  // Leverage 20: closer than 2.25 %; from 40 on every stop is refused.
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 97.8, {110}), 100.0, kCreated, 20,
                                               false)),
            "sized");
  // 2.3 % away, just past the limit of 2.25 %, where the 2.2 % of the case before was still
  // accepted.
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 97.7, {110}), 100.0, kCreated, 20,
                                               false)),
            "liveStopBeyondLiquidation");
  // At leverage 40 the limit has shrunk to zero, so even a stop only 0.01 % from the entry is
  // refused.
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 99.99, {110}), 100.0, kCreated, 40,
                                               false)),
            "liveStopBeyondLiquidation");

  // Risk sizing with notional 250 on capital 100, leverage 10: n = 3, stops closer than 27.75 %.
  // riskPct 5 and stop distance d: 5 / (d + 0.0012) = 250 gives d = 0.0188.
  const auto risk = config(BotKind::Pump, SizingMode::Risk, 100, 5);
  // The stop at 98.12 gives the distance 0.0188, and 250 stays under the cap of 100 × 10, so the
  // notional comes from the risk formula uncut.
  const auto e = sized(
      precheck_rules::size_entry(risk, sig(Direction::Long, 100, 98.12, {110}), 100.0, kCreated, 10, false));
  EXPECT_NEAR(e.notional_usdt, 250, 1e-6);
}

// Tests the limit directly. The rows fit 0.9 / n − 0.0225, where n is notional over capital
// rounded up: 250 / 100 = 2.5 counts as 3 and gives 0.2775, while n = 10 gives 0.0675 and n = 20
// gives 0.0225.
TEST(SizeEntry, GuardLimits) {
  struct Row {
    double notional, capital;
    std::uint8_t leverage;
    // The pair brackets the limit tightly, so a small shift of the formula in either direction
    // breaks a row.
    double pass, refuse;  // stop distances on either side of the limit
  };
  for (const Row& r : std::vector<Row>{
           {250, 100, 10, 0.2774, 0.27751},  // n = 3
           {1000, 100, 10, 0.0674, 0.06751},
           {2000, 100, 20, 0.0224, 0.02251},
           {0, 100, 20, 0.0224, 0.02251},   // no notional: the leverage
           {500, 0, 0, 0.8774, 0.87751},    // no capital, leverage 0 counts as 1
           {10, 100, 10, 0.8774, 0.87751},  // n at least 1
       }) {
    EXPECT_FALSE(precheck_rules::stop_beyond_liquidation(r.pass, r.notional, r.capital, r.leverage)) << r.notional;
    EXPECT_TRUE(precheck_rules::stop_beyond_liquidation(r.refuse, r.notional, r.capital, r.leverage)) << r.notional;
  }
  // 4000 on a capital of 100 is n = 40, where the limit is zero and any positive distance lies
  // beyond it.
  EXPECT_TRUE(precheck_rules::stop_beyond_liquidation(0.0001, 4000, 100, 40));
  // Each ordered comparison with NaN is false, so a plain "distance >= limit" would let it pass.
  // An unknown distance has to count as beyond.
  EXPECT_TRUE(precheck_rules::stop_beyond_liquidation(std::nan(""), 100, 100, 1));
}

TEST(SizeEntry, PriceAndEntryZone) {
  const auto c = config(BotKind::Futures, SizingMode::Fixed, 100);
  const auto s = sig(Direction::Long, 100, 95, {110});
  // Ten minutes after creation, so the signal is no longer fresh but is still far from its expiry.
  const std::int64_t late = kCreated + 600'000;
  // A missing, zero, negative or NaN price is refused the same way for a bot and for a hand trade,
  // before any rule that would calculate with it.
  for (auto p : std::vector<std::optional<double>>{std::nullopt, 0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, p, kCreated, 3, false)), "priceUnavailable");
    EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, p, kCreated, 3, true)), "priceUnavailable");
  }
  // Infinity is greater than zero, so a check for a positive price alone would accept it; the
  // price must be finite as well.
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, INFINITY, kCreated, 3, true)), "priceUnavailable");
  // Not yet at the entry: a bot waits, a hand trade is sized at once.
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 100.6, late, 3, false)), "wait");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 100.6, late, 3, true)), "sized");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 94.0, late, 3, false)), "fillCrossedLevel");
  // A price exactly at the stop already counts as past it. The short case after it mirrors this
  // with a price above its stop of 105.
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 95.0, late, 3, true)), "stopPassed");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, sig(Direction::Short, 100, 105, {90}), 106.0, late, 3, true)),
            "stopPassed");
  // A fresh long at 100.2 with tp [103, 100] aiming at tp2: the level is not beyond the fill.
  auto tp2 = c;
  // The second take-profit is 100 and the fill 100.2, so a long would have its target below the
  // price it paid. The detail after the bar names the target that was asked for.
  tp2.take_profit = {TakeProfitKind::Tp2, 0};
  EXPECT_EQ(refusal(precheck_rules::size_entry(tp2, sig(Direction::Long, 100, 95, {103, 100}), 100.2, kCreated, 3,
                                               false)),
            "tpNotBeyondFill|tp2");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, sig(Direction::Long, 100, 95, {104}), 105.0, late, 3, true)),
            "targetPassedBeforeEntry|tp1");
}

TEST(TakeProfit, TargetForSymbol) {
  auto c = config(BotKind::Futures, SizingMode::Fixed, 100);
  c.take_profit = {TakeProfitKind::Tp2, 0};
  c.take_profit_overrides = {{"btcusdt", {TakeProfitKind::Tp3, 0}}, {"ETHUSDT", {TakeProfitKind::Custom, 4}}};
  // Override keys match the symbol whatever the case on either side: here the key is lower case,
  // in the next check the symbol is.
  EXPECT_EQ(take_profit::target_for_symbol(c, "BTCUSDT").kind, TakeProfitKind::Tp3);
  EXPECT_EQ(take_profit::target_for_symbol(c, "ethusdt").pct, 4);
  EXPECT_EQ(take_profit::target_for_symbol(c, "SOLUSDT").kind, TakeProfitKind::Tp2);
  // The whole symbol has to match. BTCUSD is only a prefix of a key, so the config's general
  // target applies.
  EXPECT_EQ(take_profit::target_for_symbol(c, "BTCUSD").kind, TakeProfitKind::Tp2);
  // Two keys match: the first in byte order wins.
  c.take_profit_overrides = {{"btcusdt", {TakeProfitKind::Tp3, 0}}, {"BTCUSDT", {TakeProfitKind::Tp1, 0}}};
  // Upper-case letters sort before lower-case ones in ASCII, so "BTCUSDT" comes ahead of "btcusdt"
  // even though it was listed second.
  EXPECT_EQ(take_profit::target_for_symbol(c, "BtcUsdt").kind, TakeProfitKind::Tp1);
}

TEST(TakeProfit, ResolveTable) {
  using TK = TakeProfitKind;
  // One signal, one requested target and one fill price, with either the resolved level or the
  // refusal. The fill is separate from the signal's entry because it, and not the entry, is the
  // base of a custom percentage and of the "not beyond fill" check.
  struct Row {
    signal::Signal s;
    TakeProfitTarget target;
    double fill;
    std::expected<ResolvedTarget, Skip> want;
  };
  const auto lng = [](std::vector<double> tp) { return sig(Direction::Long, 100, 95, std::move(tp)); };
  const auto sht = sig(Direction::Short, 100, 105, {90});
  auto skip = [](std::string r, std::optional<std::string> d) { return std::unexpected(Skip{std::move(r), d}); };
  // A missing or unusable level falls back downwards, never up: tp3 of {110, 120, NaN} becomes
  // tp2, and tp2 of {110, 0, 130} becomes tp1, but tp1 of {-1, 120} is refused. A custom 2 % from
  // a fill of 100 gives 102 for a long and 98 for a short; 150 % on a short would fall below zero
  // and is refused. A target equal to the fill is not beyond it.
  for (const Row& r : std::vector<Row>{
           {lng({110, 120}), {TK::Tp3, 0}, 100, ResolvedTarget{"tp2", "tp3", 120}},
           {lng({110}), {TK::Tp3, 0}, 100, ResolvedTarget{"tp1", "tp3", 110}},
           {lng({110, 0, 130}), {TK::Tp2, 0}, 100, ResolvedTarget{"tp1", "tp2", 110}},
           {lng({110, 120, 130}), {TK::Tp3, 0}, 100, ResolvedTarget{"tp3", std::nullopt, 130}},
           {lng({110, 120, NAN}), {TK::Tp3, 0}, 100, ResolvedTarget{"tp2", "tp3", 120}},
           {lng({}), {TK::Tp1, 0}, 100, skip("incoherentGeometry", std::nullopt)},
           {lng({-1, 120}), {TK::Tp1, 0}, 100, skip("incoherentGeometry", std::nullopt)},
           {lng({-1}), {TK::Tp3, 0}, 100, skip("incoherentGeometry", std::nullopt)},
           {lng({110}), {TK::Custom, 2}, 100, ResolvedTarget{"custom:2", std::nullopt, 102}},
           {sht, {TK::Custom, 2}, 100, ResolvedTarget{"custom:2", std::nullopt, 98}},
           {lng({110}), {TK::Custom, 2.5}, 100, ResolvedTarget{"custom:2.5", std::nullopt, 102.49999999999999}},
           {sht, {TK::Custom, 150}, 100, skip("tpCustomInvalid", "150")},
           {lng({110}), {TK::Custom, 0.05}, 100, skip("tpCustomInvalid", "0.05")},
           {lng({110}), {TK::Custom, 1000.5}, 100, skip("tpCustomInvalid", "1000.5")},
           {lng({110}), {TK::Custom, 2.5}, NAN, skip("tpCustomInvalid", "2.5")},
           {sht, {TK::Tp1, 0}, 89, skip("tpNotBeyondFill", "tp1")},
           {sht, {TK::Tp1, 0}, 90, skip("tpNotBeyondFill", "tp1")},
           {lng({110}), {TK::Tp1, 0}, 0, skip("tpNotBeyondFill", "tp1")},
           {sig(Direction::Short, 100, 105, {101}), {TK::Custom, 2.5}, 100,
            ResolvedTarget{"custom:2.5", std::nullopt, 97.5}},
       }) {
    auto got = take_profit::resolve_target(r.s, r.target, r.fill);
    if (r.want) {
      // Fatal on purpose: the checks below dereference the result, which is undefined when it
      // holds an error. The streamed error text is evaluated only if the assertion fails, when
      // there is an error to read.
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->label, r.want->label);
      EXPECT_EQ(got->fallback_from, r.want->fallback_from);
      // Custom levels come from floating-point arithmetic, as the 102.49999999999999 in the table
      // shows, so exact equality would be brittle.
      EXPECT_NEAR(got->level, r.want->level, 1e-9);
    } else {
      ASSERT_FALSE(got) << got->label;
      EXPECT_EQ(got.error(), r.want.error());
    }
  }
}

}  // namespace
}  // namespace velmora::bot::engine

namespace velmora::bot::engine {
namespace {

// Unsigned, unlike kCreated above. A creation time later than now would wrap to a huge age if
// simply subtracted, which is why the table has a row for a signal from the future.
constexpr std::uint64_t kNow = 1705314600000;  // 2024-01-15T10:30:00Z

// A signal that passes each check as it stands, with stop and target mirrored about the entry for
// a short. Its expiry is only two hours after kNow, so rows that move the clock further must push
// it out.
signal::Signal eligible(Direction d = Direction::Long) {
  signal::Signal s;
  s.id = "s1";
  s.symbol = "BTCUSDT";
  s.direction = d;
  s.entry = 100;
  s.sl = d == Direction::Long ? 95 : 105;
  s.tp = {d == Direction::Long ? 110.0 : 90.0};
  s.confidence = 0.7;
  s.created_at = "2024-01-15T10:30:00Z";
  s.expires_at = "2024-01-15T12:30:00Z";
  return s;
}

signal::ConfluenceItem item(std::string source, double score, double weighted = 0) {
  return {std::move(source), score, weighted};
}

std::string verdict(const std::optional<Skip>& s) { return s ? s->text() : "pass"; }

TEST(CheckSignal, EligibilityTable) {
  // Each row alters the config, the signal, the context or the manual flag, starting from a fresh
  // eligible set, so rows do not affect each other.
  struct Row {
    const char* name;
    std::function<void(BotConfig&, signal::Signal&, precheck_rules::SignalCheckContext&, bool&)> change;
    std::string expect;
  };
  const auto minutes = [](std::uint64_t m) { return kNow - m * 60'000; };
  const std::vector<Row> rows{
      {"eligible", [](auto&, auto&, auto&, bool&) {}, "pass"},
      {"expiry empty", [](auto&, auto& s, auto&, bool&) { s.expires_at = ""; }, "expired"},
      {"expiry unparseable", [](auto&, auto& s, auto&, bool&) { s.expires_at = "tomorrow"; }, "expired"},
      {"expires exactly now", [](auto&, auto& s, auto&, bool&) { s.expires_at = "2024-01-15T10:30:00Z"; },
       "expired"},
      {"240 min 59 s passes", [&](auto&, auto& s, auto& c, bool&) {
         // Without the later expiry this row would answer "expired". The age is counted in whole
         // minutes, so 240 minutes and 59 seconds is still 240 and within the limit; the next row,
         // at 241, is the first to be refused.
         s.expires_at = "2024-01-16T10:30:00Z";
         c.now = minutes(0) + 240 * 60'000 + 59'000;
       },
       "pass"},
      {"241 min is too old", [&](auto&, auto& s, auto& c, bool&) {
         s.expires_at = "2024-01-16T10:30:00Z";
         c.now = kNow + 241 * 60'000;
       },
       "tooOld|241 min"},
      {"created in the future is age 0", [](auto&, auto& s, auto&, bool&) { s.created_at = "2024-01-15T11:30:00Z"; },
       "pass"},
      {"unparseable created skips the age", [](auto&, auto& s, auto& c, bool&) {
         s.created_at = "soon";
         c.now = kNow + 100 * 60'000;
       },
       "pass"},
      {"no age limit", [](auto& cfg, auto& s, auto& c, bool&) {
         // A maximum age of 0 switches the limit off. 10,000 minutes is almost seven days, so the
         // expiry moves out a month.
         cfg.max_signal_age_min = 0;
         s.expires_at = "2024-02-15T10:30:00Z";
         c.now = kNow + 10'000 * 60'000ULL;
       },
       "pass"},
      {"manual is never too old", [](auto&, auto& s, auto& c, bool& manual) {
         manual = true;
         s.expires_at = "2024-01-16T10:30:00Z";
         c.now = kNow + 300 * 60'000;
       },
       "pass"},
      {"vetoed and regime vetoed", [](auto&, auto&, auto& c, bool&) { c.vetoed = c.regime_vetoed = true; },
       "invalidated"},
      {"regime vetoed", [](auto&, auto&, auto& c, bool&) { c.regime_vetoed = true; }, "vetoedByRegime"},
      {"futures without a futures venue, before filters", [](auto& cfg, auto&, auto& c, bool&) {
         // The symbol filter would refuse this signal too; the expected answer shows that the
         // venue is checked first.
         cfg.symbols = {"ETHUSDT"};
         c.futures_venue = false;
       },
       "spotOnlyExchange"},
      {"spot never needs the venue", [](auto& cfg, auto&, auto& c, bool&) {
         cfg.kind = BotKind::Spot;
         c.futures_venue = false;
       },
       "pass"},
      {"manual short on spot, no filter applied", [](auto& cfg, auto& s, auto&, bool& manual) {
         // A manual trade skips the symbol filter, but spot still cannot go short, so that rule
         // answers.
         cfg.kind = BotKind::Spot;
         cfg.symbols = {"ETHUSDT"};
         s = eligible(Direction::Short);
         manual = true;
       },
       "spotLongOnly"},
      {"followed short on spot", [](auto& cfg, auto& s, auto&, bool&) {
         cfg.kind = BotKind::Spot;
         s = eligible(Direction::Short);
       },
       "spotLongOnly"},
      {"pump item with score 0 and weight", [](auto& cfg, auto& s, auto&, bool&) {
         // A pump item counts by its score alone: a weight of 5 with a score of 0 does not make a
         // pump signal. The lead engine in the filter table is judged differently, by score or
         // weight.
         cfg.kind = BotKind::Pump;
         s.confluence = {item("pump", 0, 5), item("choch", 1), item("fvg", 1)};
       },
       "notPumpSignal"},
      {"pump signal", [](auto& cfg, auto& s, auto&, bool&) {
         cfg.kind = BotKind::Pump;
         s.confluence = {item("ob", 1), item("pump_dump", 2), item("msb", 1)};
       },
       "pass"},
      {"pump before the venue", [](auto& cfg, auto&, auto& c, bool&) {
         cfg.kind = BotKind::Pump;
         c.futures_venue = false;
       },
       "notPumpSignal"},
      {"manual pump needs only the venue", [](auto& cfg, auto&, auto& c, bool& manual) {
         // The signal has no pump item, yet a manual trade is not refused for that; only the
         // missing futures venue stops it.
         cfg.kind = BotKind::Pump;
         manual = true;
         c.futures_venue = false;
       },
       "spotOnlyExchange"},
      {"manual skips filters", [](auto& cfg, auto&, auto&, bool& manual) {
         cfg.symbols = {"ETHUSDT"};
         manual = true;
       },
       "pass"},
      {"tp at entry", [](auto&, auto& s, auto&, bool&) { s.tp = {100}; }, "incoherentGeometry"},
      {"no tp", [](auto&, auto& s, auto&, bool&) { s.tp.clear(); }, "incoherentGeometry"},
      {"short upside down", [](auto&, auto& s, auto&, bool&) {
         s = eligible(Direction::Short);
         s.sl = 99;
       },
       "incoherentGeometry"},
      {"nan stop", [](auto&, auto& s, auto&, bool&) { s.sl = std::nan(""); }, "incoherentGeometry"},
      {"regime unknown, short", [](auto&, auto& s, auto& c, bool&) {
         // An unknown regime refuses both directions, while a break refuses longs only, as the
         // rows below show.
         s = eligible(Direction::Short);
         c.regime = BtcRegime::Unknown;
       },
       "btcGuardUnknown"},
      {"regime unknown, long", [](auto&, auto&, auto& c, bool&) { c.regime = BtcRegime::Unknown; },
       "btcGuardUnknown"},
      {"break, long", [](auto&, auto&, auto& c, bool&) { c.regime = BtcRegime::Break; }, "btcBreakGuard"},
      {"break, short", [](auto&, auto& s, auto& c, bool&) {
         s = eligible(Direction::Short);
         c.regime = BtcRegime::Break;
       },
       "pass"},
      {"held", [](auto&, auto&, auto& c, bool&) { c.market_held = true; }, "marketHeld"},
  };
  for (const Row& r : rows) {
    BotConfig cfg;
    cfg.kind = BotKind::Futures;
    cfg.exchange_id = "binance";
    signal::Signal s = eligible();
    bool manual = false;
    // The context holds references: build it after the changes to config and signal.
    precheck_rules::SignalCheckContext probe{.now = kNow, .config = cfg, .signal = s, .regime = BtcRegime::Normal,
                                             .futures_venue = true};
    r.change(cfg, s, probe, manual);
    // The probe's fields are copied over one by one. A field added to the context must be copied
    // here as well, or a row that sets it would silently run with the default.
    precheck_rules::SignalCheckContext ctx{.now = probe.now, .config = cfg, .signal = s, .regime = probe.regime,
                                           .vetoed = probe.vetoed, .regime_vetoed = probe.regime_vetoed,
                                           .futures_venue = probe.futures_venue, .market_held = probe.market_held};
    EXPECT_EQ(verdict(precheck_rules::check_signal(ctx, manual)), r.expect) << r.name;
  }
}

TEST(CheckFilters, FilterTable) {
  struct Row {
    const char* name;
    std::function<void(BotConfig&, signal::Signal&)> change;
    std::string expect;
  };
  const std::vector<Row> rows{
      {"confidence equal passes", [](auto& c, auto& s) { c.min_confidence = s.confidence = 0.55; }, "pass"},
      {"below confidence", [](auto& c, auto& s) {
         // The detail gives the signal's own confidence as a whole percentage, not the minimum it
         // missed.
         c.min_confidence = 0.6;
         s.confidence = 0.55;
       },
       "belowConfidence|55%"},
      {"LONG acts as long", [](auto& c, auto&) { c.direction = "LONG"; }, "pass"},
      {"LONG refuses a short", [](auto& c, auto& s) {
         c.direction = "LONG";
         s = eligible(Direction::Short);
       },
       "directionFiltered"},
      {"All lets a short pass", [](auto& c, auto& s) {
         c.direction = "All";
         s = eligible(Direction::Short);
       },
       "pass"},
      {"short refuses a long", [](auto& c, auto&) { c.direction = "short"; }, "directionFiltered"},
      {"symbols in another case", [](auto& c, auto&) { c.symbols = {"btcusdt"}; }, "pass"},
      {"symbol not listed", [](auto& c, auto&) { c.symbols = {"ETHUSDT"}; }, "symbolFiltered"},
      {"no combo", [](auto& c, auto&) { c.combos = {"a"}; }, "comboFiltered|none"},
      {"empty combo", [](auto& c, auto& s) {
         c.combos = {"a"};
         s.combo = "";
       },
       "comboFiltered|none"},
      {"other combo", [](auto& c, auto& s) {
         // The refusal shows the combo as the signal spells it, while a missing and an empty combo
         // both read "none".
         c.combos = {"a"};
         s.combo = "B";
       },
       "comboFiltered|B"},
      {"combo in another case", [](auto& c, auto& s) {
         c.combos = {"Alpha"};
         s.combo = "ALPHA";
       },
       "pass"},
      {"no engine scored", [](auto& c, auto& s) {
         c.engines = {"smc"};
         s.confluence = {item("smc", 0, 0), item("vp", 0, 0)};
       },
       "engineFiltered|none"},
      {"nothing scored, no engine filter", [](auto&, auto& s) { s.confluence = {item("smc", 0, 0)}; }, "pass"},
      {"only the lead engine counts", [](auto& c, auto& s) {
         // The lead engine is the first item with a score or a weight, not the strongest: vp with
         // a weight of 0.2 comes before smc with a score of 3, so a filter on smc refuses.
         c.engines = {"smc"};
         s.confluence = {item("vp", 0, 0.2), item("smc", 3)};
       },
       "engineFiltered|vp"},
      {"lead engine by weight", [](auto& c, auto& s) {
         // The item with neither score nor weight is passed over, and smc leads on its weight
         // alone.
         c.engines = {"SMC"};
         s.confluence = {item("zero", 0), item("smc", 0, 0.5)};
       },
       "pass"},
  };
  for (const Row& r : rows) {
    BotConfig c;
    c.kind = BotKind::Futures;
    signal::Signal s = eligible();
    r.change(c, s);
    EXPECT_EQ(verdict(precheck_rules::check_filters(c, s)), r.expect) << r.name;
  }
}

TEST(CheckMarket, OtherMarketWordRefused) {
  struct Row {
    BotKind kind;
    std::optional<std::string> market;
    std::string expect;
  };
  // The market word is trimmed and compared without case. Only the word for the opposite market
  // refuses: a missing word or an unfamiliar one such as "perp" passes, and a pump bot counts as
  // futures.
  for (const Row& r : std::vector<Row>{{BotKind::Futures, std::nullopt, "pass"},
                                       {BotKind::Futures, " Spot ", "signalOtherMarket|spot"},
                                       {BotKind::Futures, "futures", "pass"},
                                       {BotKind::Pump, "SPOT", "signalOtherMarket|spot"},
                                       {BotKind::Spot, "Futures", "signalOtherMarket|futures"},
                                       {BotKind::Spot, "spot", "pass"},
                                       {BotKind::Spot, "perp", "pass"}}) {
    signal::Signal s = eligible();
    s.market_type = r.market;
    EXPECT_EQ(verdict(precheck_rules::check_market(r.kind, s)), r.expect) << r.market.value_or("<none>");
  }
}

TEST(CheckCapacity, LimitsAndCapitalCap) {
  const risk::RiskLimits limits{.max_concurrent_positions = 2, .max_capital_pct = 4};
  struct Row {
    std::uint64_t open, bot;
    double balance, capital;
    std::string expect;
  };
  // The cap is 4 % of the balance: 40 on 1000, where a capital of exactly 40 passes and 40.01 does
  // not. A balance of zero or less skips the cap. On 1012.6 it is 40.504, shown rounded as 41.
  // Position counts refuse on reaching their limit, not on passing it.
  for (const Row& r : std::vector<Row>{{1, 1, 1000, 40, "pass"},
                                       {2, 2, 1000, 40, "maxPositions|2/2"},
                                       {1, 3, 1000, 40, "botMaxPositions|3/3"},
                                       {1, 1, 1000, 40.01, "capitalCap|40"},
                                       {1, 1, 0, 1e9, "pass"},
                                       {1, 1, -5, 1e9, "pass"},
                                       {1, 1, 1012.6, 50, "capitalCap|41"}}) {
    BotConfig c;
    c.max_positions = 3;
    c.capital = r.capital;
    EXPECT_EQ(verdict(precheck_rules::check_capacity(
                  limits, c, {.open_positions = r.open, .bot_positions = r.bot, .balance_usdt = r.balance})),
              r.expect)
        << r.open << " " << r.capital;
  }
}

TEST(TradesLive, ArmedVenuesAndKinds) {
  BotConfig c;
  c.live = true;
  c.exchange_id = "binance";
  EXPECT_TRUE(precheck_rules::trades_live(c, BotKind::Futures));
  EXPECT_TRUE(precheck_rules::trades_live(c, BotKind::TradingView));
  // Being switched on with an accepted exchange is not enough; pump and spot bots do not trade
  // live even then.
  EXPECT_FALSE(precheck_rules::trades_live(c, BotKind::Pump));
  EXPECT_FALSE(precheck_rules::trades_live(c, BotKind::Spot));
  c.exchange_id = "bybit";
  {
    // The value matters, not just the presence of the variable: "0" leaves bybit unarmed, "1" arms
    // it.
    fakes::ScopedEnv off("VELMORA_VENUE_SANDBOX", "0");
    EXPECT_FALSE(precheck_rules::trades_live(c, BotKind::Futures));
  }
  {
    fakes::ScopedEnv on("VELMORA_VENUE_SANDBOX", "1");
    EXPECT_TRUE(precheck_rules::trades_live(c, BotKind::Futures));
    c.exchange_id = "binance";
    EXPECT_TRUE(precheck_rules::trades_live(c, BotKind::Futures));
    // The bot's own switch overrides the rest: with it off, neither the exchange nor the sandbox
    // setting makes it trade live.
    c.live = false;
    EXPECT_FALSE(precheck_rules::trades_live(c, BotKind::Futures));
  }
}

TEST(LeverageCap, ClampedToTheLevel) {
  const risk::RiskLimits limits{.max_leverage = 5};
  BotConfig c;
  c.leverage = 20;
  // The configured leverage is held between 1 and the risk level's maximum: 20 is cut to 5, and 0
  // is raised to 1.
  EXPECT_EQ(precheck_rules::leverage_cap(c, limits), 5);
  c.leverage = 0;
  EXPECT_EQ(precheck_rules::leverage_cap(c, limits), 1);
  c.kind = BotKind::Spot;
  c.leverage = 4;
  // Spot is held at 1 although 4 would fit within the limit of 5.
  EXPECT_EQ(precheck_rules::leverage_cap(c, limits), 1);
}

TEST(SymbolMinimum, EqualPassesUnknownPasses) {
  // Reaching the minimum exactly is enough, and an unknown minimum does not block the order.
  EXPECT_TRUE(precheck_rules::check_symbol_minimum("BTCUSDT", 50, 50, 50.0));
  EXPECT_TRUE(precheck_rules::check_symbol_minimum("BTCUSDT", 50, 50, std::nullopt));
  EXPECT_EQ(precheck_rules::check_symbol_minimum("BTCUSDT", 50, 50, 101.5).error(),
            "tvBelowSymbolMinimum|BTCUSDT|101.50|50.00|50.00");
  // The third argument, 30, is above the minimum of 21 and the order is still refused, so the
  // second argument is the one compared. The message lists the minimum first, then both amounts
  // with two decimals, and the last flag changes its prefix.
  EXPECT_EQ(precheck_rules::check_symbol_minimum("ETHUSDT", 20, 30, 21.0, true).error(),
            "pineBelowSymbolMinimum|ETHUSDT|21.00|20.00|30.00");
}

}  // namespace
}  // namespace velmora::bot::engine
