// The pure checks before a Pine open, the weighing of triggers against the bot's side, and the result texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bot/defaults.hpp"
#include "bot/pinebot/apply.hpp"

namespace velmora::bot::pinebot::act {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct Capacity {
  const char* name;
  double size;
  std::uint8_t leverage;
  PineUsage usage;
  std::optional<std::string> expected;
};

TEST(PineChecks, CapacityTestsOpensThenPositionsThenTheBudget) {
  BotConfig config = default_config(BotKind::Pine, "binance");
  config.max_positions = 3;
  PineSettings s;
  s.max_opens_per_day = 20;
  s.budget_usdt = 100;
  const std::vector<Capacity> cases{
      {"opens of the day first", 50, 2, {.positions = 3, .margin_in_use = 99, .opens_today = 20},
       "pineDailyOpensFull|20"},
      {"positions", 50, 2, {.positions = 3, .margin_in_use = 99, .opens_today = 19}, "pinePositionsFull|3"},
      {"room left", 50, 2, {.positions = 1, .margin_in_use = 80, .opens_today = 0}, "pineBudgetFull|20.00"},
      {"within the tolerance", 20.005, 1, {.positions = 1, .margin_in_use = 80, .opens_today = 0}, std::nullopt},
      {"leverage 0 divides by 1", 20.01, 0, {.positions = 1, .margin_in_use = 80, .opens_today = 0},
       "pineBudgetFull|20.00"},
      {"leverage 1 divides by 1", 20.01, 1, {.positions = 1, .margin_in_use = 80, .opens_today = 0},
       "pineBudgetFull|20.00"},
      {"no room reads 0", 10, 1, {.positions = 1, .margin_in_use = 120, .opens_today = 0}, "pineBudgetFull|0.00"},
      {"a size that is not a number", kNan, 1, {.positions = 1, .margin_in_use = 80, .opens_today = 0},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_capacity(config, s, c.size, c.leverage, c.usage), c.expected) << c.name;
}

TEST(PineChecks, ThePriceGuardNeedsTwoPricesAndAMoveBeyondIt) {
  EXPECT_EQ(check_price_moved(100, 100.6, 0.5), "pinePriceMoved|0.60%");
  EXPECT_EQ(check_price_moved(100, 99.4, 0.5), "pinePriceMoved|0.60%");
  EXPECT_EQ(check_price_moved(100, 100.5, 0.5), std::nullopt);
  for (double bad : {0.0, -1.0, kNan, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(check_price_moved(bad, 100, 0.5), "priceUnavailable") << bad;
    EXPECT_EQ(check_price_moved(100, bad, 0.5), "priceUnavailable") << bad;
  }
}

TEST(PineChecks, TheMinimumIsTheSmallestValidOrderRaisedToTheCent) {
  EXPECT_EQ(symbol_minimum_usdt({.step_size = 0.001, .min_qty = 0.001, .min_notional = 5}, 30'000), 30.00);
  EXPECT_EQ(symbol_minimum_usdt({.step_size = 0.1, .min_qty = 0, .min_notional = 5}, 7), 5.60);
  EXPECT_EQ(symbol_minimum_usdt({.step_size = 0.1, .min_qty = kNan, .min_notional = 5}, 7), 5.60);
  EXPECT_EQ(symbol_minimum_usdt({.step_size = 0, .min_qty = 1, .min_notional = 5}, 7), std::nullopt);
  EXPECT_EQ(symbol_minimum_usdt({.step_size = 0.1, .min_qty = 1, .min_notional = 5}, 0), std::nullopt);
}

struct Levels {
  const char* name;
  std::optional<std::string> stop_input;
  std::optional<std::string> target_input;
  std::optional<double> stop_pct;
  std::optional<double> take_profit_pct;
  NumericInputs inputs;
  Result<std::pair<double, double>> expected;
};

TEST(PineChecks, StopAndTargetTakeTheSmallerStopAndTheTargetInput) {
  const std::vector<Levels> cases{
      {"stop input above its cap", "sl", {}, 2, 4, {{"sl", 60}}, fail("pineInputLevelInvalid|sl")},
      {"stop input below 0.1", "sl", {}, 2, 4, {{"sl", 0.05}}, fail("pineInputLevelInvalid|sl")},
      {"the smaller stop", "sl", {}, 2, 4, {{"sl", 1.5}}, std::pair(1.5, 4.0)},
      {"the setting when smaller", "sl", {}, 1, 4, {{"sl", 1.5}}, std::pair(1.0, 4.0)},
      {"the name trimmed", " sl ", {}, 2, 4, {{"other", 9}, {"sl", 1.5}, {"sl", 1.2}}, std::pair(1.5, 4.0)},
      {"a missing input refuses despite stopPct", "sl", {}, 2, 4, {{"SL", 1}}, fail("pineInputNotFound|sl")},
      {"an empty name is none", "  ", {}, 2, 4, {}, std::pair(2.0, 4.0)},
      {"the stop input alone", "sl", {}, std::nullopt, 4, {{"sl", 3}}, std::pair(3.0, 4.0)},
      {"a stop input not a number", "sl", {}, 2, 4, {{"sl", kNan}}, fail("pineInputLevelInvalid|sl")},
      {"neither stop", {}, {}, std::nullopt, 4, {}, fail("pineStopRequired")},
      {"neither target", {}, {}, 2, std::nullopt, {}, fail("pineTargetRequired")},
      {"the target input wins", {}, "tp", 2, 4, {{"tp", 250}}, std::pair(2.0, 250.0)},
      {"the target cap", {}, "tp", 2, 4, {{"tp", 1000.5}}, fail("pineInputLevelInvalid|tp")},
      {"the stop refusal first", "sl", "tp", std::nullopt, std::nullopt, {}, fail("pineInputNotFound|sl")},
  };
  for (const auto& c : cases) {
    PineSettings s;
    s.stop_input = c.stop_input;
    s.target_input = c.target_input;
    s.stop_pct = c.stop_pct;
    s.take_profit_pct = c.take_profit_pct;
    EXPECT_EQ(stop_and_target(s, c.inputs), c.expected) << c.name;
  }
}

struct Row {
  bool buy, sell, close;
  std::optional<Direction> current;
  Decision expected;
};

TEST(PineDecision, EveryRowOfTheTable) {
  using enum Direction;
  constexpr auto none = std::nullopt;
  const Decision conflict_close{true, none, "pineConflict"};
  const Decision conflict{false, none, "pineConflict"};
  const std::vector<Row> rows{
      {true, true, true, Long, conflict_close},
      {true, true, true, Short, conflict_close},
      {true, true, true, none, conflict},
      {true, true, false, none, conflict},
      {true, true, false, Long, conflict},
      {true, true, false, Short, conflict},
      {false, false, true, none, {false, none, "pineNothingToClose"}},
      {false, false, true, Long, {true, none, none}},
      {false, false, true, Short, {true, none, none}},
      {true, false, false, none, {false, Long, none}},
      {true, false, true, none, {false, Long, none}},
      {true, false, false, Short, {true, Long, none}},
      {true, false, true, Short, {true, Long, none}},
      {true, false, false, Long, {false, none, "pineAlreadyOpen"}},
      {true, false, true, Long, {true, Long, none}},
      {false, true, false, none, {false, Short, none}},
      {false, true, true, none, {false, Short, none}},
      {false, true, false, Long, {true, Short, none}},
      {false, true, true, Long, {true, Short, none}},
      {false, true, false, Short, {false, none, "pineAlreadyOpen"}},
      {false, true, true, Short, {true, Short, none}},
      {false, false, false, none, {}},
      {false, false, false, Long, {}},
  };
  for (const auto& r : rows) {
    const ResolvedTriggers t{.pairs = {}, .any_buy = r.buy, .any_sell = r.sell, .any_close = r.close};
    EXPECT_EQ(decide(t, r.current), r.expected)
        << r.buy << r.sell << r.close << " side " << (r.current ? static_cast<int>(*r.current) : -1);
  }
}

PineResult live_result(std::string outcome, std::optional<Direction> side) {
  PineResult r;
  r.symbol = "BTCUSDT";
  r.timeframe = "1h";
  r.bot_name = "Pine";
  r.outcome = std::move(outcome);
  r.side = side;
  return r;
}

TEST(PineResults, NoticeTexts) {
  PineResult opened = live_result("opened", Direction::Long);
  opened.filled_qty = 0.002;
  opened.fill_price = 64250.5;
  EXPECT_EQ(notice_text(opened), "Pine LIVE open: buy BTCUSDT 0.002 at 64250.5 (Pine)");
  PineResult flipped = live_result("flipped", Direction::Short);
  flipped.fill_price = 64000;
  EXPECT_EQ(notice_text(flipped), "Pine LIVE open: sell BTCUSDT ? at 64000 (Pine)");
  EXPECT_EQ(notice_text(live_result("livePending|liveOrderUnconfirmed", Direction::Long)),
            "Pine bot action not executed: buy BTCUSDT 1h (Pine) \u00b7 livePending|liveOrderUnconfirmed");
  EXPECT_EQ(notice_text(live_result("pineAlreadyOpen", std::nullopt)),
            "Pine bot action not executed: close BTCUSDT 1h (Pine) \u00b7 pineAlreadyOpen");
  EXPECT_EQ(notice_text(live_result("closed", std::nullopt)), std::nullopt);
}

TEST(PineResults, SlippageIsPositiveWhenTheFillIsWorse) {
  EXPECT_DOUBLE_EQ(*slippage_pct(101, 100, Direction::Long), 1.0);
  EXPECT_DOUBLE_EQ(*slippage_pct(99, 100, Direction::Short), 1.0);
  EXPECT_DOUBLE_EQ(*slippage_pct(101, 100, Direction::Short), -1.0);
  EXPECT_EQ(slippage_pct(101, 0, Direction::Long), std::nullopt);
  EXPECT_EQ(slippage_pct(0, 100, Direction::Long), std::nullopt);
  EXPECT_EQ(slippage_pct(kNan, 100, Direction::Long), std::nullopt);
}

}  // namespace
}  // namespace velmora::bot::pinebot::act
