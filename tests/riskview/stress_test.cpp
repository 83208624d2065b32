/*
 * Checks the stress figures of a book of exposures against numbers worked out by hand. Tests that
 * need a whole book fill a Book with 1x positions and betas, pass its items to book_stress, and
 * read back the concentration, the four BTC scenarios and the checks. Levels, single scenarios,
 * the list of largest losses and the danger alerts are also tested through direct calls. Items
 * point into their Book, so it must stay alive during the call. The DangerSince map carries state
 * from one track_danger call to the next and decides whether a danger is new.
 */
#include "riskview/stress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace velmora::riskview {
namespace {

using bot::strategy::Side;

constexpr std::uint64_t kHour0 = 1'765'929'600'000;

// A 1x futures long with its entry at the mark, no stop and no take-profit in reach: its P&L follows the bar.
ExposureEntry position(std::string symbol, double capital, Side side = Side::Long) {
  bot::engine::OpenPosition p;
  // Two positions on one symbol get the same ids. The figures still count them apart: two ETH
  // entries and one BTC entry make three exposures.
  p.signal_id = "s-" + symbol;
  p.symbol = symbol;
  // A Neutral side becomes a long position here, while the direction of the ExposureEntry stays
  // Neutral. The concentration figures are expected to follow the entry.
  p.direction = side == Side::Short ? bot::Direction::Short : bot::Direction::Long;
  p.entry = 100;
  p.tp = side == Side::Short ? 1 : 1000;
  p.leverage = 1;
  p.capital = capital;
  p.notional_usdt = capital;
  // At an entry of 100, a capital of 100 gives quantity 1, so a price move of 1 % is worth 1 % of
  // the capital.
  p.qty = capital / 100;
  return ExposureEntry{.item = {.item = bot::strategy::PositionItem{p, std::nullopt}, .mark = 100, .weight = 1},
                       .id = "pos:futures:" + p.signal_id,
                       .label = "futures",
                       .symbol = symbol,
                       .capital = capital,
                       .direction = side};
}

struct Book {
  std::deque<ExposureEntry> entries;  // stable addresses for the items
  std::vector<BookItem> items;
  // Passing nullopt adds an item without beta, which the scenarios must exclude. Copying a Book
  // would leave the copied items pointing into the first one's deque.
  void add(ExposureEntry e, std::optional<double> beta = 1.0) {
    entries.push_back(std::move(e));
    items.push_back({&entries.back(), beta ? std::optional(BetaInfo{*beta, *beta, 0.5, 300, false}) : std::nullopt});
  }
};

TEST(BookStress, ConcentrationByDirectionAndCoin) {
  const risk::ViewThresholds t;
  {
    Book b;
    b.add(position("BTCUSDT", 100));
    b.add(position("ETHUSDT", 100));
    b.add(position("ETHUSDT", 100));
    const auto s = book_stress(b.items, false, t, kHour0);
    EXPECT_EQ(s.concentration.same_direction_pct, 100.0);
    EXPECT_EQ(s.concentration.dominant, Side::Long);
    EXPECT_EQ(s.concentration.top_coin, "ETH");
    // ETH holds 200 of the 300 in capital, so its share is 66.67 % after summing both entries.
    EXPECT_NEAR(*s.concentration.top_coin_pct, 66.67, 0.005);
    EXPECT_EQ(s.concentration.with_beta, 3u);
    EXPECT_EQ(s.capital, 300.0);
    EXPECT_EQ(s.exposures, 3u);
  }
  {
    Book b;
    b.add(position("SOLUSDT", 100, Side::Long));
    b.add(position("ADAUSDT", 100, Side::Short));
    const auto s = book_stress(b.items, true, t, kHour0);
    EXPECT_EQ(s.concentration.dominant, Side::Long);
    EXPECT_EQ(s.concentration.same_direction_pct, 50.0);
    EXPECT_EQ(s.concentration.top_coin, "ADA");  // a tie goes to the first name
    EXPECT_TRUE(s.live);
  }
  {
    Book b;
    b.add(position("XRPUSDT", 100, Side::Neutral));
    const auto s = book_stress(b.items, false, t, kHour0);
    // A neutral entry has no side to count, so share and dominant side stay empty and the first
    // check is Unavailable instead of reading 0 %.
    EXPECT_FALSE(s.concentration.same_direction_pct);
    EXPECT_FALSE(s.concentration.dominant);
    EXPECT_EQ(s.checks.at(0).level, CheckLevel::Unavailable);
  }
  // An empty book: four scenarios with nothing included, no checks.
  const auto empty = book_stress({}, false, t, kHour0);
  EXPECT_EQ(empty.scenarios.size(), 4u);
  EXPECT_EQ(empty.scenarios[1].book.included, 0u);
  // With no capital there is nothing to divide by, so the percentage is empty, not zero.
  EXPECT_FALSE(empty.scenarios[1].book.pct_of_capital);
  EXPECT_TRUE(empty.checks.empty());
  EXPECT_EQ(empty.concentration, Concentration{});
}

TEST(BookStress, LevelsAgainstTheThreshold) {
  struct Case {
    std::optional<double> value;
    CheckLevel level;
  };
  // Warn starts at 0.8 of the threshold, that is 0.8 × 40 = 32 inclusive. Danger needs more than
  // the threshold: 40 is still Warn, 40.01 is Danger.
  for (const auto& [value, level] : {Case{32, CheckLevel::Warn}, Case{31.9, CheckLevel::Ok}, Case{40, CheckLevel::Warn},
                                     Case{40.01, CheckLevel::Danger}, Case{std::nullopt, CheckLevel::Unavailable}})
    EXPECT_EQ(check_level(value, 40), level) << value.value_or(-1);
}

TEST(BookStress, ScenariosScaleTheMoveByBetaAndExcludeItemsWithout) {
  Book b;
  b.add(position("ETHUSDT", 100), 2.0);
  b.add(position("SOLUSDT", 100), 3.0);
  b.add(position("ADAUSDT", 100), std::nullopt);
  const auto s = book_stress(b.items, false, risk::ViewThresholds{}, kHour0);
  ASSERT_EQ(s.scenarios.size(), 4u);
  for (const auto& sc : s.scenarios) EXPECT_EQ(sc.book.excluded, 1u);
  EXPECT_EQ(s.scenarios[1].btc_move_pct, -20.0);
  const auto& down20 = s.scenarios[1].book;
  // ETH falls 40 %, SOL 60 %: the larger loss first.
  ASSERT_EQ(down20.top.size(), 2u);
  EXPECT_EQ(down20.top[0].symbol, "SOLUSDT");
  // Beta 3 times −20 % is −60 % on a capital of 100. The tolerance leaves room for small
  // differences from the pure price move.
  EXPECT_NEAR(down20.top[0].pnl, -60, 0.5);
  EXPECT_NEAR(down20.top[1].pnl, -40, 0.5);
  EXPECT_NEAR(*down20.pct_of_capital, -100.0 / 3, 0.5);  // over all three capitals
  EXPECT_NEAR(*down20.btc_share_pct, 50, 1e-9);
  // Beta 3 at −30 % leaves a tenth of the price.
  EXPECT_NEAR(s.scenarios[2].book.top[0].pnl, -90, 0.5);
  EXPECT_EQ(s.checks[2].level, CheckLevel::Unavailable);  // stress20 needs every item
  EXPECT_EQ(s.checks[0].level, CheckLevel::Danger);       // 100 % long
  EXPECT_EQ(s.checks[1].level, CheckLevel::Warn);         // 33 % in one coin, at least 0.8 × 40
  EXPECT_FALSE(s.scenarios[3].book.btc_share_pct);        // +10 %: no losses
  EXPECT_TRUE(s.scenarios[3].book.top.empty());

  // A factor that is not a number is floored like a crash.
  Book nan;
  // NaN compares false with every number, so an ordinary lower bound can let it through. A result
  // near −99 on a capital of 100 means the price was held at about 1 % of the mark.
  nan.add(position("ETHUSDT", 100), NAN);
  EXPECT_NEAR(scenario_result(nan.items, -10, kHour0).pnl, -99, 0.5);
}

TEST(BookStress, BookResultKeepsTheFiveLargestLosses) {
  std::vector<WeightedContribution> cs;
  // Six of the seven values are losses, given out of order, so the list has to be sorted and cut:
  // −1 drops out as the smallest loss and the gain of 4 never enters. The total still takes in all
  // seven, −21 + 4 = −17, which is −8.5 % of 200.
  for (const double pnl : {-1.0, -6.0, 4.0, -3.0, -5.0, -2.0, -4.0})
    cs.push_back({Contribution{.id = std::to_string(pnl), .pnl = pnl}, 1.0});
  cs[0].contribution.basis = "beta";
  const auto r = book_result(200, cs, 0);
  EXPECT_EQ(r.included, 7u);
  EXPECT_EQ(r.estimated, 1u);
  EXPECT_EQ(r.pnl, -17.0);
  EXPECT_EQ(r.pct_of_capital, -8.5);
  ASSERT_EQ(r.top.size(), 5u);
  std::vector<double> top;
  for (const auto& c : r.top) top.push_back(c.pnl);
  EXPECT_EQ(top, (std::vector<double>{-6, -5, -4, -3, -2}));
  EXPECT_FALSE(book_result(0, {{Contribution{.pnl = -1}, 1.0}}, 0).pct_of_capital);
}

TEST(BookStress, DangerAlertsOncePerEntry) {
  // Feeds one value per second to track_danger and counts the alerts. The map and the clock are
  // references, so a later call continues where the last one ended.
  const auto run = [](DangerSince& since, std::uint8_t book, std::vector<double> values, std::uint64_t& now) {
    std::size_t alerts = 0;
    for (const double v : values) {
      std::vector<Check> checks{{.key = CheckKey::SingleCoin, .value = v, .threshold = 80,
                                 .level = check_level(v, 80)}};
      alerts += track_danger(since, book, checks, now).size();
      now += 1000;
    }
    return alerts;
  };
  DangerSince since;
  std::uint64_t now = 5000;
  // 85 raises the first alert, and 95, 110 and 83 stay within that entry. 70 is under the release
  // line of 72 and ends it, so 81 alerts a second time.
  EXPECT_EQ(run(since, 0, {85, 95, 110, 83, 70, 81}, now), 2u);  // 70 is below 90 % of 80
  DangerSince held;
  now = 5000;
  EXPECT_EQ(run(held, 1, {85, 75, 85}, now), 1u);  // 75 keeps the entry
  std::vector<Check> again{{.key = CheckKey::SingleCoin, .value = 90, .threshold = 80, .level = CheckLevel::Danger}};
  // Called at 99'000, but the entry opened at 5000 was never released, so the check must be given
  // the older time.
  track_danger(held, 1, again, 99'000);
  EXPECT_EQ(again[0].since_ms, 5000u);  // the first entry's time
  // An emptied book clears its entries; the other book keeps its own.
  std::vector<Check> none;
  // Keys pair a book number with a check. Book 0 still holds its SingleCoin entry from the 81
  // above, so a size of 1 after the next call proves that just this one was removed.
  since.emplace(std::pair{std::uint8_t{1}, CheckKey::Stress20}, 1);
  track_danger(since, 0, none, now);
  EXPECT_EQ(since.size(), 1u);
  EXPECT_EQ(run(since, 0, {90}, now), 1u);
}

}  // namespace
}  // namespace velmora::riskview
