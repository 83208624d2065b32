#include "tvlink/manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bot/engine/alert_entry.hpp"
#include "bot/passphrase.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/symbol_minimum.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/trade_commands.hpp"
#include "fakes/engine_world.hpp"
#include "json/text.hpp"
#include "store/meta.hpp"
#include "tvlink/notify.hpp"

namespace velmora::tvlink {
namespace {

using bot::BotKind;
using fakes::kBotWorldNow;

constexpr std::uint64_t kAt = kBotWorldNow - 1'000;  // relay receive time of the alerts
const std::string kBuy = R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2})";

class TvLink : public ::testing::Test {
 protected:
  TvLink() {
    app().manage(tv);
    notifier->set_sender([this](lib::App&, const Notice& n) {
      std::lock_guard lk(mu);
      notices.push_back(n.text);
    });
    app().manage(notifier);
    tv->with_state([](TvLinkState& s) { s.receive = s.execute = true; });
    tv->set_server_clock(kBotWorldNow, e.w.clock.mono_ms());
    bots().set_btc_regime(bot::BtcRegime::Normal);
    std::string symbols;
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "1000PEPEUSDT"})
      symbols += (symbols.empty() ? "" : ",") + fakes::FakeBinance::symbol_entry(s);
    e.prices.binance().set_exchange_info(fakes::ExchangePrices::kBinanceFutures,
                                         R"({"timezone":"UTC","serverTime":0,"symbols":[)" + symbols + "]}");
  }
  ~TvLink() override { e.prices.binance().reset(); }

  // Prices are served from the exchange status cache for a few seconds.
  void set_price(const std::string& symbol, double price) {
    e.prices.set_price(fakes::ExchangePrices::kBinanceFutures, symbol, price);
    e.w.clock.advance(6'000);
  }

  lib::App& app() { return e.w.app; }
  bot::BotManager& bots() { return e.w.bots(); }

  bot::BotConfig tv_bot(bool running) {
    bot::BotConfig c = fakes::paper_config(BotKind::TradingView);
    c.tv = bot::TvSettings{};
    c.tv->max_size_usdt = 200;  // above the fake's minimum order of 100
    c.tv->budget_usdt = 1000;
    bots().put_config(c);
    if (running) (void)bots().start(app(), BotKind::TradingView);
    return c;
  }

  AlertResult handle(const std::string& id, const std::string& body) {
    tv->handle_event(app(), TvAlertEvent{id, body, false, false, kAt});
    return tv->with_state([](TvLinkState& s) { return s.results.front(); });
  }

  std::vector<std::string> wait_notices(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lk(mu);
        if (notices.size() >= n) return notices;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lk(mu);
    return notices;
  }

  // Before the world: its runtime may still be delivering a notice while it shuts down.
  std::mutex mu;
  std::vector<std::string> notices;
  fakes::EngineWorld e;
  std::shared_ptr<TvManager> tv = std::make_shared<TvManager>();
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
};

TEST_F(TvLink, AnAlertOpensOnPaperOnceAnEvent) {
  tv_bot(true);
  const AlertResult r = handle("41", kBuy);
  ASSERT_EQ(r.outcome, "opened");
  EXPECT_EQ(r.position_id, bot::commands::alert_position_id(BotKind::TradingView, "41"));
  EXPECT_EQ(r.bot_name, "TradingView");
  EXPECT_EQ(r.mode, "paper");
  EXPECT_EQ(r.bot, "futures");
  EXPECT_EQ(r.avg_fill, 100.0);
  EXPECT_EQ(r.slippage_pct, 0.0);
  EXPECT_EQ(r.latency_ms, 1'000u);
  EXPECT_GT(r.requested_qty.value_or(0), 0.0);
  const auto positions = bots().positions();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_DOUBLE_EQ(positions[0].tp, 104.0);
  EXPECT_DOUBLE_EQ(positions[0].sl, 98.0);
  EXPECT_EQ(bots().recent_skips().back().reason, "tvAlertOpened");
  EXPECT_EQ(tv->opens_today(kBotWorldNow), 1u);

  // The same event again is ignored; the saved state holds the cursor, the result and the open.
  tv->handle_event(app(), TvAlertEvent{"41", kBuy, false, false, kAt});
  auto saved = json::read_text<Stored>(e.w.meta("tvlink.state"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->cursor, "41");
  EXPECT_EQ(saved->results.size(), 1u);
  EXPECT_EQ(saved->seen.size(), 1u);
  EXPECT_EQ(saved->opens->second, 1u);
  EXPECT_TRUE(wait_notices(0).empty());  // a paper open sends none
}

TEST_F(TvLink, PriceGuardAndShortLevels) {
  tv_bot(true);
  set_price("BTCUSDT", 100.6);
  EXPECT_EQ(handle("1", kBuy).outcome, "tvPriceMoved|0.60%");
  set_price("BTCUSDT", 100.5);
  // Another body: the first one is now a repeat.
  EXPECT_EQ(handle("2", R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":5,"sl_pct":2})").outcome, "opened");
  bots().remove_position(bots().positions().at(0).signal_id, BotKind::TradingView);
  set_price("BTCUSDT", 200);
  const AlertResult r = handle("3", R"({"action":"sell","symbol":"BTCUSDT","price":200,"tp_pct":4,"sl_pct":2})");
  ASSERT_EQ(r.outcome, "opened");
  const auto p = bots().positions().at(0);
  EXPECT_DOUBLE_EQ(p.tp, 192.0);
  EXPECT_DOUBLE_EQ(p.sl, 204.0);
}

TEST_F(TvLink, AnAlertOnTheBareSymbolTradesTheListedThousand) {
  tv_bot(true);
  set_price("1000PEPEUSDT", 0.01);
  const AlertResult r =
      handle("1", R"({"action":"buy","symbol":"PEPEUSDT","price":0.00001,"tp":0.000012,"sl_pct":2})");
  ASSERT_EQ(r.outcome, "opened");
  EXPECT_EQ(r.symbol, "1000PEPEUSDT");
  EXPECT_NEAR(*r.alert_price, 0.01, 1e-15);
  const auto p = bots().positions().at(0);
  EXPECT_EQ(p.symbol, "1000PEPEUSDT");
  EXPECT_NEAR(p.tp, 0.012, 1e-15);
}

TEST_F(TvLink, SymbolRulesAreKeptFor900Seconds) {
  auto& fake = e.prices.binance();
  const auto asked = [&] {
    return fake.requests(fakes::ExchangePrices::kBinanceFutures, "GET", "/fapi/v1/exchangeInfo").size();
  };
  const std::size_t before = asked();
  auto rules = bot::strategy::commands::symbol_minimum(app(), "solusdt");
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_DOUBLE_EQ(rules->step_size, 0.001);
  EXPECT_TRUE(bot::strategy::commands::symbol_minimum(app(), "SOLUSDT"));
  e.w.clock.advance(899'999);
  EXPECT_TRUE(bot::strategy::commands::symbol_minimum(app(), "SOLUSDT"));
  EXPECT_EQ(asked(), before + 1);
  e.w.clock.advance(1);
  EXPECT_TRUE(bot::strategy::commands::symbol_minimum(app(), "SOLUSDT"));
  EXPECT_EQ(asked(), before + 2);
  EXPECT_FALSE(bot::strategy::commands::symbol_minimum(app(), "NOSUCHUSDT"));
}

TEST_F(TvLink, BudgetAtTheClampedLeverageThenTheExchangeMinimum) {
  bot::BotConfig c = tv_bot(true);
  c.leverage = 2;
  c.tv->budget_usdt = 100;
  bots().put_config(c);
  auto held = fakes::open_position("tv-eth", BotKind::TradingView, "ETHUSDT", false);
  held.capital = 80;
  bots().push_position(held);
  const std::string body = R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"size_usdt":)";
  EXPECT_EQ(handle("1", body + "50}").outcome, "tvBudgetFull|20.00");  // 25 + 80 = 105
  // 20 + 80 = 100 fits; the fake lists a minimum order of 100 USDT.
  EXPECT_EQ(handle("2", body + "40}").outcome, "tvBelowSymbolMinimum|BTCUSDT|100.00|40.00|200.00");
  EXPECT_EQ(tv->opens_today(e.w.clock.wall_ms()), 0u);
}

TEST_F(TvLink, LiveFlagsAndLiveConfigurations) {
  bot::BotConfig c = tv_bot(true);
  c.live = true;  // armed, still trading on paper
  bots().put_config(c);
  const AlertResult armed = handle("1", kBuy);
  EXPECT_EQ(armed.outcome, "manualTakePaperOnly");
  EXPECT_EQ(armed.mode, "live");
  EXPECT_EQ(handle("2", R"({"action":"buy","symbol":"ETHUSDT","bot":"spot","tp_pct":4,"sl_pct":2})").outcome,
            "tvSpotPaperOnly");

  c.mode = bot::TradeMode::Live;
  bots().put_config(c);
  bots().push_position(fakes::open_position("f-1", BotKind::Futures, "BTCUSDT", false));
  EXPECT_EQ(handle("3", R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":5,"sl_pct":2})").outcome,
            "tvSymbolHeldBy|futures");
  EXPECT_EQ(wait_notices(3).size(), 3u);
  EXPECT_EQ(bots().positions().size(), 1u);

  // A strategy trading the symbol live holds it too.
  e.w.app.try_manage(std::make_shared<bot::strategy::StrategyManager>());
  e.w.app.try_manage(std::make_shared<bot::strategy_live::StrategyLiveManager>());
  bot::strategy::StrategyBot eth;
  eth.id = "sb_eth";
  eth.config.symbol = "ETHUSDT";
  e.w.app.state<bot::strategy::StrategyManager>()->upsert_bot(eth);
  bot::strategy_live::LiveState on;
  on.enabled = true;
  e.w.app.state<bot::strategy_live::StrategyLiveManager>()->put("sb_eth", on);
  EXPECT_EQ(handle("4", R"({"action":"buy","symbol":"ETHUSDT","price":100,"tp_pct":5,"sl_pct":2})").outcome,
            "tvSymbolHeldBy|strategy");
  EXPECT_EQ(bots().positions().size(), 1u);
}

TEST_F(TvLink, AMemberGivenTwiceOpensNothing) {
  tv_bot(true);
  set_price("BTCUSDT", 100);
  EXPECT_EQ(handle("1", R"({"action":"buy","action":"sell","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2})")
                .outcome,
            "tvBadMessage");
  EXPECT_EQ(handle("2", R"({"action":"buy","symbol":"ETHUSDT","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2})")
                .outcome,
            "tvBadMessage");
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_EQ(handle("3", kBuy).outcome, "opened");
}

TEST_F(TvLink, StoppedBotClosesButDoesNotOpenAndTheRefusalStillCountsAsSeen) {
  tv_bot(false);
  EXPECT_EQ(handle("1", kBuy).outcome, "tvBotStopped");
  EXPECT_EQ(handle("2", kBuy).outcome, "tvDuplicate");
  EXPECT_EQ(wait_notices(2).size(), 2u);

  bots().push_position(fakes::open_position("tv-1", BotKind::TradingView, "ETHUSDT", false));
  set_price("ETHUSDT", 100);
  const AlertResult r = handle("3", R"({"action":"close","symbol":"ETHUSDT"})");
  EXPECT_EQ(r.outcome, "closed");
  EXPECT_EQ(r.position_id, "tv-1");
  EXPECT_TRUE(bots().positions().empty());
}

TEST_F(TvLink, AFlipWhoseCloseFailsOpensNothing) {
  tv_bot(true);
  auto held = fakes::open_position("tv-short", BotKind::TradingView, "SOLUSDT", false);
  held.direction = bot::Direction::Short;
  bots().push_position(held);
  // No price for SOLUSDT: the close cannot be made.
  const AlertResult r =
      handle("5", R"({"action":"buy","market_position":"long","symbol":"SOLUSDT","tp_pct":4,"sl_pct":2})");
  EXPECT_TRUE(r.outcome.starts_with("tvFlipCloseFailed|")) << r.outcome;
  ASSERT_EQ(bots().positions().size(), 1u);
  EXPECT_EQ(bots().positions()[0].signal_id, "tv-short");
}

TEST_F(TvLink, NothingToCloseNamesTheKindThatHoldsTheSymbol) {
  tv_bot(true);
  bots().push_position(fakes::open_position("f-1", BotKind::Futures, "BTCUSDT", false));
  EXPECT_EQ(handle("1", R"({"action":"sell","market_position":"flat","symbol":"BTCUSDT"})").outcome,
            "tvCloseNotOwn|futures");
}

TEST_F(TvLink, AFlatSpotSellClosesTheManualSpotPosition) {
  bots().push_position(fakes::open_position("manual-1-0000abcd", BotKind::Spot, "BTCUSDT", false));
  const AlertResult r = handle("9", R"({"action":"sell","market_position":"flat","symbol":"btcusdt","bot":"spot"})");
  EXPECT_EQ(r.outcome, "closed");
  EXPECT_EQ(r.bot_name, "spot");
  EXPECT_EQ(r.mode, "paper");
  EXPECT_EQ(r.position_id, "manual-1-0000abcd");
  EXPECT_TRUE(bots().positions().empty());
  // Without any TradingView configuration a futures alert has no bot to go to.
  const AlertResult f = handle("10", kBuy);
  EXPECT_EQ(f.outcome, "tvBotRequired");
  EXPECT_EQ(f.bot_name, std::nullopt);
  EXPECT_EQ(f.mode, std::nullopt);
}

TEST_F(TvLink, ACorrectedResendAfterAWrongPassphraseIsHandled) {
  bot::BotConfig c = tv_bot(false);
  c.tv->passphrase_hash = *bot::hash_passphrase("open sesame");
  bots().put_config(c);
  const std::string body = R"({"action":"buy","symbol":"BTCUSDT","price":100,"tp_pct":4,"sl_pct":2,"id":"A1",)";
  EXPECT_EQ(handle("1", body + R"("passphrase":"nope"})").outcome, "tvPassphraseWrong");
  EXPECT_EQ(handle("2", body + R"("passphrase":"open sesame"})").outcome, "tvBotStopped");
  EXPECT_EQ(handle("3", body + R"("passphrase":"open sesame "})").outcome, "tvDuplicate");
}

TEST_F(TvLink, ExecuteOffKeepsTheAlertWithoutANotice) {
  tv->with_state([](TvLinkState& s) { s.execute = false; });
  tv_bot(true);
  const AlertResult r = handle("1", kBuy);
  EXPECT_EQ(r.outcome, "received");
  EXPECT_EQ(r.symbol, "BTCUSDT");
  EXPECT_TRUE(bots().positions().empty());
  EXPECT_EQ(handle("2", "garbage").outcome, "tvBadMessage");
  EXPECT_TRUE(wait_notices(0).empty());
}

TEST_F(TvLink, ARefusalIsAnnouncedInOrder) {
  tv_bot(true);
  handle("1", "garbage");
  handle("2", R"({"action":"buy","symbol":"BTCUSDT"})");
  const auto sent = wait_notices(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "TradingView alert not executed: unreadable message (TradingView) · tvBadMessage");
  EXPECT_EQ(sent[1], "TradingView alert not executed: buy BTCUSDT futures (TradingView) · tvBadLevels");
}

TEST_F(TvLink, AtMostAHundredResultsNewestFirst) {
  for (int i = 1; i <= 101; ++i) handle(std::to_string(i), "x");
  tv->with_state([](TvLinkState& s) {
    ASSERT_EQ(s.results.size(), 100u);
    EXPECT_EQ(s.results.front().event_id, "101");
    EXPECT_EQ(s.results.back().event_id, "2");
  });
}

TEST(TvLinkState, AFailedSaveGoesToLastError) {
  fakes::TempDir dir;
  const auto file = dir.path() / "not-a-folder";
  std::ofstream(file) << "x";
  platform::ManualClock clock(kBotWorldNow, 0);
  lib::App app(lib::AppOptions{.data_dir = file, .clock = &clock});
  app.manage(std::make_shared<store::StoreManager>(file));
  auto tv = std::make_shared<TvManager>();
  app.manage(tv);
  tv->handle_event(app, TvAlertEvent{"1", "x", false, false, kAt});
  tv->with_state([](TvLinkState& s) {
    ASSERT_EQ(s.results.size(), 1u);
    EXPECT_EQ(s.results[0].outcome, "tvBadMessage");
    EXPECT_TRUE(s.last_error.has_value());
  });
}

TEST(TvLinkState, SavedFormAndRestore) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  EXPECT_EQ(json::write_text(Stored{}), R"({"receive":false,"execute":false,"cursor":null,"results":[]})");

  Stored s;
  s.receive = true;
  s.cursor = "7";
  AlertResult r;
  r.event_id = "7";
  r.slippage_pct = std::numeric_limits<double>::quiet_NaN();
  s.results.push_back(r);
  s.opens = Opens{kBotWorldNow - kBotWorldNow % kDayMs, 3};
  s.notify_touched = true;
  ASSERT_TRUE(TvManager::persist_state(w.store(), s));
  const std::string text = w.meta("tvlink.state");
  EXPECT_NE(text.find(R"("slippagePct":null)"), std::string::npos);
  auto back = TvManager::restore_state(w.store());
  EXPECT_FALSE(back.unreadable);
  s.results[0].slippage_pct.reset();
  EXPECT_EQ(back.stored, s);

  // Lenient results, but a member twice makes the value unreadable.
  ASSERT_TRUE(store::meta::set(w.store(), "tvlink.state", R"({"receive":true,"results":[{"eventId":"1","x":2}]})"));
  EXPECT_TRUE(TvManager::restore_state(w.store()).stored.receive);
  const std::string twice = R"({"cursor":"1","cursor":"2","pending":[]})";
  ASSERT_TRUE(store::meta::set(w.store(), "tvlink.state", twice));
  auto tv = std::make_shared<TvManager>();
  w.app.manage(tv);
  tv->spawn_tasks(w.app);
  EXPECT_EQ(tv->snapshot(), Stored{});
  EXPECT_EQ(w.meta("tvlink.state.unreadable." + std::to_string(kBotWorldNow)), twice);
  // A pending entry without its stop is unreadable too.
  ASSERT_TRUE(store::meta::set(w.store(), "tvlink.state",
                               R"({"pending":[{"eventId":"1","planned":{},"tp":{"kind":"pct","value":1},"sentAt":1}]})"));
  EXPECT_TRUE(TvManager::restore_state(w.store()).unreadable);
}

TEST(TvLinkState, OpensCountOnlyToday) {
  TvManager tv;
  const std::uint64_t today = kBotWorldNow - kBotWorldNow % kDayMs;
  tv.apply_stored(Stored{.opens = Opens{today - kDayMs, 10}});
  EXPECT_EQ(tv.opens_today(kBotWorldNow), 0u);
  tv.count_open(today);  // 00:00 UTC
  EXPECT_EQ(tv.snapshot().opens, (Opens{today, 1}));
  tv.count_open(kBotWorldNow);
  EXPECT_EQ(tv.opens_today(kBotWorldNow), 2u);
}

TEST(TvRecordAlertResult, SlippageAndLatency) {
  fakes::TempDir dir;
  fakes::BotWorld w(dir.path());
  auto tv = std::make_shared<TvManager>();
  w.app.manage(tv);
  auto p = fakes::open_position("p", BotKind::TradingView, "BTCUSDT", false);
  p.qty = 2;
  struct Row {
    bot::Direction d;
    double entry;
    std::optional<double> alert;
    std::optional<double> slippage;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<Row> rows{
      {bot::Direction::Long, 101, 100, 1.0},      {bot::Direction::Short, 99, 100, 1.0},
      {bot::Direction::Short, 101, 100, -1.0},    {bot::Direction::Long, 101, std::nullopt, std::nullopt},
      {bot::Direction::Long, 101, 0, std::nullopt}, {bot::Direction::Long, 101, -3, std::nullopt},
      {bot::Direction::Long, 101, inf, std::nullopt}, {bot::Direction::Long, 101, nan, std::nullopt},
      {bot::Direction::Long, 0, 100, std::nullopt},
  };
  for (const auto& row : rows) {
    p.direction = row.d;
    p.entry = row.entry;
    AlertResult r;
    bot::engine::tv_trade::record_alert_result(w.app, r, kAt, row.alert, p, 3);
    ASSERT_EQ(r.slippage_pct.has_value(), row.slippage.has_value()) << row.entry;
    if (row.slippage) {
      EXPECT_NEAR(*r.slippage_pct, *row.slippage, 1e-9);
    }
    EXPECT_EQ(r.requested_qty, 3.0);
    EXPECT_EQ(r.filled_qty, 2.0);
    EXPECT_EQ(r.position_id, "p");
    EXPECT_EQ(r.latency_ms, std::nullopt);  // no relay clock yet
  }
  AlertResult r;
  tv->set_server_clock(kAt + 500, w.clock.mono_ms());
  w.clock.advance(250);
  bot::engine::tv_trade::record_alert_result(w.app, r, kAt, 100.0, p, 1);
  EXPECT_EQ(r.latency_ms, 750u);
  bot::engine::tv_trade::record_alert_result(w.app, r, kAt + 10'000, 100.0, p, 1);
  EXPECT_EQ(r.latency_ms, 0u);
  bot::engine::tv_trade::record_alert_result(w.app, r, std::nullopt, 100.0, p, 1);
  EXPECT_EQ(r.latency_ms, std::nullopt);
}

TEST(TvTradingViewPositions, OnlyTheTradingViewOnesInOrder) {
  std::vector<bot::engine::OpenPosition> book{
      fakes::open_position("a", BotKind::Futures, "BTCUSDT", false),
      fakes::open_position("b", BotKind::TradingView, "ETHUSDT", false),
      fakes::open_position("c", BotKind::Pine, "SOLUSDT", false),
      fakes::open_position("d", BotKind::TradingView, "XRPUSDT", false),
  };
  const auto tvp = bot::engine::tv_trade::tradingview_positions(book);
  ASSERT_EQ(tvp.size(), 2u);
  EXPECT_EQ(tvp[0]->signal_id, "b");
  EXPECT_EQ(tvp[1]->signal_id, "d");
  EXPECT_TRUE(bot::engine::tv_trade::tradingview_positions({}).empty());
}

}  // namespace
}  // namespace velmora::tvlink
