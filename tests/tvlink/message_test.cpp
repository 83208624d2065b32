#include "tvlink/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::tvlink::message {
namespace {

constexpr std::uint64_t kAt = 1'700'000'000'000;
constexpr std::uint64_t kMaxAge = 30'000;

AlertClock fresh() { return AlertClock{kAt, kAt + 1'000, false}; }

std::string outcome(std::string_view body, bool execute = true, AlertClock clock = fresh(), bool relay_test = false) {
  auto r = parse_alert(body, relay_test, execute, clock, kMaxAge);
  return r ? std::string("ok") : r.error().code;
}

TEST(TvParseAlert, RefusalsInOrder) {
  const std::string good = R"("symbol":"btcusdt","tp_pct":2,"sl_pct":1)";
  struct Case {
    std::string body;
    std::string code;
  };
  const std::vector<Case> cases{
      {R"({"action":"BUY ",)" + good + "}", "ok"},
      {"not json", "tvBadMessage"},
      {"[1,2]", "tvBadMessage"},
      {R"({"action":"buy","symbol":"btcusdt","tp_pct":2})", "tvBadLevels"},
      {R"({"action":"buy","market_position":"long","symbol":"btcusdt","tp_pct":2})", "ok"},
      {R"({"action":"buy","market_position":5,)" + good + "}", "tvBadPosition"},
      {R"({"action":"buy","market_position":"up",)" + good + "}", "tvBadPosition"},
      {R"({"action":"hold",)" + good + "}", "tvBadMessage"},
      {R"({"action":7,)" + good + "}", "tvBadMessage"},
      {R"({"action":"close","market_position":"flat","symbol":"btcusdt"})", "tvBadMessage"},
      {R"({"action":"close","market_position":"  ","symbol":"btcusdt"})", "ok"},
      {R"({"action":"buy","symbol":3,"tp_pct":2,"sl_pct":1})", "tvBadMessage"},
      {R"({"action":"buy","symbol":"BTCUSD","tp_pct":2,"sl_pct":1})", "tradeSymbolInvalid"},
      {R"({"action":"buy","symbol":"btcusdt.p","bot":"spot","tp_pct":2,"sl_pct":1})", "tvPerpOnSpot"},
      {R"({"action":"buy","symbol":"btcusdt","bot":"Spot","tp_pct":2,"sl_pct":1})", "ok"},
      {R"({"action":"buy","bot":"pump",)" + good + "}", "tradeBotKind"},
      {R"({"action":"buy","bot":true,)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","passphrase":1,)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","id":[1],)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","price":"abc",)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","price":0,)" + good + "}", "tvBadMessage"},
      {R"({"action":"sell","bot":"spot",)" + good + "}", "spotLongOnly"},
      {R"({"action":"sell","bot":"spot","market_position":"flat","symbol":"btcusdt"})", "ok"},
      {R"({"action":"buy","size_usdt":-5,)" + good + "}", "tradeSizeInvalid"},
      {R"({"action":"buy","size_usdt":true,)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","symbol":"btcusdt","tp":"1.5","tp_pct":1,"sl_pct":1})", "tvBadLevels"},
      {R"({"action":"buy","symbol":"btcusdt","tp":0,"sl_pct":1})", "tvBadLevels"},
      {R"({"action":"buy","symbol":"btcusdt","tp":"-2","sl_pct":1})", "tvBadLevels"},
      {R"({"action":"buy","symbol":"btcusdt","tp":"","tp_pct":1,"sl_pct":1})", "ok"},
      {R"({"action":"buy","symbol":"btcusdt","tp_pct":2,"sl_pct":100})", "tvBadLevels"},
      {R"({"action":"buy","symbol":"btcusdt","tp_pct":150,"sl_pct":1})", "ok"},
      {R"({"action":"sell","symbol":"btcusdt","tp_pct":100,"sl_pct":1})", "tvBadLevels"},
      // A member given twice is no order to pick from, wherever it is written.
      {R"({"action":"buy","action":"sell",)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","symbol":"ethusdt",)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy","test":false,"test":true,)" + good + "}", "tvBadMessage"},
      {R"({"action":"buy",)" + good + R"(,"alert_message":{"tp_pct":2,"tp_pct":9}})", "tvBadMessage"},
      {R"({"action":"buy",)" + good + R"(,"alert_message":"{\"id\":\"a\",\"id\":\"b\"}"})", "tvBadMessage"},
      {R"({"action":"buy",)" + good + R"(,"alert_message":"{\"id\":\"a\"}"})", "ok"},
      // A partial exit is the plan table's to refuse, so it parses.
      {R"({"action":"sell","market_position":"long","symbol":"btcusdt","tp_pct":100})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.body), c.code) << c.body;
}

TEST(TvParseAlert, FieldsOfAGoodAlert) {
  auto m = parse_alert(
      R"({"action":" BUY ","symbol":"binance:btcusdt.p","tp":"101.5","sl_pct":1,"id":12345,"passphrase":" pw ","size_usdt":"20"})",
      false, true, fresh(), kMaxAge);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->action, AlertAction::Buy);
  EXPECT_EQ(m->symbol, "BTCUSDT");
  EXPECT_TRUE(m->perp);
  EXPECT_FALSE(m->spot);
  EXPECT_EQ(m->passphrase, " pw ");
  EXPECT_EQ(m->id, "12345");
  EXPECT_EQ(m->size_usdt, 20.0);
  EXPECT_EQ(m->tp, (bot::Level{bot::LevelKind::Price, 101.5}));
  EXPECT_EQ(m->sl, (bot::Level{bot::LevelKind::Pct, 1.0}));

  // 80 characters, some of two bytes: the first 64 characters are kept.
  std::string id;
  for (int i = 0; i < 40; ++i) id += "aé";
  auto cut = parse_alert(R"({"action":"close","symbol":"ETHUSDTPERP","id":")" + id + "\"}", false, true, fresh(), kMaxAge);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->id, id.substr(0, 32 * 3));
  EXPECT_EQ(cut->symbol, "ETHUSDT");
}

TEST(TvParseAlert, AlertMessageMergesUnderTheTopLevel) {
  const std::string body =
      R"({"action":" ","symbol":"ETHUSDT","market_position":"flat",)"
      R"("alert_message":"{\"action\":\"sell\",\"symbol\":\"XUSDT\",\"test\":true}"})";
  auto m = parse_alert(body, false, true, fresh(), kMaxAge);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->action, AlertAction::Sell);
  EXPECT_EQ(m->symbol, "ETHUSDT");
  EXPECT_EQ(m->market_position, MarketPosition::Flat);
}

TEST(TvParseAlert, TestExecuteAndFreshness) {
  const std::string body = R"({"action":"buy","symbol":"btcusdt","tp_pct":2,"sl_pct":1})";
  const std::string marked = R"({"action":"buy","symbol":"btc","test":true})";
  struct Case {
    std::string name;
    std::string body;
    bool execute;
    AlertClock clock;
    bool relay_test;
    std::string code;
  };
  const std::vector<Case> cases{
      {"exactly max age", body, true, {kAt, kAt + kMaxAge, false}, false, "ok"},
      {"one more", body, true, {kAt, kAt + kMaxAge + 1, false}, false, "tvExpired"},
      {"relay ahead of itself", body, true, {kAt, kAt - 5, false}, false, "ok"},
      {"no relay time", body, true, {kAt, std::nullopt, false}, false, "tvServerTimeMissing"},
      {"no receive time", body, true, {std::nullopt, kAt, false}, false, "tvExpired"},
      {"offline", body, true, {kAt, kAt, true}, false, "tvExpiredOffline"},
      {"execute off and stale", body, false, {kAt, kAt + kMaxAge + 1, true}, false, "received"},
      {"execute off, refused", "{}", false, fresh(), false, "tvBadMessage"},
      {"marked test over a refusal", marked, true, fresh(), false, "tvTestOnly"},
      {"relay test", R"({"action":"buy","symbol":"btcusdt","tp_pct":2,"sl_pct":1,"test":true})", true, fresh(), true,
       "ok"},
      {"test as text", R"({"action":"buy","symbol":"btcusdt","tp_pct":2,"sl_pct":1,"test":"true"})", true, fresh(),
       false, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.body, c.execute, c.clock, c.relay_test), c.code) << c.name;

  auto test_only = parse_alert(marked, false, true, fresh(), kMaxAge);
  ASSERT_FALSE(test_only);
  EXPECT_EQ(test_only.error(), (AlertError{"tvTestOnly", "btc", AlertAction::Buy, std::nullopt}));
}

TEST(TvParseAlert, ARefusedSymbolIsKeptAsWrittenAndCut) {
  const std::string long_symbol(5000, 'x');
  auto r = parse_alert(R"({"action":"sell","symbol":"  )" + long_symbol + R"("})", false, true, fresh(), kMaxAge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "tradeSymbolInvalid");
  EXPECT_EQ(r.error().symbol, std::string(64, 'x'));
  EXPECT_EQ(r.error().action, AlertAction::Sell);

  // A symbol that would pass every other rule is still too long to keep; the bot is never reached.
  const std::string letters(100, 'h');
  auto too_long = parse_alert(R"({"action":"buy","symbol":":ET)" + letters + R"(USDT","bot":"pump"})", false, true,
                              fresh(), kMaxAge);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), (AlertError{"tradeSymbolInvalid", ":ET" + letters.substr(0, 61), AlertAction::Buy,
                                          std::nullopt}));
}

TEST(TvCheckSymbol, PrefixAndOneSuffix) {
  EXPECT_EQ(check_symbol("binance:btcusdt.p")->symbol, "BTCUSDT");
  EXPECT_TRUE(check_symbol("binance:btcusdt.p")->perp);
  EXPECT_EQ(check_symbol("ETHUSDTPERP")->symbol, "ETHUSDT");
  EXPECT_FALSE(check_symbol(" solusdt ")->perp);
  EXPECT_EQ(check_symbol("BTCUSD").error(), "tradeSymbolInvalid");
  EXPECT_EQ(check_symbol("BTCUSDT.PPERP").error(), "tradeSymbolInvalid");
}

}  // namespace
}  // namespace velmora::tvlink::message
