#include "bot/engine/position.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "json/record_cases.hpp"

namespace velmora::bot::engine {
namespace {

using json::testing::Case;

const std::string kReq =
    R"("signalId":"s1","botKind":"futures","exchangeId":"binance","symbol":"BTCUSDT","direction":"long",)"
    R"("entry":100,"tp":110,"sl":95,"leverage":3,"capital":100,"openedAt":1700000000000)";
std::string pos(std::string extra = "") { return "{" + kReq + (extra.empty() ? "" : "," + extra) + "}"; }
// The required members with one of them given another value.
std::string pos_with(std::string_view from, std::string_view to) {
  std::string s = pos();
  s.replace(s.find(from), from.size(), to);
  return s;
}

const std::string kOut =
    R"({"signalId":"s1","botKind":"futures","exchangeId":"binance","symbol":"BTCUSDT","timeframe":null,)"
    R"("direction":"long","entry":100.0,"tp":110.0,"sl":95.0,"signalEntry":0.0,"riskR":0.0,"plan":null,)"
    R"("breakevenArmed":false,"partialFraction":0.0,"partialPrice":null,"horizonMs":0,"leverage":3,)"
    R"("capital":100.0,"frAtOpen":null,"ldAtOpen":null,"openedAt":1700000000000,"live":false,"qty":0.0,)"
    R"("entryOrderId":null,"stopAlgoId":null,"tpAlgoId":null,"stopAtBreakeven":false,"unprotected":false,)"
    R"("partialQty":0.0,"sizingMode":"fixed","riskPct":null,"notionalUsdt":0.0,"effectiveLeverage":0.0,)"
    R"("riskCapped":false,"tpTarget":"tp1","tpFallbackFrom":null})";
std::string out(std::string_view from = "", std::string_view to = "") {
  std::string s = kOut;
  if (!from.empty()) s.replace(s.find(from), from.size(), to);
  return s;
}
std::string out_ending(std::string_view tail) { return kOut.substr(0, kOut.size() - 1) + std::string(tail) + "}"; }

TEST(OpenPosition, ReaderTable) {
  for (const Case& c : std::vector<Case>{
           {pos(), out()},
           {pos(R"("frAtOpen":null,"timeframe":null,"riskPct":null,"plan":null)"), out()},
           {pos(R"("other":{"nested":[1,{"x":null}]},"z":[[]])"), out()},
           {pos(R"("manual":false)"), out()},
           {pos(R"("manual":true)"), out_ending(R"(,"manual":true)")},
           {pos(R"("lastSeenMs":5,"manual":true)"), out_ending(R"(,"manual":true,"lastSeenMs":5)")},
           {pos(R"("lastSeenMs":5)"), out_ending(R"(,"lastSeenMs":5)")},
           {pos(R"("fateUndecidedSince":7)"), out_ending(R"(,"fateUndecidedSince":7)")},
           {pos(R"("fateUndecidedSince":null)"), out()},
           {pos(R"("entryOrderId":-1)"), out(R"("entryOrderId":null)", R"("entryOrderId":-1)")},
           {pos(R"("tpAlgoId":9223372036854775807)"), out(R"("tpAlgoId":null)", R"("tpAlgoId":9223372036854775807)")},
           {pos(R"("tpTarget":"custom:12.5")"), out(R"("tpTarget":"tp1")", R"("tpTarget":"custom:12.5")")},
           {pos(R"("plan":{"partial_at_r":1})"),
            out(R"("plan":null)", R"("plan":{"breakeven_at_r":null,"partial_at_r":1.0,"partial_fraction":null})")},
           {pos(R"("plan":[])"),
            out(R"("plan":null)", R"("plan":{"breakeven_at_r":null,"partial_at_r":null,"partial_fraction":null})")},
           {pos_with(R"("direction":"long")", R"("direction":{"short":null})"),
            out(R"("direction":"long")", R"("direction":"short")")},
           {R"({"signalId":"s1","botKind":"futures","exchangeId":"binance","symbol":"BTCUSDT","direction":"long",)"
            R"("entry":100,"tp":110,"sl":95,"leverage":3,"capital":100})",
            "!missing field `openedAt`"},
           {pos(R"("entry":100)"), "!duplicate field `entry`", true},
           {pos(R"("tpTarget":null)"), "!invalid type: null, expected a string"},
           {pos(R"("live":null)"), "!invalid type: null, expected a boolean"},
           {pos(R"("qty":null)"), "!invalid type: null, expected f64"},
           {pos(R"("horizonMs":-1)"), "!invalid value: integer `-1`, expected u64"},
           {pos(R"("horizonMs":1.5)"), "!invalid type: floating point `1.5`, expected u64"},
           {pos(R"("horizonMs":1e12)"), "!invalid type: floating point `1000000000000.0`, expected u64"},
           {pos(R"("lastSeenMs":-5)"), "!invalid value: integer `-5`, expected u64"},
           {pos(R"("stopAlgoId":1.5)"), "!invalid type: floating point `1.5`, expected i64"},
           {pos(R"("stopAlgoId":9223372036854775808)"),
            "!invalid value: integer `9223372036854775808`, expected i64"},
           {pos_with(R"("botKind":"futures")", R"("botKind":"Futures")"),
            "!unknown variant `Futures`, expected one of `futures`, `spot`, `pump`, `tradingview`, `pine`"},
           {pos(R"("sizingMode":"kelly")"), "!unknown variant `kelly`, expected `fixed` or `risk`"},
           {pos_with(R"("direction":"long")", R"("direction":"Long")"), "!unknown variant `Long`, expected `long` or `short`"},
           {"\"s1\"", R"(!invalid type: string "s1", expected struct OpenPosition)"},
       })
    json::testing::check<OpenPosition>(c);

  // The leverage table of the record: 255 is the largest.
  json::testing::check<OpenPosition>({pos_with(R"("leverage":3)", R"("leverage":255)"),
                                      out(R"("leverage":3)", R"("leverage":255)")});
  json::testing::check<OpenPosition>({pos_with(R"("leverage":3)", R"("leverage":256)"),
                                      "!invalid value: integer `256`, expected u8"});
}

TEST(OpenPosition, ArrayForm) {
  const std::string head =
      R"(["s1","pump","binance","BTCUSDT",null,"short",100,90,105,0,0,null,false,0,null,0,3,100,null,null,1700000000000)";
  auto p = OpenPosition::deserialize_json(head + "]");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->bot_kind, BotKind::Pump);
  EXPECT_EQ(p->tp_target, "tp1");
  EXPECT_FALSE(p->live);

  EXPECT_TRUE(OpenPosition::deserialize_json(R"(["s1","pump","binance","BTCUSDT",null,"short",100,90,105,0,0,null,)"
                                             R"(false,0,null,0,3,100,null,null])")
                  .error()
                  .starts_with("invalid length 20, expected struct OpenPosition with 39 elements"));
  // live .. fateUndecidedSince; a record written before the last member existed still reads
  const std::string before_fate = head + R"(,true,1,1,1,1,true,true,1,"risk",1,1,1,true,"tp2",null,true,1)";
  ASSERT_TRUE(OpenPosition::deserialize_json(before_fate + "]"));
  const std::string longest = before_fate + ",2";
  auto full = OpenPosition::deserialize_json(longest + "]");
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->manual);
  EXPECT_EQ(full->last_seen_ms, 1u);
  EXPECT_EQ(full->fate_undecided_since, 2u);
  auto over = json::Value::parse(longest + ",1]");
  EXPECT_EQ(OpenPosition::from_value(over).error(), "invalid length 40, expected fewer elements in array");
  EXPECT_FALSE(OpenPosition::deserialize_json(longest + ",1]"));
  EXPECT_TRUE(OpenPosition::deserialize_json(pos() + " x").error().starts_with("trailing characters"));
  EXPECT_TRUE(OpenPosition::deserialize_json(" \n" + pos() + " \t\r\n"));
}

OpenPosition random_position(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> price(0.0001, 100000);
  auto maybe = [&](auto v) { return rng() % 2 ? std::optional(v) : std::nullopt; };
  OpenPosition p;
  p.signal_id = "sig-" + std::to_string(rng() % 100000) + "\"\\\u00e9";
  p.bot_kind = static_cast<BotKind>(rng() % 5);
  p.exchange_id = "bybit";
  p.symbol = "ETHUSDT";
  p.timeframe = maybe(std::string("4h"));
  p.direction = static_cast<Direction>(rng() % 2);
  p.entry = price(rng);
  p.tp = price(rng);
  p.sl = price(rng);
  p.signal_entry = price(rng);
  p.risk_r = price(rng) / 3;
  if (rng() % 2) p.plan = signal::ManagementPlan{maybe(1.5), maybe(0.1), maybe(1.0 / 3)};
  p.breakeven_armed = rng() % 2;
  p.partial_fraction = 0.3;
  p.partial_price = maybe(price(rng));
  p.horizon_ms = rng();
  p.leverage = static_cast<std::uint8_t>(rng());
  p.capital = price(rng);
  p.fr_at_open = maybe(-0.0001);
  p.ld_at_open = maybe(price(rng));
  p.opened_at = rng();
  p.live = rng() % 2;
  p.qty = price(rng) * 1e-7;
  p.entry_order_id = maybe(static_cast<std::int64_t>(rng()));
  p.stop_algo_id = maybe(std::numeric_limits<std::int64_t>::min());
  p.tp_algo_id = maybe(static_cast<std::int64_t>(rng() >> 1));
  p.stop_at_breakeven = rng() % 2;
  p.unprotected = rng() % 2;
  p.partial_qty = price(rng);
  p.sizing_mode = static_cast<SizingMode>(rng() % 2);
  p.risk_pct = maybe(0.1 + 0.2);
  p.notional_usdt = price(rng);
  p.effective_leverage = price(rng) / 1000;
  p.risk_capped = rng() % 2;
  p.tp_target = rng() % 2 ? "custom:2.5" : "tp3";
  p.tp_fallback_from = maybe(std::string("tp3"));
  p.manual = rng() % 2;
  p.last_seen_ms = rng() % 2 ? rng() : 0;
  return p;
}

TEST(OpenPosition, WrittenAndReadBackIsEqual) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    const OpenPosition p = random_position(rng);
    const std::string text = p.serialize();
    auto back = OpenPosition::deserialize_json(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(*back, p) << text;
    auto from_value = OpenPosition::from_value(p.to_value());
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, p);
    EXPECT_EQ(json::to_text(p.to_value()), text);
  }
}

TEST(OpenPosition, NonFiniteIsFoundBeforeItIsStored) {
  OpenPosition p = *OpenPosition::deserialize_json(pos());
  EXPECT_EQ(p.first_non_finite(), std::nullopt);
  p.risk_pct = std::nan("");  // optional: written as null, reads back as absent
  EXPECT_EQ(p.first_non_finite(), std::nullopt);
  p.qty = std::numeric_limits<double>::infinity();
  EXPECT_EQ(p.first_non_finite(), "qty");
  p.capital = std::nan("");
  EXPECT_EQ(p.first_non_finite(), "capital");
  // What would happen without the check: the body does not read back.
  EXPECT_TRUE(OpenPosition::deserialize_json(p.serialize()).error().starts_with("invalid type: null, expected f64"));
}

TEST(OpenPosition, NotionalLeverageAndNetPnl) {
  OpenPosition p = *OpenPosition::deserialize_json(pos());  // long futures, entry 100, leverage 3, capital 100
  EXPECT_EQ(p.notional(), 300.0);
  EXPECT_EQ(p.whole_leverage(), 3);
  p.notional_usdt = 250;
  EXPECT_EQ(p.whole_leverage(), 3);
  p.notional_usdt = 50;
  EXPECT_EQ(p.whole_leverage(), 1);
  p.notional_usdt = 0;
  p.effective_leverage = 0.4717;
  EXPECT_DOUBLE_EQ(p.notional(), 47.17);
  p.effective_leverage = 0;
  p.leverage = 0;
  EXPECT_EQ(p.whole_leverage(), 1);
  p.leverage = 3;

  // 3 × 10 % − 0.3 % fee.
  EXPECT_NEAR(p.net_pnl_pct(110), 29.7, 1e-9);
  // Loss floored at the margin: −(300 / 3) / 100 × 100.
  EXPECT_NEAR(p.net_pnl_pct(50), -100.0, 1e-9);
  p.notional_usdt = 250;  // L = 3: margin 83.33
  EXPECT_NEAR(p.net_pnl_pct(1), -250.0 / 3, 1e-9);
  p.notional_usdt = 0;

  p.direction = Direction::Short;
  EXPECT_NEAR(p.net_pnl_pct(90), 29.7, 1e-9);
  p.direction = Direction::Long;

  // Half taken at 120 (+20 %), the rest at 110 (+10 %), unlevered.
  p.leverage = 1;
  p.partial_fraction = 0.5;
  p.partial_price = 120;
  EXPECT_NEAR(p.net_pnl_pct(110), 15 - 0.1, 1e-9);
  p.partial_fraction = 7;  // counts as 1
  EXPECT_NEAR(p.net_pnl_pct(110), 20 - 0.1, 1e-9);

  OpenPosition spot = *OpenPosition::deserialize_json(pos_with(R"("botKind":"futures")", R"("botKind":"spot")"));
  spot.leverage = 1;
  EXPECT_NEAR(spot.net_pnl_pct(100), -0.2, 1e-12);
  EXPECT_NEAR(spot.net_pnl_pct(1), -99 - 0.2, 1e-9);  // spot: no floor
  spot.entry = 0;
  EXPECT_NEAR(spot.net_pnl_pct(1), -0.2, 1e-12);
}

}  // namespace
}  // namespace velmora::bot::engine
