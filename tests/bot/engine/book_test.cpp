/*
 * Builds one position from a bot config, a signal and a chosen target, and compares it whole with
 * an expected one, so a wrong or forgotten member fails the test.
 */
#include "bot/engine/book.hpp"

#include <gtest/gtest.h>

namespace velmora::bot::engine {
namespace {

TEST(NewPosition, FillsFromSignalConfigAndTarget) {
  BotConfig c;
  c.kind = BotKind::Pump;
  c.exchange_id = "bybit";
  c.capital = 80;
  c.sizing = SizingMode::Risk;
  signal::Signal s;
  s.id = "sig";
  s.symbol = "SOLUSDT";
  s.timeframe = "15m";
  s.direction = Direction::Short;
  s.entry = 100;
  s.sl = 105;
  s.management_plan = signal::ManagementPlan{1.0, std::nullopt, 0.5};
  s.expires_at = "2024-01-01T00:00:00Z";

  const OpenPosition p = book::new_position(c, s, 99.5, 7, 1700000000000, {"tp2", "tp3", 90});
  OpenPosition want;
  want.signal_id = "sig";
  want.bot_kind = BotKind::Pump;
  want.exchange_id = "bybit";
  want.symbol = "SOLUSDT";
  want.timeframe = "15m";
  want.direction = Direction::Short;
  want.entry = 99.5;
  want.tp = 90;
  want.sl = 105;
  want.signal_entry = 100;
  // Measured on the signal's own prices: 105 - 100 = 5, where the fill at 99.5 would give 5.5.
  want.risk_r = 5;  // whatever the entry price
  want.plan = s.management_plan;
  // Three days after the signal's expiry, not the expiry itself.
  want.horizon_ms = 1704326400000;  // 2024-01-04T00:00:00Z
  want.leverage = 7;
  want.capital = 80;
  want.opened_at = 1700000000000;
  want.sizing_mode = SizingMode::Risk;
  want.tp_target = "tp2";
  want.tp_fallback_from = "tp3";
  EXPECT_EQ(p, want);

  // Text that is no time leaves the horizon at 0 instead of failing the open.
  s.expires_at = "tomorrow";
  EXPECT_EQ(book::new_position(c, s, 99.5, 7, 1, {"tp1", std::nullopt, 90}).horizon_ms, 0u);
}

}  // namespace
}  // namespace velmora::bot::engine
