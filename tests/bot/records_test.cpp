/*
 * Checks the JSON rules of the bot configuration and of the enums and settings nested in it. The
 * tables run from the small types up to BotConfig, and json::testing::check compares each row's
 * input with the text written back or with an error. The later tests call BotConfig itself:
 * from_json reads stored text, deserialize takes an already parsed value, and serialize writes the
 * text that from_json must accept again. The minimal input and its full output are shared, and
 * many expected texts are made by replacing one piece of that output, so a changed default or
 * member order shows up in many rows.
 */
#include "bot/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/record_cases.hpp"

namespace velmora::bot {
namespace {

using json::testing::Case;

// These five members are the required ones; the rest of BotConfig has defaults. Several tests rely
// on this text being readable, and one on its exact length.
const std::string kMinimalIn = R"({"kind":"spot","exchangeId":"binance","maxPositions":3,"capital":100,"leverage":1})";
// What kMinimalIn becomes once defaults are filled in: 17 members, in written order. mode, tv and
// pine are absent because paper mode and empty settings are not written. capital is a
// floating-point member, so 100 turns into 100.0.
const std::string kMinimalOut =
    R"({"kind":"spot","exchangeId":"binance","maxPositions":3,"capital":100.0,"leverage":1,"minConfidence":null,)"
    R"("direction":null,"symbols":[],"combos":[],"engines":[],"live":false,"maxLossPct":null,"sizing":"fixed",)"
    R"("riskPerTradePct":1.0,"takeProfit":{"kind":"tp1"},"takeProfitOverrides":{},"maxSignalAgeMin":240})";

// kMinimalIn with one more member (or a replaced one) spliced in before the closing brace.
std::string with(std::string extra) { return kMinimalIn.substr(0, kMinimalIn.size() - 1) + "," + extra + "}"; }
// Gives kMinimalOut with the first match of from replaced. If from does not occur, find returns
// npos and replace throws std::out_of_range, so a stale row fails loudly and is not compared with
// unchanged text. from must be long enough for its first match to be the intended one.
std::string out_with(std::string_view from, std::string_view to) {
  std::string s = kMinimalOut;
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(UnitEnums, ReadFromNameOrSingleMemberObject) {
  // A name may be given as text or as an object with that name as its single key and null as its
  // value. The number of keys is checked, so {} and two valid names are both refused, and
  // {"live":{}} fails on its value. Names are case-sensitive, and null does not stand for a
  // default. The temporary vector lives until the loop ends because the range-for binds it.
  for (const Case& c : std::vector<Case>{
           {R"("live")", R"("live")"},
           {R"({"live":null})", R"("live")"},
           {R"("paper")", R"("paper")"},
           {R"("LIVE")", "!unknown variant `LIVE`, expected `paper` or `live`"},
           {R"("Live")", "!unknown variant `Live`, expected `paper` or `live`"},
           {"1", "!invalid type: integer `1`, expected string or map"},
           {R"({"live":{}})", "!invalid type: map, expected unit variant"},
           {R"({"paper":null,"live":null})", "!invalid value: map, expected map with a single key"},
           {"{}", "!invalid value: map, expected map with a single key"},
           {"null", "!invalid type: null, expected string or map"},
           {"true", "!invalid type: boolean `true`, expected string or map"},
           {R"(["paper"])", "!invalid type: sequence, expected string or map"},
       })
    json::testing::check<TradeMode>(c);

  // The same rules hold for a longer list of names. A leading space is not trimmed, and a number
  // is not taken as an index, so 0 does not mean futures.
  for (const Case& c : std::vector<Case>{
           {R"("futures")", R"("futures")"},
           {R"({"pine":null})", R"("pine")"},
           {R"({"pine":1})", "!invalid type: integer `1`, expected unit variant"},
           {R"({"spot":null,"pump":null})", "!invalid value: map, expected map with a single key"},
           {R"("Futures")", "!unknown variant `Futures`, expected one of `futures`, `spot`, `pump`, `tradingview`, `pine`"},
           {R"(" futures")", "!unknown variant ` futures`, expected one of `futures`, `spot`, `pump`, `tradingview`, `pine`"},
           {R"({"Spot":null})", "!unknown variant `Spot`, expected one of `futures`, `spot`, `pump`, `tradingview`, `pine`"},
           {"0", "!invalid type: integer `0`, expected string or map"},
       })
    json::testing::check<BotKind>(c);

  // With two names the error says "`long` or `short`"; with more it says "one of" and lists them,
  // as for BotKind above.
  json::testing::check<Direction>({R"("sideways")", "!unknown variant `sideways`, expected `long` or `short`"});
  json::testing::check<Direction>({R"({"short":null})", R"("short")"});
  json::testing::check<SizingMode>({R"("risk")", R"("risk")"});
  json::testing::check<SizingMode>({R"(2.5)", "!invalid type: floating point `2.5`, expected string or map"});
}

TEST(UnitEnums, EveryNameRoundTrips) {
  // Goes through JSON values without any text in between. A new kind is covered here once it is in
  // kAllBotKinds.
  for (BotKind k : kAllBotKinds) {
    auto back = json::Codec<BotKind>::read(json::Codec<BotKind>::write(k));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, k);
  }
  EXPECT_EQ(kind_name(BotKind::TradingView), "tradingview");
}

TEST(TakeProfitTarget, Forms) {
  // Four inputs share this result: the object in both member orders, and the sequence with 3 or
  // 3.0.
  const char* custom3 = R"({"kind":"custom","pct":3.0})";
  // Only custom carries a pct. In object form a surplus member is dropped, so tp2 with pct 9 is
  // written as plain tp2, but in sequence form surplus elements are an error. The lengths in those
  // errors leave out the leading kind: ["tp3", 1] reports 1, ["custom", 3, 4] reports 2 and
  // ["custom"] reports 0. An empty sequence is reported as a missing kind, and a bare "tp1" is
  // refused, unlike the plain enums above.
  for (const Case& c : std::vector<Case>{
           {R"({"kind":"custom","pct":3})", custom3},
           {R"({"pct":3,"kind":"custom"})", custom3},
           {R"(["custom", 3])", custom3},
           {R"(["custom", 3.0])", custom3},
           {R"({"kind":"custom","pct":2.5})", R"({"kind":"custom","pct":2.5})"},
           {R"({"kind":"tp2","pct":9})", R"({"kind":"tp2"})"},
           {R"(["tp2"])", R"({"kind":"tp2"})"},
           {R"({"kind":"tp3","x":1})", R"({"kind":"tp3"})"},
           {R"({"kind":"tp1"})", R"({"kind":"tp1"})"},
           {R"(["tp3", 1])", "!invalid length 1, expected fewer elements in array"},
           {R"(["custom", 3, 4])", "!invalid length 2, expected fewer elements in array"},
           {R"(["custom"])", "!invalid length 0, expected struct variant TakeProfitTarget::Custom with 1 element"},
           {R"({"kind":"custom"})", "!missing field `pct`"},
           {R"({"kind":"custom","pct":"3"})", "!invalid type: string \"3\", expected f64"},
           {"[]", "!missing field `kind`"},
           {R"({"pct":1})", "!missing field `kind`"},
           {R"({"kind":"tp4"})", "!unknown variant `tp4`, expected one of `tp1`, `tp2`, `tp3`, `custom`"},
           {R"({"kind":1})", "!invalid type: integer `1`, expected variant identifier"},
           {R"("tp1")", "!invalid type: string \"tp1\", expected internally tagged enum TakeProfitTarget"},
           {"null", "!invalid type: null, expected internally tagged enum TakeProfitTarget"},
           {R"({"kind":"tp1","kind":"tp2"})", "!duplicate field `kind`", true},
           {R"({"kind":"custom","pct":1,"pct":2})", "!duplicate field `pct`", true},
       })
    json::testing::check<TakeProfitTarget>(c);
}

TEST(TvSettings, Forms) {
  // Written text for settings with nothing given; the passphrase members do not appear while they
  // are unset.
  const std::string defaults =
      R"({"name":"TradingView","budgetUsdt":100.0,"maxSizeUsdt":50.0,"maxOpensPerDay":10,"staleS":30,)"
      R"("priceGuardPct":0.5,"requirePrice":true})";
  // Works on a copy, so rows do not affect each other. Only the first match changes: "100.0" hits
  // budgetUsdt, and "true}" hits the end of the object, where further members are added.
  auto defaults_with = [&](std::string_view from, std::string_view to) {
    std::string s = defaults;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Every member may be left out, and a short sequence fills members from the front: ["Desk", 200]
  // sets name and budgetUsdt. Whole-number members refuse any floating-point spelling, even 10.0
  // or 1e1, and take values up to 4294967295; one more is out of range. Null is refused for the
  // plain members but means unset for passphraseHash. The passphrase itself is read and then
  // missing from the output, and the SHA-256 and salt members come out in a fixed order, whatever
  // the input order was.
  for (const Case& c : std::vector<Case>{
           {"{}", defaults},
           {"[]", defaults},
           {R"({"budgetUsdt":250})", defaults_with("100.0", "250.0")},
           {R"({"maxOpensPerDay":4294967295})", defaults_with(":10,", ":4294967295,")},
           {R"({"maxOpensPerDay":10.0})", "!invalid type: floating point `10.0`, expected u32"},
           {R"({"maxOpensPerDay":1e1})", "!invalid type: floating point `10.0`, expected u32"},
           {R"({"maxOpensPerDay":-1})", "!invalid value: integer `-1`, expected u32"},
           {R"({"maxOpensPerDay":4294967296})", "!invalid value: integer `4294967296`, expected u32"},
           {R"({"requirePrice":null})", "!invalid type: null, expected a boolean"},
           {R"({"name":5})", "!invalid type: integer `5`, expected a string"},
           {R"({"budgetUsdt":null})", "!invalid type: null, expected f64"},
           {R"({"passphraseHash":null})", defaults},
           {R"({"other":[1,{"x":null}],"Name":"x"})", defaults},
           {R"(["Desk", 200])", defaults_with(R"("TradingView","budgetUsdt":100.0)", R"("Desk","budgetUsdt":200.0)")},
           {R"(["a",1,1,1,1,1,true,null,null,null,null,null])", "!invalid length 12, expected fewer elements in array"},
           {R"({"passphrase":"hunter2"})", defaults},
           {R"({"passphraseHash":"argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"})",
            defaults_with("true}", R"(true,"passphraseHash":"argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"})")},
           {R"({"passphraseSalt":"s","passphraseSha256":"d"})",
            defaults_with("true}", R"(true,"passphraseSha256":"d","passphraseSalt":"s"})")},
           {R"({"staleS":1,"staleS":1})", "!duplicate field `staleS`", true},
           {"5", "!invalid type: integer `5`, expected struct TvSettings"},
       })
    json::testing::check<TvSettings>(c);

  auto tv = json::read_text<TvSettings>(R"({"passphrase":"  secret "})");
  ASSERT_TRUE(tv);
  // The surrounding spaces are kept, so reading does not trim the passphrase.
  EXPECT_EQ(tv->passphrase, "  secret ");
  // Seven is the number of default members, so the passphrase that was just read adds none.
  EXPECT_EQ(json::Codec<TvSettings>::write(*tv).size(), 7u);
}

TEST(PineSettings, Forms) {
  // stopPct and takeProfitPct have defaults but may also be null, and null is written out, as
  // stopInput and targetInput show.
  const std::string defaults =
      R"({"name":"Pine","script":"","scriptHash":"","timeframe":"1h","symbols":[],"triggers":{},"inputs":{},)"
      R"("warmupBars":1000,"budgetUsdt":100.0,"maxSizeUsdt":50.0,"maxOpensPerDay":20,"stopPct":2.0,)"
      R"("takeProfitPct":4.0,"stopInput":null,"targetInput":null,"staleS":60,"priceGuardPct":0.5})";
  auto defaults_with = [&](std::string_view from, std::string_view to) {
    std::string s = defaults;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // One element more than the 17 members, with valid values in front, so that only the length can
  // be at fault.
  const std::string eighteen = R"(["n","s","h","1h",[],{},{},1000,100,50,20,2,4,null,null,60,0.5,0])";
  // The two maps order their keys differently. triggers is written in text order, so "alert#10"
  // comes before "alert#2" because 1 sorts before 2; inputs keeps the order in which the keys were
  // read, also inside nested objects. Input values may have any of the shown JSON types, while
  // trigger values must be action names. For stopPct a null replaces the default of 2.0 with no
  // value. Timeframe names follow the enum rules above, so "1H" and 60 are refused.
  for (const Case& c : std::vector<Case>{
           {"{}", defaults},
           {"[]", defaults},
           {R"({"stopPct":null})", defaults_with("2.0", "null")},
           {R"({"takeProfitPct":null,"stopInput":"Stop"})", defaults_with(R"(4.0,"stopInput":null)", R"(null,"stopInput":"Stop")")},
           {R"({"timeframe":{"4h":null}})", defaults_with(R"("1h")", R"("4h")")},
           {R"({"timeframe":{"4h":1}})", "!invalid type: integer `1`, expected unit variant"},
           {R"({"timeframe":{"4h":null,"1h":null}})", "!invalid value: map, expected map with a single key"},
           {R"({"timeframe":{}})", "!invalid value: map, expected map with a single key"},
           {R"({"timeframe":60})", "!invalid type: integer `60`, expected string or map"},
           {R"({"timeframe":"1H"})", "!unknown variant `1H`, expected one of `15m`, `1h`, `4h`, `1d`"},
           {R"({"triggers":{"alert#2":"close","alert#10":{"buy":null}}})",
            defaults_with(R"("triggers":{})", R"("triggers":{"alert#10":"buy","alert#2":"close"})")},
           {R"({"triggers":{"shape#0":"hold"}})", "!unknown variant `hold`, expected one of `buy`, `sell`, `close`, `ignore`"},
           {R"({"triggers":null})", "!invalid type: null, expected a map"},
           {R"({"inputs":{"3":1.5,"0":"x","1":true,"2":[1,"a"],"4":{"b":null,"a":2}}})",
            defaults_with(R"("inputs":{})", R"("inputs":{"3":1.5,"0":"x","1":true,"2":[1,"a"],"4":{"b":null,"a":2}})")},
           {R"({"inputs":[]})", "!invalid type: sequence, expected a map"},
           {R"({"warmupBars":1000.0})", "!invalid type: floating point `1000.0`, expected u32"},
           {R"({"warmupBars":1000})", defaults},
           {R"({"symbols":null})", "!invalid type: null, expected a sequence"},
           {R"({"name":null})", "!invalid type: null, expected a string"},
           {R"(["N", "S"])", defaults_with(R"("name":"Pine","script":"")", R"("name":"N","script":"S")")},
           {eighteen, "!invalid length 18, expected fewer elements in array"},
           {"true", "!invalid type: boolean `true`, expected struct PineSettings"},
           {R"({"script":"a","script":"a"})", "!duplicate field `script`", true},
           // Free-form inputs merge a repeated key: first place, last value. Trigger maps keep the last action.
           {R"({"inputs":{"1":1,"0":2,"1":3},"triggers":{"a":"buy","a":"sell"}})",
            defaults_with(R"("triggers":{},"inputs":{})", R"("triggers":{"a":"sell"},"inputs":{"1":3,"0":2})"), true},
       })
    json::testing::check<PineSettings>(c);

  // An explicit null and a missing member must stay distinct: the first means no stop, the second
  // gives the default 2.0.
  auto none = json::read_text<PineSettings>(R"({"stopPct":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->stop_pct.has_value());
  auto two = json::read_text<PineSettings>("{}");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->stop_pct, 2.0);
  // Reading {} must match a default-constructed object, so the defaults of the reader and of the
  // struct have to change together.
  EXPECT_EQ(*two, PineSettings{});
}

TEST(BotConfig, Forms) {
  // The 20 members in sequence order, plus one surplus element. mode stands right after live here.
  const std::string twenty_one =
      R"(["futures","binance",3,100,3,null,null,[],[],[],false,"paper",null,"fixed",1,{"kind":"tp1"},{},240,null,null,0])";
  // A sequence needs at least the five required members; the rest may be cut off. When several are
  // missing, the first in member order is named: without exchangeId and capital the error is about
  // exchangeId. Misspelled names count as unknown and are skipped, so the error is about the
  // missing real name. The top-level direction is free text and keeps "sideways", which the
  // Direction enum refuses. live and mode are read independently, and mode is written only when it
  // is not paper. Override symbols are sorted by character code, so "ethusdt" follows the
  // upper-case ones.
  for (const Case& c : std::vector<Case>{
           {kMinimalIn, kMinimalOut},
           {R"(["spot","binance",3,100,1])", kMinimalOut},
           {R"(["spot","binance",3,100,1,null,null,[],[],[],false,"paper"])", kMinimalOut},
           {R"(["spot","binance",3,100])", "!invalid length 4, expected struct BotConfig with 20 elements"},
           {twenty_one, "!invalid length 21, expected fewer elements in array"},
           {R"({"kind":"spot","maxPositions":3,"leverage":1})", "!missing field `exchangeId`"},
           {R"({"Kind":"spot","exchangeId":"binance","maxPositions":3,"capital":100,"leverage":1})", "!missing field `kind`"},
           {R"({"kind":"spot","exchangeId":"binance","max_positions":3,"capital":100,"leverage":1})",
            "!missing field `maxPositions`"},
           {with(R"("unknown":{"deep":[1,2]})"), kMinimalOut},
           {with(R"("maxPositions":255)"), "!duplicate field `maxPositions`", true},
           {R"({"kind":"spot","exchangeId":"binance","maxPositions":255,"capital":100,"leverage":1})",
            out_with(R"("maxPositions":3)", R"("maxPositions":255)")},
           {R"({"kind":"spot","exchangeId":"binance","maxPositions":256,"capital":100,"leverage":1})",
            "!invalid value: integer `256`, expected u8"},
           {R"({"kind":"spot","exchangeId":"binance","maxPositions":-1,"capital":100,"leverage":1})",
            "!invalid value: integer `-1`, expected u8"},
           {R"({"kind":"spot","exchangeId":"binance","maxPositions":3,"capital":100,"leverage":3.0})",
            "!invalid type: floating point `3.0`, expected u8"},
           {R"({"kind":"spot","exchangeId":"binance","maxPositions":3,"capital":null,"leverage":1})",
            "!invalid type: null, expected f64"},
           {R"({"kind":"spot","exchangeId":7,"maxPositions":3,"capital":100,"leverage":1})",
            "!invalid type: integer `7`, expected a string"},
           {with(R"("maxSignalAgeMin":0)"), out_with(":240", ":0")},
           {with(R"("maxSignalAgeMin":4294967296)"), "!invalid value: integer `4294967296`, expected u32"},
           {with(R"("direction":"sideways")"), out_with(R"("direction":null)", R"("direction":"sideways")")},
           {with(R"("direction":null,"minConfidence":0.55)"), out_with(R"("minConfidence":null)", R"("minConfidence":0.55)")},
           {with(R"("symbols":null)"), "!invalid type: null, expected a sequence"},
           {with(R"("symbols":["BTCUSDT",5])"), "!invalid type: integer `5`, expected a string"},
           {with(R"("symbols":["", "a", "a"])"), out_with(R"("symbols":[])", R"("symbols":["","a","a"])")},
           {with(R"("live":null)"), "!invalid type: null, expected a boolean"},
           {with(R"("mode":"live","live":false)"), out_with(R"("live":false,)", R"("live":false,"mode":"live",)")},
           {with(R"("mode":{"paper":null},"live":true)"), out_with(R"("live":false,)", R"("live":true,)")},
           {with(R"("sizing":"risk","riskPerTradePct":2)"),
            out_with(R"("sizing":"fixed","riskPerTradePct":1.0)", R"("sizing":"risk","riskPerTradePct":2.0)")},
           {with(R"("takeProfitOverrides":{"SOLUSDT":{"kind":"tp3"},"BTCUSDT":["custom",3],"ethusdt":{"kind":"tp2"}})"),
            out_with(R"("takeProfitOverrides":{})",
                     R"("takeProfitOverrides":{"BTCUSDT":{"kind":"custom","pct":3.0},"SOLUSDT":{"kind":"tp3"},"ethusdt":{"kind":"tp2"}})")},
           {with(R"("takeProfitOverrides":null)"), "!invalid type: null, expected a map"},
           {with(R"("takeProfitOverrides":[])"), "!invalid type: sequence, expected a map"},
           {with(R"("takeProfit":"tp1")"),
            "!invalid type: string \"tp1\", expected internally tagged enum TakeProfitTarget"},
           {with(R"("tv":{},"pine":null)"),
            kMinimalOut.substr(0, kMinimalOut.size() - 1) +
                R"(,"tv":{"name":"TradingView","budgetUsdt":100.0,"maxSizeUsdt":50.0,"maxOpensPerDay":10,"staleS":30,"priceGuardPct":0.5,"requirePrice":true}})"},
           {with(R"("tv":5)"), "!invalid type: integer `5`, expected struct TvSettings"},
           {with(R"("pine":"x")"), "!invalid type: string \"x\", expected struct PineSettings"},
           {with(R"("pine":{"warmupBars":1.5})"), "!invalid type: floating point `1.5`, expected u32"},
           {"[1]", "!invalid type: integer `1`, expected string or map"},
           {"42", "!invalid type: integer `42`, expected struct BotConfig"},
       })
    json::testing::check<BotConfig>(c);
}

TEST(BotConfig, MinimalDefaultsAndMemberCount) {
  auto c = BotConfig::from_json(kMinimalIn);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->sizing, SizingMode::Fixed);
  EXPECT_EQ(c->risk_per_trade_pct, 1.0);
  EXPECT_EQ(c->take_profit, TakeProfitTarget{});
  EXPECT_EQ(c->max_signal_age_min, 240u);
  EXPECT_FALSE(c->live);
  EXPECT_EQ(c->mode, TradeMode::Paper);
  // None of the optional parts may be filled in by reading: an empty tv or pine object would count
  // as present and be written.
  EXPECT_FALSE(c->tv || c->pine || c->min_confidence || c->direction || c->max_loss_pct);
  // Of the 20 members, mode, tv and pine are left out.
  EXPECT_EQ(json::Codec<BotConfig>::write(*c).size(), 17u);
  EXPECT_EQ(c->serialize(), kMinimalOut);
}

TEST(BotConfig, StoredTextRules) {
  // Blanks and line breaks around the object are accepted; other text after it is not.
  EXPECT_TRUE(BotConfig::from_json(" \n\t" + kMinimalIn + "\r\n "));
  auto trailing = BotConfig::from_json(kMinimalIn + " x");
  ASSERT_FALSE(trailing);
  // kMinimalIn has 82 characters, so the space is column 83 and the x is column 84. Changing that
  // text moves the column.
  EXPECT_EQ(trailing.error(), "trailing characters at line 1 column 84");

  // The place names the repeated member.
  auto dup = BotConfig::from_json("{\"kind\":\"spot\",\n  \"kind\":\"spot\"}");
  ASSERT_FALSE(dup);
  // Column 8 is the closing quote of the second "kind": two spaces, then six characters. The
  // repeat is reported before the missing required members are.
  EXPECT_EQ(dup.error(), "duplicate field `kind` at line 2 column 8");

  // A parsed argument has already merged repeated members, the last one giving the value.
  auto arg = BotConfig::deserialize(json::Value::parse(with(R"("maxPositions":7)")));
  ASSERT_TRUE(arg);
  // The parsed value holds only the later 7, not the 3 from kMinimalIn, so no duplicate error can
  // arise. The same text given to from_json would be refused.
  EXPECT_EQ(arg->max_positions, 7);
}

TEST(BotConfig, ImportEntryFailureIsOneCode) {
  // Only kind is present, so reading fails on the first missing member. deserialize answers with a
  // fixed code, whereas from_json would pass on the detailed message.
  auto bad = BotConfig::deserialize(json::Value::parse(R"({"kind":"spot"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "importEntryUnreadable");
}

TEST(BotConfig, PassphraseIsNeverWritten) {
  auto c = BotConfig::from_json(with(R"("tv":{"passphrase":"p","passphraseHash":"h"})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->tv->passphrase, "p");
  const std::string text = c->serialize();
  // The closing quote is part of the search, because without it "passphraseHash" would match as
  // well.
  EXPECT_EQ(text.find("\"passphrase\""), std::string::npos);
  EXPECT_NE(text.find(R"("passphraseHash":"h")"), std::string::npos);
  // The indented form is checked separately, so that neither way of writing lets the passphrase
  // through.
  EXPECT_EQ(json::write_text(*c, true).find("\"passphrase\""), std::string::npos);
}

TEST(BotConfig, NonFiniteFloats) {
  // Dereferenced without a check, which relies on kMinimalIn being readable.
  BotConfig c = *BotConfig::from_json(kMinimalIn);
  // Both values are written as null, since JSON cannot express them.
  c.min_confidence = std::nan("");
  c.max_loss_pct = INFINITY;
  auto back = BotConfig::from_json(c.serialize());
  ASSERT_TRUE(back);  // optional members read the written null as none
  EXPECT_FALSE(back->min_confidence || back->max_loss_pct);

  // capital is required and not optional, so its written null cannot be read back. A config with
  // such a capital can be serialized but not loaded again.
  c.capital = std::nan("");
  auto refused = BotConfig::from_json(c.serialize());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid type: null, expected f64")) << refused.error();
}

TEST(BotConfig, PrettyTextForTheExport) {
  BotConfig c = *BotConfig::from_json(kMinimalIn);
  // Adds a nested object, so that indentation is seen at more than one depth.
  c.take_profit_overrides["BTCUSDT"] = {TakeProfitKind::Custom, 4.5};
  const std::string pretty = json::write_text(c, true);
  EXPECT_TRUE(pretty.starts_with("{\n  \"kind\": \"spot\",\n  \"exchangeId\": \"binance\",")) << pretty;
  // Each depth adds two spaces, so the override's members stand at six. The match ends after the
  // line break that follows 4.5, which shows that pct is the last member.
  EXPECT_NE(pretty.find("\"takeProfitOverrides\": {\n    \"BTCUSDT\": {\n      \"kind\": \"custom\",\n      \"pct\": 4.5\n"),
            std::string::npos)
      << pretty;
  auto back = BotConfig::from_json(pretty);
  ASSERT_TRUE(back);
  // Compares the objects, so the added whitespace must not change anything that is read. 4.5 is
  // exact in binary and survives the trip unchanged.
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace velmora::bot
