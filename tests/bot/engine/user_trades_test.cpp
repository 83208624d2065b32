#include "bot/engine/user_trades.hpp"

#include <gtest/gtest.h>

#include "bot/engine/live_open.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/engine_world.hpp"
#include "store/positions.hpp"
#include "util/clock.hpp"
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
  // Longest accepted: 64 characters, counted after trimming.
  const std::string longest = std::string(60, 'B') + "USDT";
  EXPECT_EQ(*normalize_symbol(" " + std::string(60, 'b') + "usdt "), longest);
  EXPECT_EQ(error_of(normalize_symbol("B" + longest)), "tradeSymbolInvalid");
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


// ---- previews and opens against the market-data fakes ------------------------------------------

class UserTrades : public ::testing::Test {
 protected:
  UserTrades() {
    bots().set_btc_regime(BtcRegime::Normal);
    BotConfig c = fakes::paper_config(BotKind::Futures);
    c.sizing = SizingMode::Fixed;
    bots().put_config(c);
  }
  BotManager& bots() { return e.w.bots(); }
  void arm() {
    BotConfig c = *bots().config(BotKind::Futures);
    c.mode = TradeMode::Live;
    c.live = true;
    bots().put_config(c);
  }
  // A live request of 300 USDT at the bot's leverage 3: a margin of 100.
  TradeRequest live_req(std::optional<double> confirmed) {
    TradeRequest r = req(TradeMode::Live);
    r.notional_usdt = 300;
    r.confirmation = " LIVE ";
    r.confirmed_margin_usdt = confirmed;
    return r;
  }
  // Live opens fill 2.5 at 100.2 with a stop order, and run the hook first.
  entry::EntrySteps live_steps() {
    entry::EntrySteps steps = entry::default_entry_steps();
    steps.open_live = [this](lib::App&, const BotConfig&, const signal::Signal& s, const TakeProfitTarget&,
                             double price, double notional, std::uint8_t leverage,
                             const OpenPosition&) -> Result<entry::LiveOpenResult> {
      opens.push_back(s.id + " " + std::to_string(price) + " " + std::to_string(notional) + " " +
                      std::to_string(leverage));
      if (on_open) on_open();
      return entry::LiveOpenResult{
          .avg_fill_price = 100.2, .filled_qty = 2.5, .entry_order_id = 7, .stop_algo_id = 8, .placed = {}};
    };
    steps.close_position = [this](lib::App&, std::string_view id, BotKind, std::string_view reason) {
      closes.push_back(std::string(id) + " " + std::string(reason));
    };
    return steps;
  }
  std::string open(const TradeRequest& r) {
    auto p = user_trade::open_user_trade(e.w.app, r, live_steps());
    return p ? "ok" : p.error();
  }

  fakes::EngineWorld e;
  std::vector<std::string> opens, closes;
  std::function<void()> on_open;
};

TEST_F(UserTrades, PreviewDropsTheFundingRateKeepsTheDepthAndHasNoHorizon) {
  TradeRequest r = req();
  r.symbol = "  btcusdt ";
  r.notional_usdt = 300;
  auto pre = user_trade::precheck_trade(e.w.app, r);
  ASSERT_TRUE(pre) << pre.error();
  const OpenPosition& p = pre->position;
  EXPECT_EQ(p.symbol, "BTCUSDT");
  EXPECT_EQ(pre->price, 100);
  EXPECT_DOUBLE_EQ(p.capital, 100);
  EXPECT_DOUBLE_EQ(p.notional_usdt, 300);
  EXPECT_EQ(p.tp, 110);  // its own target whatever the bot's
  EXPECT_EQ(p.fr_at_open, std::nullopt);  // the funding gate saw 0.01
  EXPECT_TRUE(p.ld_at_open.has_value());
  EXPECT_EQ(p.horizon_ms, 0u);
  EXPECT_TRUE(p.manual);
  EXPECT_EQ(p.signal_id.rfind("manual-", 0), 0u);
  EXPECT_TRUE(bots().positions().empty());
}

TEST_F(UserTrades, PaperOpenIsBookedStoredAndNotedOnceASymbol) {
  auto p = user_trade::open_user_trade(e.w.app, req());
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->live);
  EXPECT_TRUE(bots().has_position(p->signal_id, BotKind::Futures));
  EXPECT_EQ(store::positions::load_all(e.w.store())->size(), 1u);
  EXPECT_EQ(bots().recent_skips().back().reason, "userTradeOpened");
  EXPECT_EQ(error_of(user_trade::open_user_trade(e.w.app, req())), "marketHeld");
}

TEST_F(UserTrades, TheBtcRegimeGuards) {
  TradeRequest s = req();
  s.direction = Direction::Short;
  s.take_profit = 90;
  s.stop_loss = 105;
  bots().set_btc_regime(BtcRegime::Unknown);
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, req())), "btcGuardUnknown");
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, s)), "btcGuardUnknown");
  bots().set_btc_regime(BtcRegime::Break);
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, req())), "btcBreakGuard");
  EXPECT_TRUE(user_trade::precheck_trade(e.w.app, s));
}

TEST_F(UserTrades, RefusalsBeforeThePipeline) {
  bots().set_tripped_day(utc_day_start(fakes::kBotWorldNow));
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, req())), "botDailyLossTripped");
  bots().set_tripped_day(0);
  // The exchange lists BTCUSDT and NOPRICEUSDT (in lower case: the comparison ignores letter case).
  auto& binance = e.prices.binance();
  const auto listing = [](std::vector<std::string> symbols) {
    nlohmann::json doc{{"timezone", "UTC"}, {"symbols", nlohmann::json::array()}};
    for (const auto& s : symbols) doc["symbols"].push_back(nlohmann::json::parse(fakes::FakeBinance::symbol_entry(s)));
    return doc.dump();
  };
  binance.set_exchange_info(fakes::FakeBinance::kFutures, listing({"BTCUSDT", "nopriceusdt"}));
  TradeRequest far = req();
  far.symbol = "NOPRICEUSDT";
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, far)), "priceUnavailable");
  far.symbol = "ETHUSDT";
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, far)), "tradeSymbolNotListed");
  binance.set_exchange_info(fakes::FakeBinance::kFutures, listing({"BTCUSDT"}));
  TradeRequest wrong = req();
  wrong.take_profit = 99;
  EXPECT_EQ(error_of(user_trade::precheck_trade(e.w.app, wrong)), "tradeTargetWrongSide");
}

TEST_F(UserTrades, LiveMarginConfirmedToTheHalfCent) {
  arm();
  EXPECT_EQ(open(live_req(std::nullopt)), "liveTermsRequired");
  EXPECT_EQ(open(live_req(100.006)), "liveTermsChanged|100.00");
  EXPECT_EQ(open(live_req(std::numeric_limits<double>::quiet_NaN())), "liveTermsChanged|100.00");
  EXPECT_TRUE(opens.empty());
  bots().set_pilot_left(BotKind::Futures, 3);

  auto p = user_trade::open_user_trade(e.w.app, live_req(100.004), live_steps());
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0], p->signal_id + " 100.000000 300.000000 3");
  EXPECT_TRUE(p->live);
  EXPECT_EQ(p->entry, 100.2);
  EXPECT_EQ(p->qty, 2.5);
  EXPECT_DOUBLE_EQ(p->notional_usdt, 250.5);  // what was filled
  EXPECT_EQ(p->entry_order_id, 7);
  EXPECT_FALSE(p->unprotected);
  EXPECT_TRUE(bots().has_position(p->signal_id, BotKind::Futures));
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 2u);
  EXPECT_EQ(e.w.meta("pilot_left.futures"), "2");
  EXPECT_EQ(bots().recent_skips().back().detail, "live");
  EXPECT_TRUE(closes.empty());
}

TEST_F(UserTrades, ALiveOpenOfABotThatTrippedMeanwhileIsClosedAtOnce) {
  arm();
  on_open = [this] { bots().set_tripped_day(utc_day_start(fakes::kBotWorldNow)); };
  auto p = user_trade::open_user_trade(e.w.app, live_req(100), live_steps());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(closes, std::vector<std::string>{p->signal_id + " stopped"});
}

TEST_F(UserTrades, TheEnginesOwnLiveOpenRunsTheSequence) {
  arm();
  auto& binance = e.prices.binance();
  const std::size_t before = binance.count_for_symbol("POST", "/fapi/v1/order", "BTCUSDT");
  {
    // The tick's open of the symbol is under way: the user trade sends nothing.
    const auto tick_open = live::SymbolHold::take("binance", "BTCUSDT");
    ASSERT_TRUE(tick_open);
    EXPECT_EQ(error_of(user_trade::open_user_trade(e.w.app, live_req(100))), "liveSymbolHeld");
  }
  EXPECT_EQ(error_of(user_trade::open_user_trade(e.w.app, live_req(100))), "liveVaultLocked");
  EXPECT_EQ(binance.count_for_symbol("POST", "/fapi/v1/order", "BTCUSDT"), before);
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 0u);
}

TEST_F(UserTrades, ALiveTradeOnTheSpotBotIsRefused) {
  arm();
  TradeRequest r = live_req(100);
  r.kind = BotKind::Spot;
  EXPECT_EQ(open(r), "botNotConfigured");
  BotConfig spot = *bots().config(BotKind::Futures);
  spot.kind = BotKind::Spot;
  bots().put_config(spot);
  EXPECT_EQ(open(r), "liveFuturesBinanceOnly");
}

}  // namespace
}  // namespace velmora::bot::engine
