/*
 * Checks how the pine bot's records and Level are read from and written to JSON, and how
 * PineManager changes the state it keeps for a symbol. Reading rules are mostly tables of Case
 * rows handed one by one to json::testing::check; the other tests call json::read_text and
 * json::write_text and compare text or fields. Many expected texts are compared whole, so member
 * order, written nulls and number formatting are fixed by them too. The manager test is a single
 * sequence whose steps build on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bot/level.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/pinebot/records.hpp"
#include "json/record_cases.hpp"

namespace velmora::bot::pinebot {
namespace {

using json::testing::Case;

// Members without a value are written as null and not left out, and plain numbers and texts appear
// as zero and empty.
constexpr const char* kEmptyResult =
    R"({"key":"","symbol":"","scriptHash":"","timeframe":"","barTime":0,"barCloseMs":0,"barClose":0.0,)"
    R"("handledAt":0,"triggers":[],"outcome":"","note":null,"side":null,"botName":"","mode":"",)"
    R"("positionId":null,"requestedQty":null,"filledQty":null,"fillPrice":null,"slippagePct":null,)"
    R"("stopPct":null,"targetPct":null})";

TEST(PineRecords, ResultReadsLenientlyAndRefusesWrongTypes) {
  const std::string buy_trigger =
      R"({"key":"","symbol":"","scriptHash":"","timeframe":"","barTime":0,"barCloseMs":0,"barClose":0.0,)"
      R"("handledAt":0,"triggers":[{"id":"alert#0","title":"Long","action":"buy"}],"outcome":"","note":null,)"
      R"("side":null,"botName":"","mode":"","positionId":null,"requestedQty":null,"filledQty":null,)"
      R"("fillPrice":null,"slippagePct":null,"stopPct":null,"targetPct":null})";
  // A row holds an input and the text expected after reading it and writing it back, or an
  // expected error behind a leading `!`. The final flag is set on the row that repeats a member
  // name. Unknown members are skipped and a null barClose ends up as 0.0, but a quoted number is
  // still refused. Inside a trigger, title is required and action names are case-sensitive;
  // {"buy":null} is accepted and comes back as "buy".
  const Case cases[] = {
      {"{}", kEmptyResult},
      {R"({"future":1,"barClose":null})", kEmptyResult},
      {R"({"triggers":[{"id":"alert#0","title":"Long","action":{"buy":null}}]})", buy_trigger},
      {R"({"triggers":[{"id":"alert#0","action":"buy"}]})", "!missing field `title`"},
      {R"({"triggers":[{"id":"alert#0","title":"","action":"Buy"}]})",
       "!unknown variant `Buy`, expected one of `buy`, `sell`, `close`, `ignore`"},
      {R"({"barTime":"1700000000000"})", R"(!invalid type: string "1700000000000", expected u64)"},
      {R"({"side":"LONG"})", "!unknown variant `LONG`, expected `long` or `short`"},
      {R"({"symbol":"BTCUSDT","symbol":"ETHUSDT"})", "!duplicate field `symbol`", true},
  };
  for (const auto& c : cases) json::testing::check<PineResult>(c);
}

TEST(PineRecords, ResultWritesEveryMemberAndNonFiniteAsNull) {
  PineResult r;
  r.symbol = "BTCUSDT";
  r.script_hash = "ab";
  r.bar_close_ms = 1'700'003'600'000;
  // The key joins the three fields set above, so they must be filled first.
  r.key = action_key(r.script_hash, r.symbol, r.bar_close_ms);
  // JSON has no form for NaN or infinity, so both become null and read back as empty optionals.
  r.slippage_pct = std::numeric_limits<double>::quiet_NaN();
  r.fill_price = std::numeric_limits<double>::infinity();
  r.side = Direction::Short;
  const std::string text = json::write_text(r);
  EXPECT_NE(text.find(R"("key":"pine:ab:BTCUSDT:1700003600000")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fillPrice":null,"slippagePct":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("side":"short")"), std::string::npos) << text;
  auto back = json::read_text<PineResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->slippage_pct.has_value());
  // Text is compared because the records differ: r still holds NaN and infinity where the one read
  // back holds nothing.
  EXPECT_EQ(json::write_text(std::vector<PineResult>{*back}), "[" + text + "]");
}

TEST(PineRecords, TimeframesHaveTheirTextAndBarLength) {
  // Lengths are in milliseconds: 15 * 60 * 1000 = 900000.
  EXPECT_EQ(bar_ms(PineTimeframe::M15), 900'000u);
  EXPECT_EQ(bar_ms(PineTimeframe::H1), 3'600'000u);
  EXPECT_EQ(bar_ms(PineTimeframe::H4), 14'400'000u);
  EXPECT_EQ(bar_ms(PineTimeframe::D1), 86'400'000u);
  EXPECT_EQ(text(PineTimeframe::D1), "1d");
  auto d = json::read_text<PineTimeframe>(R"("1d")");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, PineTimeframe::D1);
  auto bad = json::read_text<PineTimeframe>(R"("2h")");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("unknown variant `2h`, expected one of `15m`, `1h`, `4h`, `1d`")) << bad.error();
}

TEST(Level, ReadsObjectAndSequenceForms) {
  // The object form takes its members in either order and skips unknown ones; the sequence form is
  // kind, then value, and needs both. An integer such as 2 is accepted and written as 2.0, while
  // the text "2" is refused.
  const Case cases[] = {
      {R"({"kind":"pct","value":2})", R"({"kind":"pct","value":2.0})"},
      {R"({"value":1.5,"kind":"pct"})", R"({"kind":"pct","value":1.5})"},
      {R"({"kind":"price","value":100,"note":"x"})", R"({"kind":"price","value":100.0})"},
      {R"({"kind":{"price":null},"value":65000.5})", R"({"kind":"price","value":65000.5})"},
      {R"(["pct",2.5])", R"({"kind":"pct","value":2.5})"},
      {R"({"kind":"pct"})", "!missing field `value`"},
      {R"({"value":2})", "!missing field `kind`"},
      {R"({"kind":"pct","kind":"pct","value":2})", "!duplicate field `kind`", true},
      {R"({"kind":"percent","value":2})", "!unknown variant `percent`, expected `price` or `pct`"},
      {R"({"kind":"pct","value":"2"})", R"(!invalid type: string "2", expected f64)"},
      {"[]", "!invalid length 0, expected adjacently tagged enum Level"},
      {R"(["pct"])", "!invalid length 1, expected adjacently tagged enum Level"},
      {R"("pct")", R"(!invalid type: string "pct", expected adjacently tagged enum Level)"},
      {"2", "!invalid type: integer `2`, expected adjacently tagged enum Level"},
  };
  for (const auto& c : cases) json::testing::check<Level>(c);
}

constexpr const char* kPlanned =
    R"({"signalId":"pine-1","botKind":"pine","exchangeId":"binance","symbol":"BTCUSDT","direction":"long",)"
    R"("entry":100.0,"tp":104.0,"sl":98.0,"leverage":3,"capital":50.0,"openedAt":1700000000000})";

TEST(PineRecords, PendingIsStrictAndKeepsItsLevels) {
  // The planned object has its own tp and sl as plain prices, while the outer tp and sl are Level
  // objects. The same names at two depths must not be mixed up.
  const std::string full = std::string(R"({"planned":)") + kPlanned +
                           R"(,"tp":{"kind":"pct","value":4.0},"sl":{"kind":"price","value":98.0},"sentAt":5})";
  auto p = json::read_text<PinePending>(full);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->tp, (Level{LevelKind::Pct, 4.0}));
  EXPECT_EQ(p->sl, (Level{LevelKind::Price, 98.0}));
  auto again = json::read_text<PinePending>(json::write_text(*p));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *p);

  // Unlike PineResult, where {} is readable, a pending record without sentAt is an error.
  const std::string no_sent = std::string(R"({"planned":)") + kPlanned +
                              R"(,"tp":{"kind":"pct","value":4},"sl":{"kind":"pct","value":2}})";
  auto missing = json::read_text<PinePending>(no_sent);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("missing field `sentAt`")) << missing.error();
}

TEST(PineRecords, UnconfiguredStatusWritesAllFourteenMembers) {
  EXPECT_EQ(json::write_text(PineStatus{}),
            R"({"configured":false,"running":false,"mode":null,"armed":false,"scriptHash":null,"timeframe":null,)"
            R"("halted":null,"failedInARow":0,"opensToday":0,"maxOpensPerDay":0,"pending":0,"pilotLeft":0,)"
            R"("nextBarClose":null,"symbols":[]})");
}

TEST(PineManager, SymbolRunsMoveThroughTheirUpdates) {
  PineManager m;
  // Asking for a symbol that has no run yet gives an empty state that carries its name.
  EXPECT_EQ(json::write_text(m.symbol_state("BTCUSDT")),
            R"({"symbol":"BTCUSDT","lastRunAt":null,"lastBarTime":null,"barsUsed":null,"runMs":null,)"
            R"("lastFired":[],"lastError":null,"lastNote":null})");

  m.set_note("BTCUSDT", "pineStale");
  const FiredTrigger fired{"alert#0", "Long", PineAction::Buy};
  // A successful run replaces the fired triggers and clears the note set just before.
  m.record_run("BTCUSDT", 2'000, 1'000, 500, 37, {fired});
  auto s = m.symbol_state("BTCUSDT");
  EXPECT_EQ(s.last_run_at, 2'000u);
  EXPECT_EQ(s.bars_used, 500u);
  EXPECT_EQ(s.run_ms, 37u);
  EXPECT_EQ(s.last_fired, std::vector<FiredTrigger>{fired});
  EXPECT_FALSE(s.last_note.has_value());

  // Setting a note leaves the result of the last run in place.
  m.set_note("BTCUSDT", "pineBarMissing");
  EXPECT_EQ(m.symbol_state("BTCUSDT").last_note, "pineBarMissing");
  EXPECT_EQ(m.symbol_state("BTCUSDT").last_fired.size(), 1u);

  // The last two numbers are the bar time and then the run time, the reverse of record_run, which
  // takes the run time first.
  const PineDiagnostic diag{"limit", "Run stopped: wall time limit of 3000 ms exceeded", 1, 1, 4'000, 9'000};
  m.record_failure("BTCUSDT", diag);
  // s is a copy, so it has to be fetched again to see the failure.
  s = m.symbol_state("BTCUSDT");
  EXPECT_EQ(s.last_run_at, 9'000u);
  EXPECT_EQ(s.last_bar_time, 4'000u);
  EXPECT_EQ(s.bars_used, 500u);  // kept from the last successful run
  EXPECT_EQ(s.run_ms, 37u);
  EXPECT_TRUE(s.last_fired.empty());
  EXPECT_FALSE(s.last_note.has_value());
  EXPECT_EQ(s.last_error, diag);

  // The next successful run clears the error, even when it fired nothing.
  m.record_run("BTCUSDT", 10'000, 5'000, 501, 40, {});
  EXPECT_FALSE(m.symbol_state("BTCUSDT").last_error.has_value());
  // Keys are the exact text.
  EXPECT_FALSE(m.symbol_state("btcusdt").last_run_at.has_value());
}

}  // namespace
}  // namespace velmora::bot::pinebot
