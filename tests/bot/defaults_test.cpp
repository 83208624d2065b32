#include "bot/defaults.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::bot {
namespace {

TEST(DefaultConfig, PerKind) {
  for (BotKind k : kAllBotKinds) {
    BotConfig c = default_config(k, "bybit");
    EXPECT_EQ(c.kind, k);
    EXPECT_EQ(c.exchange_id, "bybit");
    EXPECT_EQ(c.max_positions, 3);
    EXPECT_EQ(c.capital, 100.0);
    EXPECT_EQ(c.leverage, k == BotKind::Spot ? 1 : 3);
    EXPECT_EQ(c.sizing, SizingMode::Risk);
    EXPECT_EQ(c.risk_per_trade_pct, 1.0);
    EXPECT_EQ(c.take_profit.kind, TakeProfitKind::Tp1);
    EXPECT_EQ(c.max_signal_age_min, 240u);
    EXPECT_EQ(c.mode, TradeMode::Paper);
    EXPECT_FALSE(c.live);
    EXPECT_EQ(c.tv.has_value(), k == BotKind::TradingView);
    EXPECT_EQ(c.pine.has_value(), k == BotKind::Pine);
  }
  const TvSettings tv = *default_config(BotKind::TradingView, "binance").tv;
  EXPECT_EQ(tv.name, "TradingView");
  EXPECT_EQ(tv.max_opens_per_day, 10u);
  EXPECT_EQ(tv.stale_s, 30u);
  EXPECT_FALSE(tv.passphrase_hash || tv.passphrase_sha256 || tv.passphrase_salt || tv.passphrase);
  const PineSettings pine = *default_config(BotKind::Pine, "binance").pine;
  EXPECT_EQ(pine.name, "Pine");
  EXPECT_EQ(pine.warmup_bars, 1000u);
  EXPECT_EQ(pine.max_opens_per_day, 20u);
  EXPECT_EQ(pine.stale_s, 60u);
  EXPECT_EQ(pine.stop_pct, 2.0);
  EXPECT_EQ(pine.take_profit_pct, 4.0);
  EXPECT_EQ(pine.timeframe, PineTimeframe::H1);
}

TEST(DefaultConfig, FittedToTheCapitalCap) {
  struct Case {
    double cap, capital, risk;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {250, 100, 1},
           {100, 100, 1},
           {50, 50, 1.1},
           {20, 20, 2.6},
           {10, 10, 5},
           {8.99, 8, 5},
           {0.5, 0.5, 5},
           {0.004, 0, 1},
           {0, 100, 1},
           {-3, 100, 1},
           {nan, 100, 1},
       }) {
    BotConfig b = default_config(BotKind::Futures, "binance");
    fit_to_capital_cap(b, c.cap);
    EXPECT_DOUBLE_EQ(b.capital, c.capital) << "cap " << c.cap;
    EXPECT_DOUBLE_EQ(b.risk_per_trade_pct, c.risk) << "cap " << c.cap;
  }
}

}  // namespace
}  // namespace velmora::bot

#include "risk/risk.hpp"

namespace velmora::bot {
namespace {

TEST(DefaultConfig, TakesTheCapFromTheRiskSettings) {
  risk::RiskManager cautious;  // balance 1000 at 2 %: a cap of 20
  BotConfig c = default_bot_config(cautious, BotKind::Pine, "binance");
  EXPECT_EQ(c.capital, 20.0);
  EXPECT_DOUBLE_EQ(c.risk_per_trade_pct, 2.6);
  EXPECT_TRUE(c.pine.has_value());
}

}  // namespace
}  // namespace velmora::bot
