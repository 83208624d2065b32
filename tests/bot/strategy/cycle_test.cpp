#include "bot/strategy/cycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/record_cases.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy {
namespace {

using json::testing::Case;

Fill fill(std::string id, double qty) {
  return Fill{.client_id = std::move(id), .ts = 1'700'000'060'000, .price = 99.98, .qty = qty,
              .liquidity = Liquidity::Maker, .fee_quote = 0.02, .realized_quote = 0, .bar_open_ms = 1'700'000'040'000,
              .leg = 2, .kind = FillKind::Fill};
}

CycleCore core() {
  return CycleCore{.bot_id = "sb_abc", .seq = 3, .kind = StrategyKind::Dca, .side = Side::Short,
                   .opened_at = 1'700'000'000'000, .anchor_price = 100.5, .size_factor = 0.75, .budget = 375,
                   .leverage = 2, .costs = kFuturesCosts, .cash = -0.25, .fees = 0.2, .funding = 0.05, .fills = 2,
                   .max_margin = 150, .max_notional = 300, .max_adverse_quote = -3.5, .open = true,
                   .exit = std::nullopt, .legs = 7, .now_ms = 1'700'000'119'999, .bar_open_ms = 1'700'000'060'000,
                   .deadline_ms = 1'700'003'600'000, .prev_close = 101.25, .last_bar_close_ms = 1'700'000'119'999,
                   .funding_unknown = true, .events = {fill("vqabc-3-so1", -1), fill("vqabc-3-so2", -1.5)}};
}

DcaState dca() {
  return DcaState{.s = -1, .q = 2.5, .n = 250, .m = 125, .a = 100, .tp = 98, .sl = 110, .liq = std::nullopt,
                  .so_px = {101, 102.5}, .so_not = {100, 140}, .max_so = 2, .nso = 1, .tp_pct = 2,
                  .tr_pct = 0.5, .sl_pct = 10, .committed = 245, .trail_on = false, .peak = std::nullopt,
                  .trail_px = std::nullopt, .tp_leg = 5};
}

GridState grid(std::size_t levels) {
  GridState g{.next_order_no = static_cast<std::uint32_t>(levels), .n = levels - 1, .geom = true, .r = 1.001,
              .d = 0.5, .x = 3, .trailing_up = true, .trail_limit = std::nullopt, .lo_stop = 87.3,
              .hi_stop = std::nullopt, .tp_total = 4, .lower = 90, .upper = 140, .pos = -0.75, .a = 101.5,
              .closes = 4, .shifts = 1, .liq = 180.25};
  for (std::size_t i = 0; i < levels; ++i) {
    g.levels.push_back(90 + 0.5 * static_cast<double>(i));
    g.side.push_back(static_cast<std::int8_t>(i < levels / 2 ? 1 : (i == levels / 2 ? 0 : -1)));
    g.qty.push_back(static_cast<double>(i + 1) / 100);
    g.order_no.push_back(static_cast<std::uint32_t>(i));
    g.placed_leg.push_back(static_cast<std::uint32_t>(i % 3));
  }
  return g;
}

TEST(CycleStateRecord, WrittenFormReadsBackByteForByte) {
  for (const CycleState& s : {CycleState{core(), dca()}, CycleState{core(), grid(5)}}) {
    const std::string text = json::write_text(s);
    auto back = json::read_text<CycleState>(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(*back, s);
    EXPECT_EQ(json::write_text(*back), text);
    auto from_value = json::Codec<CycleState>::read(json::Value::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, s);
  }
  const std::string text = json::write_text(CycleState{core(), grid(3)});
  EXPECT_TRUE(text.starts_with(
      R"({"core":{"botId":"sb_abc","seq":3,"kind":"dca","side":"short","openedAt":1700000000000,"anchorPrice":100.5,)"
      R"("sizeFactor":0.75,"budget":375.0,"leverage":2.0,"costs":{"maker":0.0002,"taker":0.0005,"slippage":0.0002,"mmr":0.005,"funding":true},)"
      R"("cash":-0.25,"fees":0.2,"funding":0.05,"fills":2,"maxMargin":150.0,"maxNotional":300.0,"maxAdverseQuote":-3.5,)"
      R"("open":true,"exit":null,"legs":7,"nowMs":1700000119999,"barOpenMs":1700000060000,"deadlineMs":1700003600000,)"
      R"("prevClose":101.25,"lastBarCloseMs":1700000119999,"fundingUnknown":true,"events":[{"clientId":"vqabc-3-so1",)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"(,"engine":{"engine":"grid","levels":[90.0,90.5,91.0],"side":[1,0,-1],"qty":[0.01,0.02,0.03],"orderNo":[0,1,2],)"
      R"("placedLeg":[0,1,2],"nextOrderNo":3,"n":2,"geom":true,"r":1.001,"d":0.5,"x":3.0,"trailingUp":true,"trailLimit":null,)"
      R"("loStop":87.3,"hiStop":null,"tpTotal":4.0,"lower":90.0,"upper":140.0,"pos":-0.75,"a":101.5,"closes":4,"shifts":1,"liq":180.25}})"))
      << text;
  EXPECT_NE(json::write_text(CycleState{core(), dca()}).find(
                R"("engine":{"engine":"dca","s":-1.0,"q":2.5,"n":250.0,"m":125.0,"a":100.0,"tp":98.0,"sl":110.0,"liq":null,)"
                R"("soPx":[101.0,102.5],"soNot":[100.0,140.0],"maxSo":2,"nso":1,"tpPct":2.0,"trPct":0.5,"slPct":10.0,)"
                R"("committed":245.0,"trailOn":false,"peak":null,"trailPx":null,"tpLeg":5}})"),
            std::string::npos);
}

// Only exit, deadlineMs, prevClose and events may be missing; the drawdown floor is never written.
TEST(CycleStateRecord, CoreMembersThatMayBeMissing) {
  CycleCore c = core();
  c.drawdown_floor = -40;
  const json::Value written = json::Codec<CycleCore>::write(c);
  EXPECT_EQ(written.size(), 27u);
  EXPECT_FALSE(written.contains("drawdownFloor"));

  json::Value lean = written;
  for (const char* optional : {"exit", "deadlineMs", "prevClose", "events"}) lean.erase(optional);
  auto read = json::read_text<CycleCore>(json::to_text(lean));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->exit || read->deadline_ms || read->prev_close || read->drawdown_floor);
  EXPECT_TRUE(read->events.empty());

  for (const auto& [key, value] : written.items()) {
    if (lean.contains(key) == false) continue;
    json::Value without = written;
    without.erase(key);
    auto r = json::Codec<CycleCore>::read(without);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), "missing field `" + key + "`");
  }

  // A short array names the first missing required member: `legs` after the optional `exit`.
  json::Value elements = json::Value::array();
  for (const auto& [key, value] : written.items())
    if (elements.size() < 18) elements.push_back(value);
  auto short_array = json::Codec<CycleCore>::read(elements);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 19, expected struct CycleCore with 27 elements");
  elements.erase(elements.size() - 1);
  EXPECT_EQ(json::Codec<CycleCore>::read(elements).error(), "invalid length 17, expected struct CycleCore with 27 elements");

  for (const Case& c2 : std::vector<Case>{
           {R"({"botId":"b","exit":"Tp"})", "!unknown variant `Tp`, expected one of `tp`, `trail`, `sl`, `liq`, `stop`, `gridTp`, "
                                              "`timeout`, `ddstop`, `portfolioDd`, `dailyStop`, `remoteKill`, `manual`, "
                                              "`keyResetBookClose`, `end`, `sizeDown`"},
           {R"({"botId":"b","events":null})", "!invalid type: null, expected a sequence"},
           {R"({"botId":"b","costs":{"maker":0,"taker":0,"slippage":0,"mmr":0}})", "!missing field `funding`"},
           {R"({"botId":"b","events":[{"clientId":"c"}]})", "!missing field `ts`"},
           {R"({"seq":-3})", "!invalid value: integer `-3`, expected u32"},
       })
    json::testing::check<CycleCore>(c2);
}

TEST(CycleStateRecord, EngineTagAnywhereAndFullArrays) {
  json::Value state = json::Codec<CycleState>::write(CycleState{core(), dca()});
  json::Value engine = state["engine"];
  engine.erase("engine");
  engine["engine"] = "dca";  // the tag last
  json::Value moved = state;
  moved["engine"] = engine;
  auto last = json::read_text<CycleState>(json::to_text(moved));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(json::write_text(*last), json::to_text(state));

  const auto engine_error = [&](const json::Value& e) {
    json::Value s = state;
    s["engine"] = e;
    auto r = json::read_text<CycleState>(json::to_text(s));
    return r ? std::string("read") : r.error().substr(0, r.error().find(" at line "));
  };
  engine["engine"] = "DCA";
  EXPECT_EQ(engine_error(engine), "unknown variant `DCA`, expected one of `dca`, `grid`");
  engine["engine"] = 0;
  EXPECT_EQ(engine_error(engine), "invalid type: integer `0`, expected variant identifier");
  engine.erase("engine");
  EXPECT_EQ(engine_error(engine), "missing field `engine`");

  // Arrays: the tag, then every member of the state, optional ones included.
  json::Value dca_array = json::Value::array({"dca"});
  const json::Value dca_written = json::Codec<DcaState>::write(dca());
  for (const auto& [key, value] : dca_written.items()) dca_array.push_back(value);
  EXPECT_EQ(engine_error(dca_array), "read");
  dca_array.erase(dca_array.size() - 1);
  EXPECT_EQ(engine_error(dca_array), "invalid length 19, expected struct DcaState with 20 elements");

  json::Value grid_array = json::Value::array({"grid"});
  const json::Value grid_written = json::Codec<GridState>::write(grid(3));
  for (const auto& [key, value] : grid_written.items()) grid_array.push_back(value);
  EXPECT_EQ(engine_error(grid_array), "read");
  grid_array.erase(grid_array.size() - 1);
  EXPECT_EQ(engine_error(grid_array), "invalid length 22, expected struct GridState with 23 elements");

  json::Value grid_object = json::Codec<GridState>::write(grid(3));
  grid_object["side"] = json::Value::array({1, 128, 0});
  grid_object["engine"] = "grid";
  EXPECT_EQ(engine_error(grid_object), "invalid value: integer `128`, expected i8");
  for (const char* optional : {"x", "trailLimit", "loStop", "hiStop", "tpTotal", "liq"}) grid_object.erase(optional);
  grid_object["side"] = json::Value::array({1, 0, -1});
  EXPECT_EQ(engine_error(grid_object), "read");
  grid_object.erase("shifts");
  EXPECT_EQ(engine_error(grid_object), "missing field `shifts`");

  json::Value dca_object = json::Codec<DcaState>::write(dca());
  dca_object["engine"] = "dca";
  for (const char* optional : {"sl", "liq", "trPct", "slPct", "peak", "trailPx"}) dca_object.erase(optional);
  EXPECT_EQ(engine_error(dca_object), "read");
  dca_object.erase("tpLeg");
  EXPECT_EQ(engine_error(dca_object), "missing field `tpLeg`");

  EXPECT_EQ(json::Codec<CycleState>::read(json::Value::parse(R"({"core":{}})")).error(), "missing field `botId`");
  json::Value no_engine = state;
  no_engine.erase("engine");
  EXPECT_EQ(json::Codec<CycleState>::read(no_engine).error(), "missing field `engine`");
}

TEST(CycleStateRecord, NotFiniteNumbers) {
  CycleCore c = core();
  c.prev_close = NAN;
  auto back = json::read_text<CycleCore>(json::write_text(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->prev_close);
  c.cash = -INFINITY;
  auto refused = json::read_text<CycleCore>(json::write_text(c));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid type: null, expected f64")) << refused.error();
}

TEST(RuntimeRecord, EveryMemberDefaulted) {
  const std::string defaults =
      R"({"nextDecisionMs":0,"chainCycles":0,"startTriggered":false,"util":{"marginBars":0.0,"commitBars":0.0,"bars":0.0},"maxDdQuote":0.0})";
  for (const Case& c : std::vector<Case>{
           {"{}", defaults},
           {"[]", defaults},
           {R"({"maxDdQuote":-12,"util":[1,2,3],"startTriggered":true,"chainCycles":4,"nextDecisionMs":1700000000001})",
            R"({"nextDecisionMs":1700000000001,"chainCycles":4,"startTriggered":true,"util":{"marginBars":1.0,"commitBars":2.0,"bars":3.0},"maxDdQuote":-12.0})"},
           {R"([5, 1, true])", R"({"nextDecisionMs":5,"chainCycles":1,"startTriggered":true,"util":{"marginBars":0.0,"commitBars":0.0,"bars":0.0},"maxDdQuote":0.0})"},
           {R"({"util":{"marginBars":1,"commitBars":2}})", "!missing field `bars`"},
           {R"({"util":null})", "!invalid type: null, expected struct Utilisation"},
           {R"({"startTriggered":null})", "!invalid type: null, expected a boolean"},
           {R"({"nextDecisionMs":-1})", "!invalid value: integer `-1`, expected u64"},
           {R"({"chainCycles":1,"chainCycles":1})", "!duplicate field `chainCycles`", true},
       })
    json::testing::check<Runtime>(c);
}

TEST(CycleRecords, CostsAndEquitySamples) {
  EXPECT_EQ(json::write_text(kFuturesCosts), R"({"maker":0.0002,"taker":0.0005,"slippage":0.0002,"mmr":0.005,"funding":true})");
  EXPECT_EQ(json::write_text(kSpotCosts), R"({"maker":0.001,"taker":0.001,"slippage":0.0002,"mmr":0.0,"funding":false})");
  for (const Case& c : std::vector<Case>{
           {"[1700000000000, 1000]", R"({"ts":1700000000000,"equity":1000.0})"},
           {R"({"equity":1})", "!missing field `ts`"},
           {"[1]", "!invalid length 1, expected struct EquitySample with 2 elements"},
       })
    json::testing::check<EquitySample>(c);
}

}  // namespace
}  // namespace velmora::bot::strategy
