/*
 * Runs a stored trade and the outcome reported for its signal through recalc_trade, and checks
 * which answer comes back: nothing, a reason for leaving the trade alone, or new closing figures.
 * Every recalculation test starts from the same trade and outcome built here, so a case states
 * just what it changes. Two further tests cover rebuilding a position from a stored trade and
 * telling canonical UUID text from other ids. No store or exchange is involved: inputs are plain
 * values and results are compared directly.
 */
#include "bot/engine/recalc.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::bot::engine {
namespace {

using recalc::RecalcDecision;

constexpr std::uint64_t kOpened = 1'709'600'000'000;  // 2024-03-05T01:06:40Z
// Must stay the same instant as kExitText. The fixtures place opening and closing times around
// this number while recalc_trade reads the text, so changing one alone upsets the beforeFill and
// matches cases.
constexpr std::uint64_t kExit = 1'709'622'489'000;     // 2024-03-05T07:08:09Z
constexpr const char* kExitText = "2024-03-05T07:08:09Z";

// The unedited trade gets past every reason to refuse. Its close lies 600 s after the reported
// exit, well outside the window in which the two count as the same close, and its stop-loss at 99
// differs from the reported 110, so a recalculation is visible.
store::TradeRecord paper_trade() {
  store::TradeRecord t;
  t.id = 7;
  t.signal_id = "0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5e";
  t.bot_kind = "futures";
  t.symbol = "BTCUSDT";
  t.entry = 100;
  t.exit = 99;
  t.leverage = 3;
  t.capital = 10;
  t.exit_reason = "sl";
  t.opened_at = kOpened;
  t.closed_at = kExit + 600'000;
  return t;
}

signal::OstrelOutcome outcome(std::string type = "tp_hit") {
  signal::OstrelOutcome o;
  o.exit_type = std::move(type);
  o.exit_at = kExitText;
  o.exit_price = 110;
  o.market_type = "futures";
  return o;
}

// Flattens the variant to one string so that a table can hold every kind of answer. std::to_string
// prints six decimals, hence "110.000000" in the expectations.
std::string show(const RecalcDecision& d) {
  if (std::holds_alternative<std::monostate>(d)) return "nothing";
  if (const auto* s = std::get_if<std::string>(&d)) return *s;
  const auto& r = std::get<store::TradeRecalc>(d);
  return "recalculated " + r.exit_reason + " " + std::to_string(r.exit);
}

TEST(RecalcTrade, DecisionChainInOrder) {
  using Edit = std::function<void(store::TradeRecord&, signal::OstrelOutcome&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string expected;
  };
  // Some rows break two rules at once to pin the order of the checks: "live first" also has an
  // unknown exit type, and "expired" also opens 1 ms after the exit, yet the earlier rule answers.
  // The 90 s and 120 s rows bracket the matching window: 120 s is already outside it. A tp2 target
  // or a partial execution blocks a take-profit outcome, but not the invalidated or stop-loss
  // rows.
  const std::vector<Case> cases{
      {"plain tp", [](auto&, auto&) {}, "recalculated tp 110.000000"},
      {"live first", [](auto& t, auto& o) { t.live = true; o.exit_type = "what"; }, "live"},
      {"unknown exit type", [](auto&, auto& o) { o.exit_type = "pending"; }, "nothing"},
      {"expired", [](auto& t, auto& o) { o.exit_type = "expired_unresolved"; t.opened_at = kExit + 1; }, "expired"},
      {"exit time unreadable", [](auto&, auto& o) { o.exit_at = "soon"; }, "nothing"},
      {"before fill", [](auto& t, auto&) { t.opened_at = kExit + 1; }, "beforeFill"},
      {"closed 90 s after", [](auto& t, auto&) { t.closed_at = kExit + 90'000; }, "matches"},
      {"closed 120 s after", [](auto& t, auto&) { t.closed_at = kExit + 120'000; }, "recalculated tp 110.000000"},
      {"manual close", [](auto& t, auto&) { t.exit_reason = "manual"; }, "userExit"},
      {"daily stop", [](auto& t, auto&) { t.exit_reason = "dailyStop"; }, "userExit"},
      {"own target tp2", [](auto& t, auto&) { t.tp_target = "tp2"; }, "ownTarget"},
      {"tp2 but invalidated", [](auto& t, auto& o) { t.tp_target = "tp2"; o.exit_type = "invalidated"; },
       "recalculated invalidated 110.000000"},
      {"tp with partial", [](auto&, auto& o) { o.execution = signal::Execution{true}; }, "partial"},
      {"sl with partial", [](auto&, auto& o) { o.exit_type = "sl_hit"; o.exit_price = 95; o.execution = signal::Execution{true}; },
       "recalculated sl 95.000000"},
      {"be scratch", [](auto&, auto& o) { o.exit_type = "be_scratch"; }, "recalculated breakeven 110.000000"},
      {"unknown bot", [](auto& t, auto&) { t.bot_kind = "grid"; }, "unknownBot"},
      {"price 0", [](auto&, auto& o) { o.exit_price = 0; }, "noPrice"},
      {"price absent", [](auto&, auto& o) { o.exit_price.reset(); }, "noPrice"},
      {"spot trade, futures outcome", [](auto& t, auto&) { t.bot_kind = "spot"; }, "otherMarket"},
      {"spot trade, spot outcome", [](auto& t, auto& o) { t.bot_kind = "spot"; o.market_type = "spot"; },
       "recalculated tp 110.000000"},
      {"unreadable sizing mode", [](auto& t, auto&) { t.sizing_mode = "martingale"; }, "unreadable"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row keep one edit from leaking into the next.
    auto t = paper_trade();
    auto o = outcome();
    c.edit(t, o);
    EXPECT_EQ(show(recalc::recalc_trade(t, o)), c.expected) << c.name;
  }
}

TEST(RecalcTrade, ResultIsTheCloseAtTheServiceExit) {
  auto t = paper_trade();
  const auto d = recalc::recalc_trade(t, outcome());
  const auto& r = std::get<store::TradeRecalc>(d);
  // The close moves back from kExit + 600 s to the reported exit.
  EXPECT_EQ(r.closed_at, kExit);
  // 3x on 10 USDT, +10 %, less 0.1 % fees per unit of leverage.
  EXPECT_NEAR(r.pnl_pct, 3 * 10.0 - 0.3, 1e-9);
  // The percentage is of capital: 29.7 % of 10 is 2.97.
  EXPECT_NEAR(r.pnl_quote, (3 * 10.0 - 0.3) * 10 / 100, 1e-9);
}

TEST(PositionFromTrade, RebuildsWithDefaults) {
  auto t = paper_trade();
  t.direction = Direction::Short;
  t.notional_usdt = 30;
  const auto p = recalc::position_from_trade(t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->direction, Direction::Short);
  // The trade names no target, so tp1 is filled in; the take-profit price and the opening funding
  // value stay at 0 and empty.
  EXPECT_EQ(p->tp_target, "tp1");
  EXPECT_EQ(p->notional_usdt, 30);
  EXPECT_EQ(p->tp, 0);
  EXPECT_EQ(p->fr_at_open, std::nullopt);
}

TEST(ServiceIds, CanonicalUuidTextOnly) {
  EXPECT_TRUE(is_service_id("0b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5e"));
  EXPECT_TRUE(is_service_id("0B8E4C1E-2F7A-4D35-9A51-6F1D2C3B4A5E"));
  EXPECT_FALSE(is_service_id("abc"));
  EXPECT_FALSE(is_service_id("manual-1700000000000-0000abcd"));
  // This text and the next have the right length of 36. The first has its hyphens in the wrong
  // places, the second a brace where a hex digit belongs, so neither a length check nor a hyphen
  // check alone would do.
  EXPECT_FALSE(is_service_id("0b8e4c1e2f7a-4d35-9a51-6f1d2c3b4a5e-"));
  EXPECT_FALSE(is_service_id("{b8e4c1e-2f7a-4d35-9a51-6f1d2c3b4a5e"));
}

}  // namespace
}  // namespace velmora::bot::engine
