#include "bot/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fakes/bot_world.hpp"
#include "lib/dispatch.hpp"
#include "util/clock.hpp"

namespace velmora::bot {
namespace {

using fakes::BotWorld;
using fakes::open_position;
using fakes::paper_config;

std::string code(const Status& s) { return s ? "ok" : s.error(); }

std::vector<std::string> ring(const BotManager& b) {
  std::vector<std::string> out;
  for (const auto& s : b.recent_skips()) out.push_back(s.symbol + " " + s.reason + (s.detail ? " " + *s.detail : ""));
  return out;
}

// ---- bot_start -------------------------------------------------------------------------------

struct StartCase {
  std::string name;
  risk::RiskLoad risk;
  std::function<void(BotWorld&)> arrange;
  std::string expected;
};

TEST(BotStart, RefusalsInTheirOrder) {
  const auto tripped = [](BotWorld& w) { w.bots().set_tripped_day(utc_day_start(fakes::kBotWorldNow)); };
  const auto live_unarmed = [](BotWorld& w) {
    auto c = paper_config(BotKind::Futures);
    c.mode = TradeMode::Live;
    c.capital = 0;  // the arming check comes before the configuration rules
    w.bots().put_config(c);
  };
  const risk::RiskLoad unreadable{{}, std::string()};
  const std::vector<StartCase> cases{
      {"tripped today, even unconfigured", {}, tripped, "botDailyLossTripped"},
      {"tripped today on paper", {}, [&](BotWorld& w) { tripped(w); w.bots().put_config(paper_config(BotKind::Futures)); },
       "botDailyLossTripped"},
      {"no configuration", {}, [](BotWorld&) {}, "botNotConfigured"},
      {"live mode not armed, before the risk settings", unreadable, live_unarmed, "liveArmRequired"},
      {"risk settings unreadable", unreadable,
       [](BotWorld& w) { w.bots().put_config(paper_config(BotKind::Futures)); }, "riskConfigUnreadable"},
      {"configuration rule", {},
       [](BotWorld& w) {
         auto c = paper_config(BotKind::Futures);
         c.leverage = 0;
         w.bots().put_config(c);
       },
       "botLeverageMin"},
      {"capital above the cap of 20", {},
       [](BotWorld& w) {
         auto c = paper_config(BotKind::Futures);
         c.capital = 25;
         w.bots().put_config(c);
       },
       "botCapitalAboveCap|20"},
      {"cap below one in cents", {risk::RiskConfig{.balance = 27.75}, {}},
       [](BotWorld& w) {
         auto c = paper_config(BotKind::Futures);
         c.capital = 1;
         w.bots().put_config(c);
       },
       "botCapitalAboveCap|0.55"},
      {"accepted", {}, [](BotWorld& w) { w.bots().put_config(paper_config(BotKind::Futures)); }, "ok"},
  };
  for (const auto& c : cases) {
    fakes::TempDir dir;
    BotWorld w(dir.path(), c.risk);
    c.arrange(w);
    EXPECT_EQ(code(w.bots().start(w.app, BotKind::Futures)), c.expected) << c.name;
    EXPECT_EQ(w.bots().running(BotKind::Futures), c.expected == "ok") << c.name;
  }
}

TEST(BotStart, RunsStoresTheSetAndTheNextDayStartsAgain) {
  fakes::TempDir dir;
  BotWorld w(dir.path());
  w.bots().put_config(paper_config(BotKind::Futures));
  w.bots().trip_daily_stop(w.app);
  EXPECT_EQ(w.meta("tripped_day"), std::to_string(utc_day_start(fakes::kBotWorldNow)));
  EXPECT_EQ(code(w.bots().start(w.app, BotKind::Futures)), "botDailyLossTripped");
  w.clock.advance(86'400'000);
  EXPECT_EQ(code(w.bots().start(w.app, BotKind::Futures)), "ok");
  EXPECT_EQ(code(w.bots().start(w.app, BotKind::Futures)), "ok");
  EXPECT_EQ(w.meta("running_kinds"), "futures");
  EXPECT_TRUE(w.bots().engine_started());
}

// ---- bot_set_live ----------------------------------------------------------------------------

struct ArmCase {
  std::string name;
  std::function<void(BotWorld&)> arrange;
  BotKind kind = BotKind::Futures;
  std::string confirmation = "LIVE";
  std::optional<double> at_risk = 30.0;
  std::string expected;
  risk::RiskLoad risk = BotWorld::roomy();
};

// A futures bot of 3 × 10 USDT on Binance with a trade-only key: 30 USDT at risk.
void armable(BotWorld& w) {
  w.bots().put_config(paper_config(BotKind::Futures));
  w.add_key("binance", vault::KeyPermission::TradeOnly);
}

TEST(BotSetLive, ChecksInTheirOrderAndRefusalsChangeNothing) {
  fakes::ScopedEnv sandbox("VELMORA_VENUE_SANDBOX", nullptr);
  auto with = [](std::function<void(BotWorld&)> more) {
    return [more](BotWorld& w) {
      armable(w);
      more(w);
    };
  };
  auto on_exchange = [](std::string id) {
    return [id](BotWorld& w) { w.bots().put_config(paper_config(BotKind::Futures, id)); };
  };
  const std::vector<ArmCase> cases{
      {"never configured", [](BotWorld&) {}, BotKind::Futures, "LIVE", 30.0, "botSaveFirst"},
      {"spot never trades live", [](BotWorld& w) { w.bots().put_config(paper_config(BotKind::Spot)); }, BotKind::Spot,
       "LIVE", 30.0, "liveFuturesBinanceOnly"},
      {"venue outside the adapter", on_exchange("mexc"), BotKind::Futures, "LIVE", 30.0, "liveFuturesBinanceOnly"},
      {"adapter venue without the sandbox", on_exchange("okx"), BotKind::Futures, "LIVE", 30.0,
       "liveVenueNotDryRun|okx"},
      {"lower-case confirmation", armable, BotKind::Futures, "live", 30.0, "liveConfirmRequired|LIVE"},
      {"risk settings unreadable", armable, BotKind::Futures, "LIVE", 30.0, "riskConfigUnreadable",
       risk::RiskLoad{{}, std::string()}},
      {"pine without a stop", [](BotWorld& w) {
         auto c = paper_config(BotKind::Pine);
         c.pine->stop_pct.reset();
         c.pine->stop_input = "stop";
         w.bots().put_config(c);
       }, BotKind::Pine, "LIVE", 30.0, "pineLiveStopRequired"},
      {"paper position open",
       with([](BotWorld& w) { w.bots().push_position(open_position("s1", BotKind::Futures, "BTCUSDT", false)); }),
       BotKind::Futures, "LIVE", 30.0, "liveHasPaperPositions"},
      {"no key", [](BotWorld& w) { w.bots().put_config(paper_config(BotKind::Futures)); }, BotKind::Futures, "LIVE",
       30.0, "liveNeedsTradeKey"},
      {"key not verified trade-only", [](BotWorld& w) {
         w.bots().put_config(paper_config(BotKind::Futures));
         w.add_key("binance", vault::KeyPermission::WithdrawEnabled);
       }, BotKind::Futures, "LIVE", 30.0, "liveNeedsVerifiedKey"},
      {"vault locked", with([](BotWorld& w) { w.vault().lock(); }), BotKind::Futures, "LIVE", 30.0,
       "liveNeedsTradeKey"},
      {"no amount confirmed", armable, BotKind::Futures, "LIVE", std::nullopt, "liveTermsRequired"},
      {"amount 0.005 away", armable, BotKind::Futures, "LIVE", 30.005, "liveTermsChanged|30.00"},
      {"amount not finite", armable, BotKind::Futures, "LIVE", std::numeric_limits<double>::quiet_NaN(),
       "liveTermsChanged|30.00"},
      {"amount 0.005 below", armable, BotKind::Futures, "LIVE", 29.995, "liveTermsChanged|30.00"},
      {"amount 0.004 away", armable, BotKind::Futures, "LIVE", 30.004, "ok"},
      {"amount 0.004 below", armable, BotKind::Futures, "LIVE", 29.996, "ok"},
      {"confirmation between blanks", armable, BotKind::Futures, " LIVE ", 30.0, "ok"},
  };
  for (const auto& c : cases) {
    fakes::TempDir dir;
    BotWorld w(dir.path(), c.risk);
    c.arrange(w);
    EXPECT_EQ(code(commands::set_live(w.app, w.bots(), c.kind, true, c.confirmation, c.at_risk)), c.expected)
        << c.name;
    const auto cfg = w.bots().config(c.kind);
    const bool armed = c.expected == "ok";
    EXPECT_EQ(cfg && cfg->live, armed) << c.name;
    EXPECT_EQ(w.bots().live_terms(c.kind).has_value(), armed) << c.name;
    EXPECT_EQ(w.bots().pilot_left(c.kind), armed ? 3u : 0u) << c.name;
  }
}

TEST(BotSetLive, SandboxVenueAndTermsOfATradingViewBudget) {
  fakes::ScopedEnv sandbox("VELMORA_VENUE_SANDBOX", " 1 ");
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto c = paper_config(BotKind::TradingView, "okx");
  c.tv->budget_usdt = 100;
  c.tv->max_size_usdt = 500;
  w.bots().put_config(c);
  w.add_key("okx", vault::KeyPermission::TradeOnly);
  auto terms = commands::live_terms(w.bots(), *w.app.state<risk::RiskManager>(), BotKind::TradingView);
  ASSERT_TRUE(terms);
  EXPECT_EQ(json::Codec<LiveTerms>::write(*terms).dump(),
            R"({"venue":"okx","marginAtRiskUsdt":100.0,"maxNotionalUsdt":300.0,"maxPositionMarginUsdt":100.0,)"
            R"("leverage":3,"positions":3,"pilotCount":3,"pilotNotionalUsdt":50.0})");
  EXPECT_EQ(code(commands::set_live(w.app, w.bots(), BotKind::TradingView, true, "LIVE", 100.0)), "ok");
  EXPECT_EQ(w.bots().config(BotKind::TradingView)->mode, TradeMode::Live);
}

TEST(BotSetLive, PilotCountsAcrossDisarmAndRearm) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  armable(w);
  auto& b = w.bots();
  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 3u);
  EXPECT_EQ(w.meta("pilot_left.futures"), "3");

  // Two pilot trades, one of them still open.
  b.consume_pilot(BotKind::Futures);
  b.consume_pilot(BotKind::Futures);
  b.persist_pilot_left(w.app, BotKind::Futures);
  b.push_position(open_position("s1", BotKind::Futures, "BTCUSDT", true));

  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, false, "", std::nullopt)), "ok");
  auto cfg = b.config(BotKind::Futures);
  EXPECT_FALSE(cfg->live);
  EXPECT_EQ(cfg->mode, TradeMode::Live);
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 0u);
  EXPECT_FALSE(b.live_terms(BotKind::Futures));
  EXPECT_EQ(w.meta("pilot_left.futures"), "1");  // disarming changes the count in memory only
  EXPECT_EQ(code(b.start(w.app, BotKind::Futures)), "liveArmRequired");

  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 1u);

  // Once the live position is gone, disarming returns to paper and arming starts a full pilot.
  b.remove_position("s1", BotKind::Futures);
  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, false, "", std::nullopt)), "ok");
  EXPECT_EQ(b.config(BotKind::Futures)->mode, TradeMode::Paper);
  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 3u);
}

// ---- bot_configure ---------------------------------------------------------------------------

BotConfig tradingview(std::optional<std::string> passphrase) {
  auto c = paper_config(BotKind::TradingView);
  c.tv->passphrase = std::move(passphrase);
  return c;
}

TEST(BotConfigure, PassphraseTransitions) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto& b = w.bots();
  auto saved_tv = [&] { return b.config(BotKind::TradingView)->tv; };

  ASSERT_EQ(code(commands::configure(w.app, b, tradingview("  open sesame "), false)), "ok");
  const auto first = saved_tv()->passphrase_hash;
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(saved_tv()->verify_passphrase("open sesame"), PassphraseCheck::Ok);
  EXPECT_EQ(w.meta("bot_config.tradingview").find("open sesame"), std::string::npos);

  // No passphrase keeps the stored hash; hash members sent by the front end are never taken.
  auto keep = tradingview(std::nullopt);
  keep.tv->passphrase_hash = "forged";
  keep.tv->passphrase_sha256 = "forged";
  ASSERT_EQ(code(commands::configure(w.app, b, keep, false)), "ok");
  EXPECT_EQ(saved_tv()->passphrase_hash, first);
  EXPECT_FALSE(saved_tv()->passphrase_sha256);

  EXPECT_EQ(code(commands::configure(w.app, b, tradingview(" " + std::string(64, 'p') + " "), false)),
            "tvPassphraseTooLong|64");
  EXPECT_EQ(saved_tv()->passphrase_hash, first);

  ASSERT_EQ(code(commands::configure(w.app, b, tradingview("   "), false)), "ok");
  EXPECT_FALSE(saved_tv()->passphrase_hash);
  EXPECT_FALSE(saved_tv()->passphrase_sha256);
  EXPECT_FALSE(saved_tv()->passphrase_salt);
}

TEST(BotConfigure, DerivedCapitalAndSymbolCleanUp) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto& b = w.bots();
  auto tv = tradingview(std::nullopt);
  tv.tv->budget_usdt = 100;
  tv.sizing = SizingMode::Risk;
  tv.capital = 99;
  tv.symbols = {" btcusdt", "BTCUSDT", "ethusdt", "BTCUSDT", "  "};
  ASSERT_EQ(code(commands::configure(w.app, b, tv, false)), "ok");
  auto saved = b.config(BotKind::TradingView);
  EXPECT_EQ(saved->capital, 33.33);
  EXPECT_EQ(saved->sizing, SizingMode::Fixed);
  EXPECT_EQ(saved->symbols, (std::vector<std::string>{"BTCUSDT", "ETHUSDT", "BTCUSDT"}));
  tv.tv->budget_usdt = 10;
  ASSERT_EQ(code(commands::configure(w.app, b, tv, false)), "ok");
  EXPECT_EQ(b.config(BotKind::TradingView)->capital, 3.33);

  auto pine = paper_config(BotKind::Pine);
  pine.pine->script = "//@version=5\nstrategy('x')";
  pine.pine->symbols = {" btcusdt", "BTCUSDT", "ethusdt", "BTCUSDT"};
  pine.pine->triggers = {{"buy1", PineAction::Buy}, {"skip", PineAction::Ignore}, {"   ", PineAction::Sell}};
  pine.pine->stop_input = "  ";
  pine.pine->budget_usdt = 100;
  ASSERT_EQ(code(commands::configure(w.app, b, pine, false)), "ok");
  const auto p = b.config(BotKind::Pine);
  EXPECT_EQ(p->pine->symbols, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
  EXPECT_EQ(p->symbols, p->pine->symbols);
  EXPECT_EQ(p->pine->triggers.size(), 1u);
  EXPECT_FALSE(p->pine->stop_input);
  EXPECT_EQ(p->pine->script_hash.size(), 64u);
  EXPECT_EQ(p->capital, 33.33);
  // The tradingview section goes from every other kind.
  auto futures = paper_config(BotKind::Futures);
  futures.tv = TvSettings{};
  ASSERT_EQ(code(commands::configure(w.app, b, futures, false)), "ok");
  EXPECT_FALSE(b.config(BotKind::Futures)->tv);
}

TEST(BotConfigure, RefusalsSaveNothing) {
  fakes::TempDir dir;
  BotWorld w(dir.path());  // cautious, balance 1000: cap 20
  auto& b = w.bots();
  auto with = [](std::function<void(BotConfig&)> f, BotKind kind = BotKind::Futures) {
    auto c = paper_config(kind);
    f(c);
    return c;
  };
  const std::vector<std::pair<BotConfig, std::string>> cases{
      {with([](BotConfig& c) { c.tv.reset(); }, BotKind::TradingView), "tvSettingsMissing"},
      {with([](BotConfig& c) { c.pine.reset(); }, BotKind::Pine), "pineSettingsMissing"},
      {with([](BotConfig& c) { c.max_positions = 0; }, BotKind::TradingView), "botMaxPositionsMin"},
      {with([](BotConfig& c) { c.max_positions = 21; }), "botMaxPositionsRange|1–20"},
      {with([](BotConfig& c) { c.capital = 25; }), "botCapitalAboveCap|20"},
      {with([](BotConfig& c) { c.exchange_id = "nowhere"; }), "exchangeUnknown|nowhere"},
      {with([](BotConfig& c) { c.exchange_id = "coindcx"; }), "exchangeNoFutures|coindcx"},
  };
  for (const auto& [config, expected] : cases) {
    EXPECT_EQ(code(commands::configure(w.app, b, config, false)), expected);
    EXPECT_FALSE(b.config(config.kind)) << expected;
  }
  EXPECT_EQ(code(commands::configure(w.app, b, with([](BotConfig& c) { c.max_positions = 20; c.capital = 20; }), false)),
            "ok");
  EXPECT_EQ(code(commands::configure(w.app, b, paper_config(BotKind::Spot, "coindcx"), false)), "ok");
}

TEST(BotConfigure, ArmedBotsKeepOrLoseTheirArming) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto& b = w.bots();
  armable(w);
  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  ASSERT_EQ(code(b.start(w.app, BotKind::Futures)), "ok");
  EXPECT_EQ(w.meta("running_kinds"), "");  // an armed kind is never resumed

  auto next = *b.config(BotKind::Futures);
  next.symbols = {"ETHUSDT"};
  next.live = false;
  next.mode = TradeMode::Paper;  // ignored
  ASSERT_EQ(code(commands::configure(w.app, b, next, false)), "ok");
  EXPECT_TRUE(b.config(BotKind::Futures)->live);
  EXPECT_TRUE(b.running(BotKind::Futures));

  next.exchange_id = "bybit";
  EXPECT_EQ(code(commands::configure(w.app, b, next, false)), "liveExchangeLocked|binance");
  b.push_position(open_position("s1", BotKind::Futures, "BTCUSDT", true));
  EXPECT_EQ(code(commands::configure(w.app, b, next, false)), "botHasLivePositions|binance");

  next.exchange_id = "binance";
  next.leverage = 5;
  ASSERT_EQ(code(commands::configure(w.app, b, next, false)), "ok");
  const auto after = b.config(BotKind::Futures);
  EXPECT_FALSE(after->live);
  EXPECT_EQ(after->mode, TradeMode::Live);
  EXPECT_FALSE(b.running(BotKind::Futures));
  EXPECT_FALSE(b.live_terms(BotKind::Futures));
  EXPECT_EQ(ring(b).back(), "— liveDisarmedStopped futures");
}

TEST(BotConfigure, NewBotIsPaperWhateverItSends) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto c = paper_config(BotKind::Futures);
  c.mode = TradeMode::Live;
  c.live = true;
  ASSERT_EQ(code(commands::configure(w.app, w.bots(), c, false)), "ok");
  EXPECT_EQ(w.bots().config(BotKind::Futures)->mode, TradeMode::Paper);
  EXPECT_FALSE(w.bots().config(BotKind::Futures)->live);
  // A kind that already holds a live position comes in live mode.
  w.bots().push_position(open_position("s1", BotKind::Spot, "BTCUSDT", true));
  ASSERT_EQ(code(commands::configure(w.app, w.bots(), paper_config(BotKind::Spot), false)), "ok");
  EXPECT_EQ(w.bots().config(BotKind::Spot)->mode, TradeMode::Live);
}

TEST(BotConfigure, PineTermsCompareOnlyWhatMattersLive) {
  auto a = paper_config(BotKind::Pine);
  auto b = a;
  b.pine->name = "Other";
  b.pine->max_opens_per_day = 3;
  b.pine->warmup_bars = 500;
  EXPECT_FALSE(commands::pine_terms_changed(a, b));
  b.pine->budget_usdt = 200;
  EXPECT_TRUE(commands::pine_terms_changed(a, b));
  b = a;
  b.pine->stop_pct = std::numeric_limits<double>::quiet_NaN();
  a.pine->stop_pct = b.pine->stop_pct;
  EXPECT_TRUE(commands::pine_terms_changed(a, b));
  EXPECT_FALSE(commands::pine_terms_changed(paper_config(BotKind::Futures), paper_config(BotKind::Futures)));
}

// ---- terms, stop-all, status -----------------------------------------------------------------

TEST(LiveTermsCheck, ExactComparison) {
  LiveTerms now{.venue = "binance", .margin_at_risk_usdt = 300, .max_notional_usdt = 300,
                .max_position_margin_usdt = 100, .leverage = 3, .positions = 3};
  EXPECT_EQ(code(commands::terms_unchanged(std::nullopt, now)), "liveArmRequired");
  EXPECT_EQ(code(commands::terms_unchanged(now, now)), "ok");
  auto other = now;
  other.venue = "okx";
  EXPECT_EQ(code(commands::terms_unchanged(other, now)), "liveTermsChanged|300.00");
  other = now;
  other.margin_at_risk_usdt = 300.001;
  EXPECT_EQ(code(commands::terms_unchanged(other, now)), "liveTermsChanged|300.00");
}

TEST(LiveTermsCheck, LivePositionIdsInBookOrder) {
  const std::vector<engine::OpenPosition> book{open_position("a", BotKind::Futures, "BTCUSDT", true),
                                               open_position("b", BotKind::Futures, "ETHUSDT", false),
                                               open_position("c", BotKind::Spot, "SOLUSDT", true),
                                               open_position("d", BotKind::Futures, "XRPUSDT", true)};
  EXPECT_EQ(commands::live_position_ids(book, BotKind::Futures), (std::vector<std::string>{"a", "d"}));
}

TEST(StopAll, StopsAndDisarmsOnlyLiveKinds) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto& b = w.bots();
  EXPECT_EQ(commands::live_stop_all(w.app), (commands::StopAllReport{0, 0}));

  armable(w);
  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  b.push_position(open_position("s1", BotKind::Futures, "BTCUSDT", true));
  auto tv = paper_config(BotKind::TradingView);
  tv.mode = TradeMode::Live;  // disarmed while live positions remained
  b.put_config(tv);
  b.put_config(paper_config(BotKind::Pump));
  ASSERT_EQ(code(b.start(w.app, BotKind::Pump)), "ok");

  EXPECT_EQ(commands::live_stop_all(w.app), (commands::StopAllReport{0, 0}));  // armed but not running
  EXPECT_FALSE(b.config(BotKind::Futures)->live);

  ASSERT_EQ(code(commands::set_live(w.app, b, BotKind::Futures, true, "LIVE", 30.0)), "ok");
  ASSERT_EQ(code(b.start(w.app, BotKind::Futures)), "ok");
  EXPECT_EQ(commands::live_stop_all(w.app), (commands::StopAllReport{1, 0}));
  EXPECT_FALSE(b.running(BotKind::Futures));
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 0u);
  EXPECT_TRUE(b.running(BotKind::Pump));
  EXPECT_EQ(b.positions().size(), 1u);
}

struct Commands : ::testing::Test {
  Commands() : w(dir.path()), table(w.app) {
    commands::register_commands(table);
    table.ready();
  }
  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  fakes::TempDir dir;
  BotWorld w;
  lib::Dispatcher table;
};

TEST_F(Commands, EmptyStatusHasEveryMemberInOrder) {
  fakes::ScopedEnv sandbox("VELMORA_VENUE_SANDBOX", nullptr);
  auto r = call("bot_status");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "liveTradingEnabled", "binanceIsProduction", "futures", "spot", "pump", "tradingview",
                      "futuresRunning", "spotRunning", "pumpRunning", "tradingviewRunning", "tradingviewPilotLeft",
                      "pine", "pineRunning", "pinePilotLeft", "openPositions", "recentSkips", "killSwitchTripped",
                      "btcRegime", "pilotLeft", "liveVenues", "venueSandbox", "marks", "atStop", "liveUnreadable",
                      "tradingBlocked", "vaultResetLiveAt", "engineTicks"}));
  EXPECT_EQ((*r)["futures"], nullptr);
  EXPECT_EQ((*r)["openPositions"], json::Value::array());
  EXPECT_EQ((*r)["marks"], json::Value::array());
  EXPECT_EQ((*r)["btcRegime"], "unknown");
  EXPECT_EQ((*r)["liveVenues"], json::Value::array({"binance"}));
  EXPECT_EQ((*r)["tradingBlocked"], nullptr);
}

TEST_F(Commands, StatusTakesTheVetoNoticesOnce) {
  auto& signals = *w.app.state<signal::SignalManager>();
  signals.push_notice({.id = "s1", .symbol = "BTCUSDT", .detail = "", .kind = signal::VetoNoticeKind::Superseded});
  signals.push_notice({.id = "s2", .symbol = "ETHUSDT", .detail = "late", .kind = signal::VetoNoticeKind::Regime});
  ASSERT_TRUE(call("bot_status"));
  auto r = call("bot_status");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["recentSkips"].size(), 2u);
  EXPECT_EQ(ring(w.bots()), (std::vector<std::string>{"BTCUSDT superseded", "ETHUSDT vetoedByRegime late"}));
  EXPECT_FALSE((*r)["recentSkips"][1].contains("detail"));
}

TEST_F(Commands, RoundTripThroughTheTable) {
  auto cfg = json::Codec<BotConfig>::write(paper_config(BotKind::Futures));
  ASSERT_TRUE(call("bot_configure", {{"config", cfg}}));
  auto started = call("bot_start", {{"kind", "futures"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["futuresRunning"], true);
  EXPECT_EQ(call("bot_start", {{"kind", "spot"}}).error(), "botNotConfigured");
  EXPECT_EQ((*call("bot_stop", {{"kind", "futures"}}))["futuresRunning"], false);
  EXPECT_EQ(call("bot_live_terms", {{"kind", "spot"}}).error(), "botSaveFirst");
  EXPECT_EQ(call("bot_set_live", {{"kind", "spot"}, {"enabled", true}, {"confirmation", "LIVE"}}).error(),
            "botSaveFirst");
  EXPECT_TRUE(call("bot_end_pilot", {{"kind", "spot"}}));
  EXPECT_EQ(w.meta("pilot_left.spot"), "0");
  auto d = call("bot_default_config", {{"kind", "futures"}, {"exchangeId", "binance"}});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["capital"], 20.0);
  EXPECT_EQ((*d)["riskPerTradePct"], 2.6);
  EXPECT_EQ(call("pine_save_config", {{"config", cfg}}).error(), "pineBotKind");
  auto stop_all = call("live_stop_all");
  ASSERT_TRUE(stop_all);
  EXPECT_EQ(stop_all->dump(), R"({"signalStopped":0,"strategyStopped":0})");
}

TEST(ManualPositions, SameSymbolOfOneKindIsRefused) {
  fakes::TempDir dir;
  BotWorld w(dir.path());
  EXPECT_TRUE(commands::add_manual_position(w.app, open_position("m1", BotKind::Futures, "ethusdt", false)));
  EXPECT_FALSE(commands::add_manual_position(w.app, open_position("m2", BotKind::Futures, "ETHUSDT", false)));
  EXPECT_TRUE(commands::add_manual_position(w.app, open_position("m2", BotKind::Spot, "ETHUSDT", false)));
  auto rows = store::positions::load_all(w.store());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_TRUE(w.bots().opened_within_minute("m1", BotKind::Futures, fakes::kBotWorldNow));
}

}  // namespace
}  // namespace velmora::bot
