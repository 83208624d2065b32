#include "bot/engine/precheck_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "signal/time.hpp"

namespace velmora::bot::engine {
namespace {

constexpr std::int64_t kCreated = 1705314600000;  // 2024-01-15T10:30:00Z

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

SizedEntry sized(const SizeOutcome& o) {
  if (const Skip* s = std::get_if<Skip>(&o)) ADD_FAILURE() << "refused: " << s->text();
  if (std::holds_alternative<Wait>(o)) ADD_FAILURE() << "wait";
  const SizedEntry* e = std::get_if<SizedEntry>(&o);
  return e ? *e : SizedEntry{};
}

std::string refusal(const SizeOutcome& o) {
  if (const Skip* s = std::get_if<Skip>(&o)) return s->text();
  return std::holds_alternative<Wait>(o) ? "wait" : "sized";
}

TEST(SizeEntry, FixedSizing) {
  const auto e = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Fixed, 100),
                                                  sig(Direction::Long, 50, 40, {60}), 50.0, kCreated, 3, false));
  EXPECT_EQ(e.notional_usdt, 300);
  EXPECT_EQ(e.qty, 6);
  EXPECT_EQ(e.effective_leverage, 3);
  EXPECT_FALSE(e.risk_capped);
  EXPECT_FALSE(e.risk_pct);
  EXPECT_EQ(e.resolved, (ResolvedTarget{"tp1", std::nullopt, 60}));
  EXPECT_EQ(e.entry, 50);
  EXPECT_EQ(e.leverage, 3);
}

TEST(SizeEntry, RiskSizing) {
  const auto s = sig(Direction::Long, 100, 98, {110});
  const auto e = sized(
      precheck_rules::size_entry(config(BotKind::Futures, SizingMode::Risk, 100), s, 100.0, kCreated, 3, false));
  EXPECT_NEAR(e.notional_usdt, 47.17, 0.005);
  EXPECT_NEAR(e.notional_usdt, 100 * 1.0 / 100 / 0.0212, 1e-9);
  EXPECT_FALSE(e.risk_capped);
  EXPECT_NEAR(e.effective_leverage, 0.4717, 1e-4);
  EXPECT_NEAR(e.qty, 0.4717, 1e-4);
  EXPECT_EQ(e.risk_pct, 1.0);
  EXPECT_EQ(e.sizing_mode, SizingMode::Risk);

  // A 0.5 % stop at 5 % risk: ≈ 806.45 cut to capital × leverage.
  const auto capped = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100, 5),
                                                       sig(Direction::Long, 100, 99.5, {110}), 100.0, kCreated, 2,
                                                       false));
  EXPECT_EQ(capped.notional_usdt, 200);
  EXPECT_TRUE(capped.risk_capped);
  EXPECT_EQ(capped.effective_leverage, 2);

  for (auto [asked, used] : std::vector<std::pair<double, double>>{{10, 5}, {0.05, 0.1}, {2.5, 2.5}}) {
    const auto r = sized(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100, asked), s, 100.0,
                                                    kCreated, 3, false));
    EXPECT_EQ(r.risk_pct, used) << asked;
  }
  const auto zero_capital = sized(
      precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 0), s, 100.0, kCreated, 3, false));
  EXPECT_EQ(zero_capital.effective_leverage, 0);

  // A hand trade at the stop's price has no stop distance.
  EXPECT_EQ(refusal(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Risk, 100),
                                               sig(Direction::Short, 100, 101, {90}), 99.0, kCreated, 3, true)),
            "sized");
}

TEST(SizeEntry, LiquidationGuard) {
  // Fixed sizing, leverage 10: the stop must lie closer than 6.75 %.
  const auto fixed = config(BotKind::Futures, SizingMode::Fixed, 100);
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 93, {110}), 100.0, kCreated, 10,
                                               false)),
            "liveStopBeyondLiquidation");
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 93.3, {110}), 100.0, kCreated, 10,
                                               false)),
            "sized");
  EXPECT_EQ(refusal(precheck_rules::size_entry(config(BotKind::Spot, SizingMode::Fixed, 100),
                                               sig(Direction::Long, 100, 93, {110}), 100.0, kCreated, 10, false)),
            "sized");
  // Leverage 20: closer than 2.25 %; from 40 on every stop is refused.
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 97.8, {110}), 100.0, kCreated, 20,
                                               false)),
            "sized");
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 97.7, {110}), 100.0, kCreated, 20,
                                               false)),
            "liveStopBeyondLiquidation");
  EXPECT_EQ(refusal(precheck_rules::size_entry(fixed, sig(Direction::Long, 100, 99.99, {110}), 100.0, kCreated, 40,
                                               false)),
            "liveStopBeyondLiquidation");

  // Risk sizing with notional 250 on capital 100, leverage 10: n = 3, stops closer than 27.75 %.
  // riskPct 5 and stop distance d: 5 / (d + 0.0012) = 250 gives d = 0.0188.
  const auto risk = config(BotKind::Pump, SizingMode::Risk, 100, 5);
  const auto e = sized(
      precheck_rules::size_entry(risk, sig(Direction::Long, 100, 98.12, {110}), 100.0, kCreated, 10, false));
  EXPECT_NEAR(e.notional_usdt, 250, 1e-6);
}

TEST(SizeEntry, GuardLimits) {
  struct Row {
    double notional, capital;
    std::uint8_t leverage;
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
  EXPECT_TRUE(precheck_rules::stop_beyond_liquidation(0.0001, 4000, 100, 40));
  EXPECT_TRUE(precheck_rules::stop_beyond_liquidation(std::nan(""), 100, 100, 1));
}

TEST(SizeEntry, PriceAndEntryZone) {
  const auto c = config(BotKind::Futures, SizingMode::Fixed, 100);
  const auto s = sig(Direction::Long, 100, 95, {110});
  const std::int64_t late = kCreated + 600'000;
  for (auto p : std::vector<std::optional<double>>{std::nullopt, 0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, p, kCreated, 3, false)), "priceUnavailable");
    EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, p, kCreated, 3, true)), "priceUnavailable");
  }
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, INFINITY, kCreated, 3, true)), "priceUnavailable");
  // Not yet at the entry: a bot waits, a hand trade is sized at once.
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 100.6, late, 3, false)), "wait");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 100.6, late, 3, true)), "sized");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 94.0, late, 3, false)), "fillCrossedLevel");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, s, 95.0, late, 3, true)), "stopPassed");
  EXPECT_EQ(refusal(precheck_rules::size_entry(c, sig(Direction::Short, 100, 105, {90}), 106.0, late, 3, true)),
            "stopPassed");
  // A fresh long at 100.2 with tp [103, 100] aiming at tp2: the level is not beyond the fill.
  auto tp2 = c;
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
  EXPECT_EQ(take_profit::target_for_symbol(c, "BTCUSDT").kind, TakeProfitKind::Tp3);
  EXPECT_EQ(take_profit::target_for_symbol(c, "ethusdt").pct, 4);
  EXPECT_EQ(take_profit::target_for_symbol(c, "SOLUSDT").kind, TakeProfitKind::Tp2);
  EXPECT_EQ(take_profit::target_for_symbol(c, "BTCUSD").kind, TakeProfitKind::Tp2);
  // Two keys match: the first in byte order wins.
  c.take_profit_overrides = {{"btcusdt", {TakeProfitKind::Tp3, 0}}, {"BTCUSDT", {TakeProfitKind::Tp1, 0}}};
  EXPECT_EQ(take_profit::target_for_symbol(c, "BtcUsdt").kind, TakeProfitKind::Tp1);
}

TEST(TakeProfit, ResolveTable) {
  using TK = TakeProfitKind;
  struct Row {
    signal::Signal s;
    TakeProfitTarget target;
    double fill;
    std::expected<ResolvedTarget, Skip> want;
  };
  const auto lng = [](std::vector<double> tp) { return sig(Direction::Long, 100, 95, std::move(tp)); };
  const auto sht = sig(Direction::Short, 100, 105, {90});
  auto skip = [](std::string r, std::optional<std::string> d) { return std::unexpected(Skip{std::move(r), d}); };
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
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->label, r.want->label);
      EXPECT_EQ(got->fallback_from, r.want->fallback_from);
      EXPECT_NEAR(got->level, r.want->level, 1e-9);
    } else {
      ASSERT_FALSE(got) << got->label;
      EXPECT_EQ(got.error(), r.want.error());
    }
  }
}

}  // namespace
}  // namespace velmora::bot::engine
