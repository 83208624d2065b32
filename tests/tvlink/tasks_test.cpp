/*
 * Pins the rules that turn an incoming alert into an action: the step to take for the side held,
 * the listed symbol it refers to, whether it repeats a recent alert, whether its event was already
 * seen, and the notice it produces. The tests call these functions on plain values, without an
 * engine or a relay. Refusals are compared as code strings.
 */
#include "tvlink/tasks.hpp"

#include <gtest/gtest.h>

#include "tvlink/manager.hpp"

namespace velmora::tvlink::tasks {
namespace {

using message::AlertAction;
using message::MarketPosition;
using Step = AlertPlan::Step;

// Flattens a plan or its refusal into one string, so a table cell can hold either. A Close is
// given without its direction, which the table therefore leaves unchecked.
std::string cell(AlertAction a, std::optional<MarketPosition> mp, HeldSide held) {
  message::AlertMessage m;
  m.action = a;
  m.market_position = mp;
  auto p = plan_alert_steps(m, held);
  if (!p) return p.error();
  const std::string dir = p->direction == bot::Direction::Long ? " long" : " short";
  switch (p->step) {
    case Step::Open: return "Open" + dir;
    case Step::Flip: return "Flip" + dir;
    default: return "Close";
  }
}

TEST(TvPlanAlertSteps, EveryCell) {
  using enum AlertAction;
  using enum MarketPosition;
  struct Row {
    AlertAction a;
    std::optional<MarketPosition> mp;
    std::string none, held_long, held_short;
  };
  // Without a market position, an order against the held side is refused; with one it can flip, so
  // Buy while short gives tvOppositeOpen alone but "Flip long" with Long. Sell that leaves a Long
  // is a partial exit whatever is held. Buy to Flat closes a short, so a held long is a mismatch.
  const std::vector<Row> rows{
      {Buy, std::nullopt, "Open long", "tvAlreadyOpen", "tvOppositeOpen"},
      {Sell, std::nullopt, "Open short", "tvOppositeOpen", "tvAlreadyOpen"},
      {Close, std::nullopt, "tvNothingToClose", "Close", "Close"},
      {Buy, Long, "Open long", "tvAlreadyOpen", "Flip long"},
      {Sell, Long, "tvPartialExit", "tvPartialExit", "tvPartialExit"},
      {Buy, Short, "tvPartialExit", "tvPartialExit", "tvPartialExit"},
      {Sell, Short, "Open short", "Flip short", "tvAlreadyOpen"},
      {Buy, Flat, "tvNothingToClose", "tvStrategyMismatch", "Close"},
      {Sell, Flat, "tvNothingToClose", "Close", "tvStrategyMismatch"},
      {Close, Flat, "tvNothingToClose", "tvBadMessage", "tvBadMessage"},
      {Close, Long, "tvBadMessage", "tvBadMessage", "tvBadMessage"},
  };
  for (const auto& r : rows) {
    // The row number comes from the element's address, so r must stay a reference into rows and
    // not a copy.
    const int row = static_cast<int>(&r - rows.data());
    EXPECT_EQ(cell(r.a, r.mp, HeldSide::None), r.none) << row;
    EXPECT_EQ(cell(r.a, r.mp, HeldSide::Long), r.held_long) << row;
    EXPECT_EQ(cell(r.a, r.mp, HeldSide::Short), r.held_short) << row;
  }
}

TEST(TvSymbolListed, PrefixesBothWays) {
  const std::vector<std::string> listed{"BTCUSDT", "1000PEPEUSDT", "SHIBUSDT", "1MBABYDOGEUSDT"};
  auto pepe = symbol_listed("PEPEUSDT", listed);
  ASSERT_TRUE(pepe);
  EXPECT_EQ(pepe->symbol, "1000PEPEUSDT");
  EXPECT_DOUBLE_EQ(pepe->factor, 1000.0);
  // The alert's price and take-profit scale with the factor (0.00001 → 0.01, 0.000012 → 0.012).
  EXPECT_NEAR(0.00001 * pepe->factor, 0.01, 1e-15);
  EXPECT_NEAR(0.000012 * pepe->factor, 0.012, 1e-15);

  // The other direction: the alert prices 1000 units and the listing one, so the factor divides by
  // 1000.
  auto shib = symbol_listed("1000SHIBUSDT", listed);
  ASSERT_TRUE(shib);
  EXPECT_EQ(shib->symbol, "SHIBUSDT");
  EXPECT_DOUBLE_EQ(shib->factor, 1.0 / 1000.0);
  EXPECT_EQ(symbol_listed("BABYDOGEUSDT", listed)->symbol, "1MBABYDOGEUSDT");
  EXPECT_EQ(symbol_listed("btcusdt", listed)->factor, 1.0);
  // A filled list refuses a symbol it lacks, while an empty list lets the symbol through
  // unchanged.
  EXPECT_EQ(symbol_listed("ETHUSDT", listed).error(), "tradeSymbolNotListed");
  EXPECT_EQ(symbol_listed("ETHUSDT", {})->symbol, "ETHUSDT");
}

TEST(TvRecentAlerts, WindowInclusiveBothWaysAndPruning) {
  // The window is 300'000 either way: 1'300'000 and 700'000 both still match an entry at
  // 1'000'000, and 1'300'001 does not. An equal tag matches even when the hash differs.
  std::vector<SeenAlert> seen{{"aaaa", std::nullopt, 1'000'000}, {"bbbb", "tag-1", 1'000'000}};
  EXPECT_TRUE(recent_duplicate(seen, "aaaa", std::nullopt, 1'300'000));
  EXPECT_TRUE(recent_duplicate(seen, "aaaa", std::nullopt, 700'000));
  EXPECT_FALSE(recent_duplicate(seen, "aaaa", std::nullopt, 1'300'001));
  EXPECT_TRUE(recent_duplicate(seen, "cccc", "tag-1", 1'100'000));
  EXPECT_FALSE(recent_duplicate(seen, "cccc", "tag-2", 1'100'000));

  seen.push_back({"dddd", std::nullopt, 1'300'001});
  // Both older entries are 300'001 away, one past the window, so only "dddd" stays.
  prune_recent_alerts(seen, 1'300'001);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hash, "dddd");
  // A later entry than the reference stays.
  seen.push_back({"eeee", std::nullopt, 2'000'000});
  prune_recent_alerts(seen, 1'300'001);
  EXPECT_EQ(seen.size(), 2u);

  // Surrounding white space does not count, so the same alert with a trailing newline is still
  // recognised as a repeat.
  EXPECT_EQ(alert_hash("  {\"a\":1}\n"), alert_hash("{\"a\":1}"));
  EXPECT_EQ(alert_hash("x").size(), 16u);
}

TEST(TvNotices, TextsAndRule) {
  AlertResult r;
  r.outcome = "tvExpired";
  // No action is set yet, so the text falls back to "unreadable message".
  EXPECT_EQ(not_executed_notice(r), "TradingView alert not executed: unreadable message · tvExpired");
  r.action = "buy";
  r.symbol = "BTCUSDT";
  r.bot = "futures";
  r.bot_name = "TradingView";
  EXPECT_EQ(not_executed_notice(r), "TradingView alert not executed: buy BTCUSDT futures (TradingView) · tvExpired");
  EXPECT_EQ(notice_for(r, true), not_executed_notice(r));
  EXPECT_EQ(notice_for(r, false), std::nullopt);
  // A test alert stays silent even with notices switched on.
  r.test = true;
  EXPECT_EQ(notice_for(r, true), std::nullopt);
  r.test = false;

  r.outcome = "opened";
  r.mode = "paper";
  EXPECT_EQ(notice_for(r, true), std::nullopt);
  r.mode = "live";
  r.filled_qty = 0.1;
  r.avg_fill = 65000.5;
  // Without a bot name the text falls back to "TradingView".
  r.bot_name.reset();
  EXPECT_EQ(notice_for(r, true), "TradingView LIVE open: buy BTCUSDT 0.1 at 65000.5 (TradingView)");
  // Small quantities are written out in full, not as 1e-7, and a missing fill price shows as "?".
  r.filled_qty = 1e-7;
  r.avg_fill.reset();
  EXPECT_EQ(executed_notice(r), "TradingView LIVE open: buy BTCUSDT 0.0000001 at ? (TradingView)");
  for (const char* quiet : {"closed", "received"}) {
    r.outcome = quiet;
    EXPECT_EQ(notice_for(r, true), std::nullopt) << quiet;
  }
}

TEST(TvSeen, CursorThenResults) {
  TvLinkState s;
  s.cursor = "120";
  EXPECT_TRUE(TvManager::seen(s, "119"));
  EXPECT_TRUE(TvManager::seen(s, "120"));
  EXPECT_FALSE(TvManager::seen(s, "121"));
  // 121 is beyond the cursor, so only its entry in results makes it seen.
  s.results.push_back(AlertResult{.event_id = "121"});
  EXPECT_TRUE(TvManager::seen(s, "121"));
  // "+7" is read as 7, which is below 120. A minus sign, a trailing space or an overflowing number
  // is not a usable id, and results does not hold those texts either.
  EXPECT_TRUE(TvManager::seen(s, "+7"));
  EXPECT_FALSE(TvManager::seen(s, "-7"));
  EXPECT_FALSE(TvManager::seen(s, "7 "));
  EXPECT_FALSE(TvManager::seen(s, "99999999999999999999999"));
  // A cursor that is not a number cannot be compared, which leaves results alone to decide.
  s.cursor = "a1";
  EXPECT_FALSE(TvManager::seen(s, "1"));
  EXPECT_TRUE(TvManager::seen(s, "121"));
}

TEST(TvMinimumOrderValue, RoundedUpToTheCent) {
  // One step of 0.001 is worth 65, below the minimum of 100, so two steps are needed: 130. With a
  // minimum of 5, one step is enough.
  EXPECT_DOUBLE_EQ(minimum_order_value(65'000, 0.001, 0.001, 100), 130.00);
  EXPECT_DOUBLE_EQ(minimum_order_value(65'000, 0.001, 0.001, 5), 65.00);
}

}  // namespace
}  // namespace velmora::tvlink::tasks
