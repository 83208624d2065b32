#include "bot/engine/user_trades.hpp"

#include <gtest/gtest.h>

#include "fakes/bot_world.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::engine {
namespace {

using fakes::error_of;

std::string code(const Status& s) { return s ? "ok" : s.error(); }

TEST(NormalizeSymbol, TrimsUpperCasesAndRefuses) {
  EXPECT_EQ(*normalize_symbol("  btcusdt \t"), "BTCUSDT");
  EXPECT_EQ(*normalize_symbol("1000pepeUSDT"), "1000PEPEUSDT");
  for (const char* bad : {"USDT", "BTC-USDT", "BTCUSD", "", "BTC USDT", "BTCUSDT\xc3\xa9"})
    EXPECT_EQ(error_of(normalize_symbol(bad)), "tradeSymbolInvalid") << bad;
}

TradeRequest req(TradeMode mode = TradeMode::Paper) {
  TradeRequest r;
  r.kind = BotKind::Futures;
  r.symbol = "BTCUSDT";
  r.take_profit = 110;
  r.stop_loss = 95;
  r.mode = mode;
  return r;
}

TEST(UserTradeLiveGate, PaperAndLiveRequests) {
  auto c = fakes::paper_config(BotKind::Futures);
  EXPECT_EQ(code(user_trade::live_gate(c, req())), "ok");
  c.mode = TradeMode::Live;
  EXPECT_EQ(code(user_trade::live_gate(c, req())), "manualTakePaperOnly");
  c.mode = TradeMode::Paper;
  c.live = true;
  EXPECT_EQ(code(user_trade::live_gate(c, req())), "manualTakePaperOnly");

  auto live = req(TradeMode::Live);
  c.live = false;
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "tradeBotIsPaper");
  c.mode = TradeMode::Live;
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "liveArmRequired");
  c.live = true;
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "liveConfirmRequired|LIVE");
  live.confirmation = "live";
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "liveConfirmRequired|LIVE");
  live.confirmation = " LIVE\n";
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "ok");
  live.kind = BotKind::Spot;
  EXPECT_EQ(code(user_trade::live_gate(c, live)), "liveFuturesBinanceOnly");
}

TEST(UserTradeConfig, OwnTargetAndRequestedSize) {
  auto c = fakes::paper_config(BotKind::Futures);
  c.sizing = SizingMode::Risk;
  c.take_profit = TakeProfitTarget{TakeProfitKind::Custom, 2.0};
  c.take_profit_overrides["BTCUSDT"] = TakeProfitTarget{TakeProfitKind::Tp2, 0};
  auto r = req();
  auto t = user_trade::config_for_trade(c, r, 3);
  EXPECT_EQ(t.take_profit, TakeProfitTarget{});
  EXPECT_TRUE(t.take_profit_overrides.empty());
  EXPECT_EQ(t.sizing, SizingMode::Risk);
  EXPECT_EQ(t.capital, c.capital);
  r.notional_usdt = 300;
  t = user_trade::config_for_trade(c, r, 3);
  EXPECT_EQ(t.sizing, SizingMode::Fixed);
  EXPECT_DOUBLE_EQ(t.capital, 100);
  EXPECT_DOUBLE_EQ(user_trade::config_for_trade(c, r, 1).capital, 300);
  EXPECT_DOUBLE_EQ(user_trade::config_for_trade(c, r, 0).capital, 300);
}

TEST(UserTradeSignal, SyntheticSignalFields) {
  auto r = req();
  const std::uint64_t now = 1709622489123;  // 2024-03-05T07:08:09.123Z
  auto s = user_trade::synthetic_signal(r, "BTCUSDT", 100, now, "manual-1-00000001");
  EXPECT_EQ(s.id, "manual-1-00000001");
  EXPECT_EQ(s.market_type, "futures");
  EXPECT_EQ(s.mode, "manual");
  EXPECT_EQ(s.tp, std::vector<double>{110});
  EXPECT_EQ(s.sl, 95);
  EXPECT_DOUBLE_EQ(s.rr, 2.0);
  EXPECT_EQ(s.created_at, "2024-03-05T07:08:09.123Z");
  EXPECT_EQ(s.expires_at, "2024-03-05T08:08:09.123Z");
  EXPECT_FALSE(s.management_plan);
  r.kind = BotKind::Spot;
  r.stop_loss = 100;
  s = user_trade::synthetic_signal(r, "BTCUSDT", 100, 0, "x");
  EXPECT_EQ(s.market_type, "spot");
  EXPECT_EQ(s.rr, 0);
  EXPECT_EQ(s.created_at, "1970-01-01T00:00:00.000Z");
}

TEST(TvAlertLimits, InOrderWithTolerances) {
  auto c = fakes::paper_config(BotKind::TradingView);
  c.max_positions = 3;
  TvSettings tv;  // budget 100, max size 50, 10 opens a day
  tv_trade::AlertCounts n{.open_positions = 0, .margin_in_use_usdt = 60, .opens_today = 0};
  using tv_trade::check_alert_limits;
  EXPECT_EQ(code(check_alert_limits(c, tv, "BTCUSDT", 40, 1, n)), "ok");
  EXPECT_EQ(code(check_alert_limits(c, tv, "BTCUSDT", 40.01, 1, n)), "tvBudgetFull|40.00");
  EXPECT_EQ(code(check_alert_limits(c, tv, "BTCUSDT", 50 + 5e-10, 2, n)), "ok");
  EXPECT_EQ(code(check_alert_limits(c, tv, "BTCUSDT", 50.01, 2, n)), "tvSizeAboveMax|50.00");
  c.symbols = {"ethusdt"};
  EXPECT_EQ(code(check_alert_limits(c, tv, "BTCUSDT", 10, 2, n)), "tvSymbolNotAllowed");
  EXPECT_EQ(code(check_alert_limits(c, tv, "ETHUSDT", 10, 2, n)), "ok");
  n.opens_today = 10;
  EXPECT_EQ(code(check_alert_limits(c, tv, "ETHUSDT", 10, 2, n)), "tvDailyOpensFull|10");
  n.opens_today = 0;
  n.open_positions = 3;
  EXPECT_EQ(code(check_alert_limits(c, tv, "ETHUSDT", 10, 2, n)), "tvPositionsFull|3");
  n.open_positions = 0;
  n.margin_in_use_usdt = 120;
  EXPECT_EQ(code(check_alert_limits(c, tv, "ETHUSDT", 10, 2, n)), "tvBudgetFull|0.00");
}

}  // namespace
}  // namespace velmora::bot::engine
