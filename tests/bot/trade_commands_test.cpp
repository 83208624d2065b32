/*
 * Exercises manual trading from the request record up to the dispatched commands. The first tests
 * call parsing, preview arithmetic, refusal checks and id building as plain functions, with no bot
 * running. The fixture tests then send the same kinds of request through a dispatcher and read the
 * effects back from the bot manager, the skip ring and the trade store, which the commands share.
 * Previews leave the book as it was, while opening and closing change it, so the order of calls
 * inside a fixture test matters.
 */
#include "bot/trade_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include <future>

#include "bot/engine/close.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/engine_world.hpp"
#include "fakes/exit_world.hpp"
#include "lib/dispatch.hpp"
#include "store/trades.hpp"
#include "fakes/error_of.hpp"
#include "json/text.hpp"

namespace velmora::bot {
namespace {

using fakes::error_of;
using fakes::paper_config;

Result<TradeRequest> read(std::string_view text) { return json::read_text<TradeRequest>(text); }

// Both overloads flatten a result to text so that one table column can hold either outcome. A
// refusal gives its bare error code, and a success that carries a value gives "ok:" plus that
// value, so "ok:BTCUSDT" also pins the normalised symbol.
std::string code(const Status& s) { return s ? "ok" : s.error(); }
std::string code(const Result<std::string>& r) { return r ? "ok:" + *r : r.error(); }

// ---- the request record ------------------------------------------------------------------------

TEST(TradeRequestRecord, ObjectFormDefaultsAndUnknownMembers) {
  // A missing mode becomes Paper and an unknown member is dropped, but the blanks around the
  // symbol survive parsing. Trimming and upper-casing belong to validate_trade, so code that reads
  // the record directly must not expect a clean symbol.
  auto r = read(R"({"kind":"futures","symbol":" btcusdt ","direction":"long","takeProfit":70000,
                    "stopLoss":60000,"note":"ignored"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, TradeMode::Paper);
  EXPECT_EQ(r->notional_usdt, std::nullopt);
  EXPECT_EQ(r->symbol, " btcusdt ");
  // Leaving mode out is allowed, yet an explicit null is refused, so null does not mean "use the
  // default" for this member.
  EXPECT_FALSE(read(R"({"kind":"futures","symbol":"X","direction":"long","takeProfit":1,"stopLoss":1,"mode":null})"));
  auto a = read(R"({"kind":"spot","symbol":"X","direction":"long","notionalUsdt":250,"takeProfit":1,"stopLoss":1})");
  auto b = read(R"({"kind":"spot","symbol":"X","direction":"long","notionalUsdt":250.0,"takeProfit":1,"stopLoss":1})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // A repeated member fails the whole read instead of letting the first or last value win, so a
  // request cannot carry two symbols.
  EXPECT_FALSE(read(R"({"kind":"spot","symbol":"X","symbol":"Y","direction":"long","takeProfit":1,"stopLoss":1})"));
}

TEST(TradeRequestRecord, ArrayForm) {
  // In the array form position decides meaning, so the size must hold its place as null when
  // absent. Six to nine elements are accepted here. The five-element array below drops the null
  // and is refused, and a tenth element is refused too.
  auto six = read(R"(["futures","BTCUSDT","long",null,70000,60000])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->take_profit, 70000);
  EXPECT_EQ(six->stop_loss, 60000);
  EXPECT_EQ(six->mode, TradeMode::Paper);
  EXPECT_FALSE(read(R"(["futures","BTCUSDT","long",70000,60000])"));
  EXPECT_TRUE(read(R"(["futures","BTCUSDT","long",null,70000,60000,"live","LIVE",12.5])"));
  EXPECT_FALSE(read(R"(["futures","BTCUSDT","long",null,70000,60000,"live","LIVE",12.5,1])"));
}

// ---- previews ---------------------------------------------------------------------------------

engine::OpenPosition futures_at(double entry, Direction d) {
  // The figures agree with each other: 100 of margin at 10x is 1000 of notional. The stop lies 2 %
  // and the target 10 % from the entry, mirrored for a short. Tests that change one field must
  // adjust the related ones themselves.
  engine::OpenPosition p;
  p.signal_id = "s";
  p.bot_kind = BotKind::Futures;
  p.symbol = "BTCUSDT";
  p.direction = d;
  p.entry = entry;
  p.signal_entry = entry;
  p.tp = d == Direction::Long ? entry * 1.1 : entry * 0.9;
  p.sl = d == Direction::Long ? entry * 0.98 : entry * 1.02;
  p.leverage = 10;
  p.capital = 100;
  p.notional_usdt = 1000;
  p.effective_leverage = 10;
  return p;
}

TEST(TradePreviewFigures, LiquidationAndWholeLeverage) {
  // The expected prices follow from entry 100 at 10x: 100 × (1 − 1/10) / 0.975 = 92.3077 for the
  // long, and 100 × (1 + 1/10) / 1.025 = 107.3171 for the short.
  auto lp = commands::preview_trade(futures_at(100, Direction::Long), 100);
  EXPECT_EQ(lp.leverage, 10);
  ASSERT_TRUE(lp.liquidation_price);
  EXPECT_NEAR(*lp.liquidation_price, 92.3077, 1e-4);
  auto sp = commands::preview_trade(futures_at(100, Direction::Short), 100);
  ASSERT_TRUE(sp.liquidation_price);
  EXPECT_NEAR(*sp.liquidation_price, 107.3171, 1e-4);

  // The shown leverage is the notional over the capital passed through to a whole number and
  // capped by the position's own leverage. With 1000 / 400 = 2.5 it is 3, and with 1000 / 100 = 10
  // it is held at 5. A capital of 0 cannot be divided by, so the position's leverage of 5 is used.
  auto p = futures_at(100, Direction::Long);
  p.leverage = 5;
  p.capital = 400;
  EXPECT_EQ(commands::preview_trade(p, 100).leverage, 3);
  p.capital = 100;
  EXPECT_EQ(commands::preview_trade(p, 100).leverage, 5);
  p.capital = 0;
  EXPECT_EQ(commands::preview_trade(p, 100).leverage, 5);
}

TEST(TradePreviewFigures, MoneyAtStopAndTarget) {
  auto p = futures_at(100, Direction::Long);  // 10x, 100 margin: stop −2 %, target +10 %
  // The second argument is the capital that risk is measured against, not the margin. The stop
  // costs 10 × 2 % of the margin plus 1 % in fees, so 21 USDT, which is 10.5 % of 200.
  auto v = commands::preview_trade(p, 200);
  EXPECT_NEAR(v.loss_at_stop_usdt, (10 * -2.0 - 1.0) * 100 / 100, 1e-9);
  EXPECT_NEAR(v.risk_pct_of_capital, 21.0 / 200 * 100, 1e-9);
  EXPECT_NEAR(v.gain_at_target_usdt, (10 * 10.0 - 1.0), 1e-9);
  // The ratio compares bare price distances, 10 % to 2 %, and leaves fees out. Using the money
  // figures instead would give 99 / 21, about 4.71.
  EXPECT_NEAR(v.reward_risk, 5.0, 1e-9);
  EXPECT_NEAR(v.fees_usdt, 1.0, 1e-12);
  // Zero capital and a stop equal to the entry would each put a zero under a division. Both
  // figures fall back to 0, so no infinity or NaN reaches the reply.
  EXPECT_EQ(commands::preview_trade(p, 0).risk_pct_of_capital, 0);
  p.sl = p.entry;
  EXPECT_EQ(commands::preview_trade(p, 100).reward_risk, 0);
}

TEST(TradePreviewFigures, SpotHasNoLeverageNorLiquidation) {
  auto p = futures_at(100, Direction::Long);
  p.bot_kind = BotKind::Spot;
  // Setting leverage to 1 and notional to the margin of 100 keeps the spot position consistent.
  // The expected fee is then 100 × 0.002 = 0.2 USDT.
  p.leverage = 1;
  p.effective_leverage = 0;
  p.notional_usdt = 100;
  auto v = commands::preview_trade(p, 100);
  EXPECT_EQ(v.leverage, 1);
  EXPECT_EQ(v.liquidation_price, std::nullopt);
  EXPECT_NEAR(v.fees_usdt, 100 * 1 * 0.002, 1e-12);
  // An absent liquidation price is written as an explicit null, so the key stays in the output.
  // The first and last keys pin the member order as well, which means that reordering the written
  // fields breaks this test.
  const auto out = json::Codec<TradePreview>::write(v);
  EXPECT_TRUE(out.at("liquidationPrice").is_null());
  EXPECT_EQ(out.begin().key(), "botKind");
  EXPECT_EQ((--out.end()).key(), "feesUsdt");
}

TEST(SignalPreviewFigures, RewardRiskAtFill) {
  auto p = futures_at(100, Direction::Long);
  p.sl = 98;
  p.tp = 101;
  // The value 104 acts as the published target: (104 − 100) / (100 − 98) = 2. The ratio at the
  // fill uses the position's own target, (101 − 100) / 2 = 0.5, and exactly 0.5 does not count as
  // low, whereas 0.45 below does.
  auto v = commands::preview_take(p, 104);
  EXPECT_DOUBLE_EQ(v.rr_at_fill, 0.5);
  EXPECT_FALSE(v.rr_low);
  EXPECT_DOUBLE_EQ(v.rr_published, 2.0);
  p.tp = 100.9;
  v = commands::preview_take(p, 104);
  EXPECT_NEAR(v.rr_at_fill, 0.45, 1e-9);
  EXPECT_TRUE(v.rr_low);
  // With no distance to the stop the ratio is reported as 0 and flagged as low, so a degenerate
  // stop does not look like an unlimited reward.
  p.sl = p.entry;
  v = commands::preview_take(p, 104);
  EXPECT_EQ(v.rr_at_fill, 0);
  EXPECT_TRUE(v.rr_low);
}

// ---- trade checks -----------------------------------------------------------------------------

TradeRequest request(BotKind kind, std::string symbol = "BTCUSDT") {
  // Direction, mode and size are left at the record's defaults, and the levels suit a long near
  // 100. A case that needs a short, a live trade or a size has to set it itself.
  TradeRequest r;
  r.kind = kind;
  r.symbol = std::move(symbol);
  r.take_profit = 110;
  r.stop_loss = 95;
  return r;
}

TEST(ValidateTrade, RefusalsInTheirOrder) {
  auto paper = paper_config(BotKind::Futures);
  auto armed = paper;
  armed.live = true;
  armed.mode = TradeMode::Live;
  auto live_unarmed = paper;
  live_unarmed.mode = TradeMode::Live;
  auto invalid = paper;
  invalid.capital = -1;
  auto spot = paper_config(BotKind::Spot);

  auto live_req = request(BotKind::Futures);
  live_req.mode = TradeMode::Live;
  auto confirmed = live_req;
  confirmed.confirmation = "  LIVE ";
  auto lower = live_req;
  lower.confirmation = "live";
  // Takes the request by value, so each table row gets its own altered copy and the shared bases
  // such as live_req stay unchanged for later rows.
  auto with = [](TradeRequest r, auto f) {
    f(r);
    return r;
  };

  struct Case {
    const char* name;
    std::optional<BotConfig> config;
    bool tripped;
    TradeRequest req;
    bool held;
    std::string expected;
  };
  // Several rows break more than one rule on purpose, and the code they expect fixes which check
  // comes first. The first row is also tripped, unconfirmed and held, yet the missing
  // configuration is reported. The second shows that a paper request on an armed bot is refused
  // before the daily loss is considered. The confirmation word is trimmed but compared with case,
  // so "  LIVE " passes and "live" does not.
  const std::vector<Case> cases{
      {"no configuration, live and unconfirmed", std::nullopt, true, live_req, true, "botNotConfigured"},
      {"paper on an armed bot, tripped", armed, true, request(BotKind::Futures), false, "manualTakePaperOnly"},
      {"live on spot", spot, false, with(live_req, [](auto& r) { r.kind = BotKind::Spot; }), false,
       "liveFuturesBinanceOnly"},
      {"live on a paper bot", paper, false, live_req, false, "tradeBotIsPaper"},
      {"live, not armed", live_unarmed, false, live_req, false, "liveArmRequired"},
      {"live, lower-case word", armed, false, lower, false, "liveConfirmRequired|LIVE"},
      {"live, word with spaces", armed, false, confirmed, false, "ok:BTCUSDT"},
      {"tripped", paper, true, request(BotKind::Futures), false, "botDailyLossTripped"},
      {"invalid configuration", invalid, false, request(BotKind::Futures), false, "botCapitalInvalid"},
      {"spot short", spot, false, with(request(BotKind::Spot), [](auto& r) { r.direction = Direction::Short; }),
       false, "spotLongOnly"},
      {"pump", paper_config(BotKind::Pump), false, request(BotKind::Pump), false, "tradeBotKind"},
      {"trimmed symbol", paper, false, request(BotKind::Futures, " btcusdt "), false, "ok:BTCUSDT"},
      {"USDT alone", paper, false, request(BotKind::Futures, "USDT"), false, "tradeSymbolInvalid"},
      {"hyphen", paper, false, request(BotKind::Futures, "BTC-USDT"), false, "tradeSymbolInvalid"},
      {"no USDT ending", paper, false, request(BotKind::Futures, "BTCUSD"), false, "tradeSymbolInvalid"},
      {"zero stop", paper, false, with(request(BotKind::Futures), [](auto& r) { r.stop_loss = 0; }), false,
       "tradeLevelsInvalid"},
      {"NaN target", paper, false, with(request(BotKind::Futures), [](auto& r) { r.take_profit = NAN; }), false,
       "tradeLevelsInvalid"},
      {"size 4.5", paper, false, with(request(BotKind::Futures), [](auto& r) { r.notional_usdt = 4.5; }), false,
       "belowExchangeMinimum|4.50"},
      {"size 0", paper, false, with(request(BotKind::Futures), [](auto& r) { r.notional_usdt = 0; }), false,
       "tradeSizeInvalid"},
      {"size −10", paper, false, with(request(BotKind::Futures), [](auto& r) { r.notional_usdt = -10; }), false,
       "tradeSizeInvalid"},
      {"held", paper, false, request(BotKind::Futures), true, "marketHeld"},
      {"passes", paper, false, request(BotKind::Futures), false, "ok:BTCUSDT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code(commands::validate_trade(c.config, c.tripped, c.req, c.held)), c.expected) << c.name;
}

TEST(CheckActionBot, RefusalsInTheirOrder) {
  auto tv = paper_config(BotKind::TradingView);
  tv.tv = TvSettings{};
  // Unlike validate_trade, which accepts a request without a size, this check demands one, so both
  // base requests set 20 and the no_size copy is refused.
  auto pine_req = request(BotKind::Pine);
  pine_req.notional_usdt = 20;
  auto tv_req = request(BotKind::TradingView);
  tv_req.notional_usdt = 20;
  auto no_size = tv_req;
  no_size.notional_usdt.reset();
  auto small = tv_req;
  small.notional_usdt = 4;
  // With no configuration to look at, the error depends on the requested kind. Once one exists, a
  // request of another kind gets tradeBotKind. An occupied market is reported as tvAlreadyOpen
  // here, not as marketHeld.
  EXPECT_EQ(code(commands::check_action_bot(std::nullopt, false, pine_req, false)), "pineBotRequired");
  EXPECT_EQ(code(commands::check_action_bot(std::nullopt, false, tv_req, false)), "tvBotRequired");
  EXPECT_EQ(code(commands::check_action_bot(tv, true, tv_req, false)), "botDailyLossTripped");
  EXPECT_EQ(code(commands::check_action_bot(tv, false, pine_req, false)), "tradeBotKind");
  EXPECT_EQ(code(commands::check_action_bot(tv, false, no_size, false)), "tradeSizeInvalid");
  EXPECT_EQ(code(commands::check_action_bot(tv, false, small, false)), "belowExchangeMinimum|4.00");
  EXPECT_EQ(code(commands::check_action_bot(tv, false, tv_req, true)), "tvAlreadyOpen");
  EXPECT_EQ(code(commands::check_action_bot(tv, false, tv_req, false)), "ok:BTCUSDT");
}

TEST(CheckLevelsVsFees, SidesAndFeeDistances) {
  using commands::check_levels_vs_fees;
  // The arguments after the direction are price, target, stop and fee fraction. A stop at 999.5 is
  // 0.05 % away and one at 999 exactly 0.10 %, and both are refused against a fee of 0.001, so the
  // distance must exceed the fee. At 998 it is 0.20 % and passes.
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Long, 1000, 1100, 999.5, 0.001)), "tradeStopInsideFees|0.10%");
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Long, 1000, 1100, 999, 0.001)), "tradeStopInsideFees|0.10%");
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Long, 1000, 1100, 998, 0.001)), "ok");
  // A level equal to the price counts as being on the wrong side, for the target here and for the
  // stop in the next call. The fee distance is not what gets reported then.
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Long, 100, 100, 90, 0.001)), "tradeTargetWrongSide");
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Long, 100, 110, 100, 0.001)), "tradeStopWrongSide");
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Short, 100, 110, 105, 0.001)), "tradeTargetWrongSide");
  EXPECT_EQ(code(check_levels_vs_fees(Direction::Short, 100, 99.9, 105, 0.002)), "tradeTargetInsideFees|0.20%");
}

TEST(AlertLiveGate, TermsComparedExactly) {
  // The configuration is changed step by step, from paper to live but unarmed to armed, and the
  // later calls build on that state. Moving a call up or down changes which refusal it meets.
  auto c = paper_config(BotKind::TradingView);
  LiveTerms terms{.venue = "binance", .margin_at_risk_usdt = 12.5, .leverage = 3, .positions = 2};
  EXPECT_EQ(code(commands::alert_live_gate(c, true, terms, terms)), "tradeBotIsPaper");
  c.mode = TradeMode::Live;
  EXPECT_EQ(code(commands::alert_live_gate(c, true, terms, terms)), "liveArmRequired");
  c.live = true;
  EXPECT_EQ(code(commands::alert_live_gate(c, false, terms, terms)), "liveFuturesBinanceOnly");
  // Missing stored terms give the same code as an unarmed bot, since there is nothing agreed to
  // compare with. When terms do exist, a single differing field is enough to refuse: leverage 3
  // against 4 fails although the margin is the same.
  EXPECT_EQ(code(commands::alert_live_gate(c, true, std::nullopt, terms)), "liveArmRequired");
  auto now = terms;
  now.leverage = 4;
  EXPECT_EQ(code(commands::alert_live_gate(c, true, terms, now)), "liveTermsChanged|12.50");
  EXPECT_EQ(code(commands::alert_live_gate(c, true, terms, terms)), "ok");
}

TEST(TradeIds, ManualAndAlertIds) {
  // The number is written as eight hex digits padded with zeros, so 0xab becomes 000000ab and the
  // ids keep a fixed-width ending.
  EXPECT_EQ(commands::manual_id(1700000000000, 0xab), "manual-1700000000000-000000ab");
  EXPECT_TRUE(std::regex_match(commands::new_manual_id(5), std::regex("manual-5-[0-9a-f]{8}")));
  // An alert id is derived from its input alone, so the same alert maps to the same position id on
  // every call. The hex part is the first 24 digits, or 12 bytes, of the hash.
  const auto a = commands::alert_position_id(BotKind::TradingView, "alert-1");
  EXPECT_EQ(a, commands::alert_position_id(BotKind::TradingView, "alert-1"));
  EXPECT_TRUE(std::regex_match(a, std::regex("manual-tv-[0-9a-f]{24}")));
  // SHA-256("abc") begins ba7816bf8f01cfea414140de.
  EXPECT_EQ(commands::alert_position_id(BotKind::Pine, "abc"), "manual-pine-ba7816bf8f01cfea414140de");
}


// ---- the six commands through the dispatcher ---------------------------------------------------

class BotTradeCommands : public ::testing::Test {
 protected:
  // Members are built in declaration order, so e must stay declared before table, which takes its
  // app here. The fake is cast to LiveExits before being handed over, so the app receives it as
  // the interface type and not as FakeLiveExits.
  BotTradeCommands() : table(e.w.app) {
    commands::register_trade_commands(table);
    table.ready();
    e.w.app.manage(std::static_pointer_cast<engine::LiveExits>(live));
    bots().set_btc_regime(BtcRegime::Normal);
  }
  lib::Reply call(const std::string& name, json::Value payload) {
    // Turns the callback style of dispatch into a plain return value. The callback refers to the
    // local promise, and get() blocks until it is fulfilled, so a handler that does not reply
    // hangs the test, and a second reply would throw.
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  std::string failure(const lib::Reply& r) { return r ? "ok" : r.error(); }
  BotManager& bots() { return e.w.bots(); }
  std::vector<std::string> ring() {
    std::vector<std::string> out;
    for (const auto& s : bots().recent_skips()) out.push_back(s.detail ? s.reason + "|" + *s.detail : s.reason);
    return out;
  }
  void book(const std::string& id, bool is_live) {
    // Puts a position straight into the book without going through a command, so a test can set up
    // live positions without passing the arming and confirmation checks.
    engine::book::add_position(e.w.app, fakes::open_position(id, BotKind::Futures, "BTCUSDT", is_live));
  }
  // Live closes succeed except for the ids listed.
  void live_closes_fail_for(std::vector<std::string> ids) {
    // The ids are captured by value because the handler outlives this call. Each call replaces the
    // previous handler, so passing an empty list later makes every live close succeed. A success
    // has to return a full trade record, built from the position and marked live.
    live->on_close = [ids](const engine::OpenPosition& p, std::string_view reason,
                           double price) -> Result<store::TradeRecord> {
      if (std::find(ids.begin(), ids.end(), p.signal_id) != ids.end()) return fail("liveCloseFailed");
      auto t = engine::book::trade_from_position(p, price, reason, fakes::kBotWorldNow);
      t.live = true;
      return t;
    };
  }

  fakes::EngineWorld e;
  std::shared_ptr<fakes::FakeLiveExits> live = std::make_shared<fakes::FakeLiveExits>();
  lib::Dispatcher table;
};

TEST_F(BotTradeCommands, TakeSignalBooksMarksHandledAndNotes) {
  e.start(BotKind::Futures);
  e.add_signal("s1");
  e.add_signal("s2");  // the same symbol
  const json::Value take = {{"kind", "futures"}, {"signalId", "s1"}};
  auto preview = call("bot_preview_take", take);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(bots().positions().empty());

  auto r = call("bot_take_signal", take);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["signalId"], "s1");
  EXPECT_EQ((*r)["manual"], true);
  EXPECT_TRUE(bots().has_position("s1", BotKind::Futures));
  EXPECT_TRUE(bots().was_handled(BotKind::Futures, "s1"));
  EXPECT_EQ(ring(), std::vector<std::string>{"manualOpened"});
  EXPECT_EQ(bots().recent_skips().back().symbol, "BTCUSDT");
  // The position must also be in the store, not just in memory, for it to be found by a later
  // load.
  EXPECT_EQ(store::positions::load_all(e.w.store())->size(), 1u);

  // The refused signal is not marked as handled and adds nothing to the ring, so s2 can still be
  // taken once the market is free.
  EXPECT_EQ(failure(call("bot_take_signal", {{"kind", "futures"}, {"signalId", "s2"}})), "marketHeld");
  EXPECT_FALSE(bots().was_handled(BotKind::Futures, "s2"));
  EXPECT_EQ(ring(), std::vector<std::string>{"manualOpened"});
  EXPECT_EQ(bots().position_count(), 1u);
}

TEST_F(BotTradeCommands, PreviewAndOpenAUserTrade) {
  e.start(BotKind::Futures);
  const json::Value request = {{"request",
                                {{"kind", "futures"}, {"symbol", "btcusdt"}, {"direction", "long"},
                                 {"notionalUsdt", 300}, {"takeProfit", 110}, {"stopLoss", 95}}}};
  auto preview = call("bot_preview_trade", request);
  ASSERT_TRUE(preview) << preview.error();
  // The reply tells the capital of this trade, 100, apart from the bot's own 10, because the
  // request names its own size of 300.
  EXPECT_EQ((*preview)["capital"], 100.0);
  EXPECT_EQ((*preview)["botCapital"], 10.0);
  EXPECT_TRUE(bots().positions().empty());
  auto opened = call("bot_open_trade", request);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["symbol"], "BTCUSDT");
  EXPECT_EQ(bots().position_count(), 1u);
  EXPECT_EQ(failure(call("bot_open_trade", request)), "marketHeld");
}

TEST_F(BotTradeCommands, ClosePositionConfirmsAgainstTheBook) {
  book("p", false);
  book("l", true);
  // A position is found by id and kind together, so the right id with the wrong kind is not a
  // match. The live position below is found, but its close is not confirmed and it therefore stays
  // in the book.
  EXPECT_EQ(failure(call("bot_close_position", {{"signalId", "p"}, {"kind", "spot"}})), "positionNotFound");
  EXPECT_EQ(failure(call("bot_close_position", {{"signalId", "l"}, {"kind", "futures"}})), "closeNotConfirmed");
  EXPECT_TRUE(bots().has_position("l", BotKind::Futures));

  auto r = call("bot_close_position", {{"signalId", "p"}, {"kind", "futures"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["openPositions"].size(), 1u);  // the status after the close
  const auto trades = store::trades::list(e.w.store(), 10);
  ASSERT_TRUE(trades && trades->size() == 1u);
  EXPECT_EQ(trades->at(0).exit_reason, "manual");
  EXPECT_EQ(failure(call("bot_close_position", {{"signalId", "p"}, {"kind", "futures"}})), "positionNotFound");
}

TEST_F(BotTradeCommands, CloseLiveAndPaperNeedsASavedBotAndStopsNothingWithout) {
  e.start(BotKind::Futures);
  // The pump bot has no saved configuration, and the refusal comes before anything is stopped,
  // which is why the futures bot is still running.
  EXPECT_EQ(failure(call("bot_close_live_and_paper", {{"kind", "pump"}})), "botSaveFirst");
  EXPECT_TRUE(bots().running(BotKind::Futures));
}

TEST_F(BotTradeCommands, CloseLiveAndPaperKeepsLiveModeWhileALiveCloseFails) {
  BotConfig c = e.start(BotKind::Futures);
  c.mode = TradeMode::Live;
  c.live = true;
  bots().put_config(c);
  bots().set_pilot_left(BotKind::Futures, 2);
  book("a", true);
  book("b", true);
  book("c", true);
  book("paper", false);
  live_closes_fail_for({"b"});

  // The number after the bar counts the live positions left open. The failure on b does not end
  // the loop, since c is closed after it. The bot is stopped, its pilot count cleared and its live
  // flag dropped even though the command reports an error.
  EXPECT_EQ(failure(call("bot_close_live_and_paper", {{"kind", "futures"}})), "closeNotConfirmed|1");
  EXPECT_FALSE(bots().running(BotKind::Futures));
  EXPECT_EQ(bots().pilot_left(BotKind::Futures), 0u);
  EXPECT_FALSE(bots().config(BotKind::Futures)->live);
  // The mode stays Live because b is still a live position. Live mode without the live flag is the
  // unarmed state in which validate_trade answers liveArmRequired, so no new live trade gets
  // through meanwhile.
  EXPECT_EQ(bots().config(BotKind::Futures)->mode, TradeMode::Live);
  std::vector<std::string> left;
  for (const auto& p : bots().positions()) left.push_back(p.signal_id);
  EXPECT_EQ(left, (std::vector<std::string>{"b", "paper"}));

  // Once the last live position closes the bot is back on paper; the paper position stays open.
  live_closes_fail_for({});
  auto r = call("bot_close_live_and_paper", {{"kind", "futures"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(bots().config(BotKind::Futures)->mode, TradeMode::Paper);
  EXPECT_EQ(bots().position_count(), 1u);
  EXPECT_TRUE(bots().has_position("paper", BotKind::Futures));
}

}  // namespace
}  // namespace velmora::bot
