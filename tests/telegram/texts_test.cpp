#include "telegram/texts.hpp"

#include <gtest/gtest.h>

namespace velmora::telegram::texts {
namespace {

using Cat = NoticeCategory;

store::TradeRecord trade(std::int64_t id, std::string kind, std::string reason, double pct, double quote) {
  store::TradeRecord t;
  t.id = id;
  t.bot_kind = std::move(kind);
  t.symbol = "ETHUSDT";
  t.exit_reason = std::move(reason);
  t.pnl_pct = pct;
  t.pnl_quote = quote;
  t.closed_at = 1000 + static_cast<std::uint64_t>(id);
  return t;
}

SeenState seeded() {
  SeenState s;
  s.initialized = true;
  return s;
}

TEST(TelegramTexts, NumberFormats) {
  EXPECT_EQ(short_number(3), "3");
  EXPECT_EQ(short_number(2.5), "2.5");
  EXPECT_EQ(short_number(7.25), "7.25");
  EXPECT_EQ(short_number(2.499), "2.5");
  EXPECT_EQ(short_quantity(0.0015), "0.0015");
  EXPECT_EQ(short_quantity(25), "25");
  EXPECT_EQ(signed_amount(1.5), "+1.50");
  EXPECT_EQ(signed_amount(-2), "-2.00");
  EXPECT_EQ(signed_amount(-0.001), "+0.00");
  EXPECT_EQ(close_reason_text("stop"), "grid stop-out");
  EXPECT_EQ(close_reason_text("keyResetBookClose"),
            "closed in the app only (vault reset, nothing sent to the exchange)");
  EXPECT_EQ(close_reason_text("unprotected"), "unprotected");
}

TEST(TelegramTexts, GoldenTextsOfEachKind) {
  EventScan scan;
  scan.now_ms = 5000;
  scan.daily_stop_tripped = true;
  scan.daily_loss_limit_pct = 2.5;
  scan.portfolio_tripped = true;
  scan.portfolio_dd_limit_pct = 5;
  scan.dead_bots = {{"b1", "Night grid", "grid", "ddstop", false}};
  scan.closed_trades = {trade(7, "spot", "tp", 1.2, 0.6), trade(8, "futures", "sl", -0.001, 3)};
  scan.closed_trades[1].direction = bot::Direction::Short;
  store::strategy::ClosedCycleRow cycle;
  cycle.bot_id = "b2";
  cycle.bot_name = "Steady";
  cycle.kind = "dca";
  cycle.symbol = "BTCUSDT";
  cycle.side = "long";
  cycle.seq = 3;
  cycle.closed_at = 900;
  cycle.pnl_quote = 12.345;
  cycle.pnl_pct_budget = 1.2;
  scan.closed_cycles = {cycle};
  SeenState seen = seeded();

  auto built = build_messages(scan, Cursors{}, seen);
  std::vector<std::string> texts;
  for (const auto& n : built.notices) texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "DCA cycle #3 closed: \"Steady\" BTCUSDT long \u00b7 closed \u00b7 net +12.35 USDT, +1.20% of budget",
                       "Trade closed: ETHUSDT spot \u00b7 take profit \u00b7 net +1.20% (+0.60 USDT)",
                       "Trade closed: ETHUSDT futures short \u00b7 stop loss \u00b7 net +0.00% (+3.00 USDT)",
                       "Daily loss stop tripped (limit 2.5%). Signal bots stopped until the next UTC day.",
                       "Portfolio breaker tripped (drawdown limit 5% of budget). DCA/Grid bots stopped.",
                       "Grid bot \"Night grid\" ended: drawdown stop.",
                   }));
  EXPECT_EQ(built.notices[0].categories, std::vector<Cat>{Cat::deal_closed});
  EXPECT_EQ(built.notices[2].categories, (std::vector<Cat>{Cat::deal_closed, Cat::stop_loss}));
  EXPECT_EQ(built.cursors.trade_id, 8);
  EXPECT_EQ(built.cursors.cycle_closed_at, 900u);

  // Six notices fold into one message.
  const auto folded = add_headers(built.notices);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_TRUE(folded[0].starts_with("Velmora \u00b7 6 events\nPaper \u00b7 DCA cycle #3")) << folded[0];
  EXPECT_NE(folded[0].find("\nPaper \u00b7 Grid bot \"Night grid\" ended: drawdown stop."), std::string::npos);

  // A second scan of the same state says nothing new.
  auto again = build_messages(scan, built.cursors, built.seen);
  EXPECT_TRUE(again.notices.empty());
  EXPECT_EQ(again.cursors, built.cursors);
}

TEST(TelegramTexts, HeadersForFiveOrFewer) {
  std::vector<Notice> n{{{Cat::deal_closed}, "a", 1, true}, {{Cat::deal_closed}, "b", 2, false}};
  EXPECT_EQ(add_headers(n), (std::vector<std::string>{"Velmora \u00b7 LIVE\na", "Velmora \u00b7 Paper\nb"}));
  EXPECT_TRUE(add_headers({}).empty());
}

TEST(TelegramTexts, ForeignFillsAndTheirTail) {
  EventScan scan;
  scan.foreign_fills = {{"BTCUSDT", "BUY", 0.0015, 65000, "77", 10}};
  auto one = build_messages(scan, Cursors{}, seeded());
  ASSERT_EQ(one.notices.size(), 1u);
  EXPECT_EQ(one.notices[0].text,
            "A trade on your Binance account that this app did not make.\nBTCUSDT BUY 0.0015 @ 65000 (trade 77)\n"
            "New entries stopped on every bot. Open positions untouched.\nNot you: delete this API key on Binance now. "
            "You: press \"That was me\" on the Risk page.");
  EXPECT_TRUE(one.notices[0].live);
  EXPECT_EQ(one.cursors.foreign_at_ms, 10u);

  scan.foreign_fills.clear();
  for (int i = 0; i < 7; ++i) scan.foreign_fills.push_back({"ETHUSDT", i == 0 ? "" : "SELL", 1, 2, std::to_string(i), 20u + i});
  auto seven = build_messages(scan, one.cursors, one.seen);
  ASSERT_EQ(seven.notices.size(), 1u);
  const auto& t = seven.notices[0].text;
  EXPECT_TRUE(t.starts_with("7 trades on your Binance account that this app did not make.\nETHUSDT (trade 0)\n")) << t;
  EXPECT_NE(t.find("\n\u2026 and 2 more\nNew entries stopped"), std::string::npos);
  EXPECT_EQ(t.find("(trade 5)"), std::string::npos);
  EXPECT_EQ(seven.cursors.foreign_at_ms, 26u);
}

TEST(TelegramTexts, BotErrorsFromTheRecentSkips) {
  EventScan scan;
  scan.recent_skips = {{100, "BTCUSDT", "liveOrderFailed", std::nullopt},
                       {101, "BTCUSDT", "tooOld", std::nullopt},
                       {102, "SOLUSDT", "priceUnavailable", "no book"},
                       {103, "ETHUSDT", "liveOrderFailed", std::nullopt},
                       {104, "—", "storeWriteFailed", std::nullopt},
                       {105, "XRPUSDT", "liveOrderFailed", ""},
                       {200, "ADAUSDT", "tooOld", std::nullopt}};
  auto built = build_messages(scan, Cursors{.skip_at_ms = 99}, seeded());
  ASSERT_EQ(built.notices.size(), 3u);
  EXPECT_EQ(built.notices[0].text, "Bot error: priceUnavailable \u00b7 SOLUSDT \u00b7 no book");
  EXPECT_FALSE(built.notices[0].live);
  EXPECT_EQ(built.notices[1].text, "Bot error: storeWriteFailed");
  EXPECT_EQ(built.notices[2].text, "Bot error: liveOrderFailed \u00b7 XRPUSDT \u00b7 3 times");
  EXPECT_TRUE(built.notices[2].live);
  EXPECT_EQ(built.cursors.skip_at_ms, 105u);  // "tooOld" does not count
}

TEST(TelegramTexts, SeedingKeepsWhatWasAlreadyTheCase) {
  EventScan scan;
  scan.daily_stop_tripped = true;
  scan.dead_bots = {{"b1", "Old", "grid", std::nullopt, false}};
  store::strategy::ClosedCycleRow old_cycle, new_cycle;
  old_cycle.bot_id = new_cycle.bot_id = "b2";
  old_cycle.kind = new_cycle.kind = "grid";
  old_cycle.seq = 1;
  old_cycle.closed_at = 50;
  new_cycle.seq = 2;
  new_cycle.closed_at = 80;
  new_cycle.exit_reason = "gridTp";
  scan.closed_cycles = {new_cycle, old_cycle};
  auto first = build_messages(scan, Cursors{.cycle_closed_at = 60}, SeenState{});
  ASSERT_EQ(first.notices.size(), 1u);  // the stop tripped at start and the old bot are not sent
  EXPECT_EQ(first.notices[0].text, "Grid cycle #2 closed: \"\"   \u00b7 grid take profit \u00b7 net +0.00 USDT");

  scan.daily_stop_tripped = false;
  auto reset = build_messages(scan, first.cursors, first.seen);
  EXPECT_TRUE(reset.notices.empty());
  scan.daily_stop_tripped = true;
  scan.daily_loss_limit_pct = 5;
  auto trip = build_messages(scan, reset.cursors, reset.seen);
  ASSERT_EQ(trip.notices.size(), 1u);
  EXPECT_EQ(trip.notices[0].text, "Daily loss stop tripped (limit 5%). Signal bots stopped until the next UTC day.");
}

TEST(TelegramTexts, CategoryFilterAndBaseline) {
  std::vector<Notice> n{{{Cat::deal_closed, Cat::stop_loss}, "sl", 1, false}, {{Cat::deal_closed}, "tp", 2, false}};
  Categories only_stops;
  only_stops.deal_closed = false;
  const auto kept = tasks::keep_enabled(n, only_stops);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "sl");

  EventScan scan;
  scan.now_ms = 777;
  scan.closed_trades = {trade(3, "spot", "tp", 0, 0), trade(9, "spot", "tp", 0, 0)};
  auto [cursors, seen] = baseline_of(scan);
  EXPECT_EQ(cursors, (Cursors{9, 0, 777, 777}));
  EXPECT_TRUE(seen.initialized);
  EXPECT_EQ(baseline_of(EventScan{}).first.trade_id, 0);
}

}  // namespace
}  // namespace velmora::telegram::texts
