#include "bot/strategy/backtest/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/record_cases.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy {
namespace {

using json::testing::Case;

BacktestCycle cycle(std::uint32_t seq, bool open_at_end) {
  return BacktestCycle{.seq = seq, .opened_at = 1'700'000'000'000, .closed_at = 1'700'000'900'000,
                       .exit = open_at_end ? "end" : "tp", .anchor_price = 101.25, .avg_entry = 99.5,
                       .so_filled = 3, .fills = 5, .fees_quote = 0.41, .funding_quote = -0.02, .pnl_quote = 12.5,
                       .pnl_pct_budget = 1.25, .max_adverse_pct = -3.5, .open_at_end = open_at_end};
}

BacktestRun full_run() {
  BacktestRun run;
  run.id = "bt_abcdefghijkl";
  run.created_at = 1'766'000'000'000;
  run.config.name = "DCA";
  run.config.symbol = "BTCUSDT";
  run.config.budget = 1000;
  run.config.leverage = 1;
  run.config.params = DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5,
                                .step_scale = 1.3, .volume_scale = 1.4, .tp_pct = 2};
  run.symbol = "BTCUSDT";
  run.market = MarketKind::Spot;
  run.interval = "1h";
  run.start_ms = 1'765'000'000'000;
  run.end_ms = 1'765'086'400'000;
  run.data = BacktestData{.source = "maker, binance", .candle_count = 22, .expected_candles = 24,
                          .coverage_pct = 91.66666666666667, .missing_bars = 2, .dropped_candles = 1,
                          .requests = 1, .funding_included = false};
  BacktestResult& r = run.result;
  r.budget = 1000;
  r.bars = 22;
  r.first_bar_ms = run.start_ms;
  r.last_bar_ms = run.end_ms - 1;
  r.closed_cycles = 1;
  r.wins = 1;
  r.closed_pnl_quote = 12.5;
  r.open_at_end = cycle(2, true);
  r.open_at_end_pnl_quote = 12.5;
  r.total_pnl_quote = 25;
  r.total_pnl_pct = 2.5;
  r.max_drawdown_quote = -35;
  r.max_drawdown_pct = -3.5;
  r.longest_underwater_ms = 7'200'000;
  r.deepest_so = 3;
  r.total_fills = 10;
  r.fees_quote = 0.82;
  r.funding_quote = -0.04;
  r.exits = {{"tp", 1}};
  r.end_state = "inCycle";
  r.notes = {{"strategyDataGap", 2}, {"fundingUnknown", 1}};
  r.utilisation_in_position = 0.25;
  r.utilisation_committed = 0.75;
  r.equity = {{r.first_bar_ms + 3'599'999, 1000}, {r.last_bar_ms, 1025}};
  r.cycles = {cycle(1, false), cycle(2, true)};
  return run;
}

TEST(BacktestRecords, RunRoundTripsByteForByte) {
  const BacktestRun run = full_run();
  const std::string text = json::write_text(run);
  // Every member in declaration order; maps in ascending key order; absent optionals as null.
  EXPECT_TRUE(text.starts_with(R"({"id":"bt_abcdefghijkl","createdAt":1766000000000,"config":{)")) << text;
  EXPECT_NE(text.find(R"("market":"spot","interval":"1h","startMs":1765000000000,"endMs":1765086400000,)"
                      R"("data":{"source":"maker, binance","candleCount":22,"expectedCandles":24,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("notes":{"fundingUnknown":1,"strategyDataGap":2})"), std::string::npos);
  EXPECT_NE(text.find(R"("gridClosingFills":null,"totalFills":10)"), std::string::npos);
  EXPECT_NE(text.find(R"("deadReason":null)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("cyclesTruncated":false}})")) << text;
  auto back = json::read_text<BacktestRun>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, run);
  EXPECT_EQ(json::write_text(*back), text);

  // The array form: every member in declaration order.
  json::Value arr = json::Value::array();
  const json::Value obj = json::Codec<BacktestRun>::write(run);
  for (const auto& [k, v] : obj.items()) arr.push_back(v);
  auto from_array = json::Codec<BacktestRun>::read(arr);
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, run);
  arr.erase(arr.size() - 1);
  auto nine = json::Codec<BacktestRun>::read(arr);
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error(), "invalid length 9, expected struct BacktestRun with 10 elements");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(BacktestRecords, RunReaderRules) {
  const std::string text = json::write_text(full_run());
  const std::string created = R"("createdAt":1766000000000)";
  const std::string market = R"("market":"spot")";
  for (const Case& c : std::vector<Case>{
           {replaced(text, created, R"("createdAt":1.5e12)"), "!invalid type: floating point `1500000000000.0`, expected u64"},
           {replaced(text, created, R"("createdAt":-1)"), "!invalid value: integer `-1`, expected u64"},
           {replaced(text, market, R"("market":{"spot":null})"), text},
           {replaced(text, market, R"("market":"Spot")"), "!unknown variant `Spot`, expected one of `futures`, `spot`"},
           {replaced(text, market, R"("market":{"spot":1})"), "!invalid type: integer `1`, expected unit variant"},
           {replaced(text, R"({"id":)", R"({"extra":[1,{"a":2}],"id":)"), text},
           {replaced(text, created, R"("createdAt":1,"createdAt":2)"), "!duplicate field `createdAt`", true},
       })
    json::testing::check<BacktestRun>(c);
  // A run without its result fails.
  auto cut = json::Value::parse(text);
  cut.erase("result");
  auto no_result = json::Codec<BacktestRun>::read(cut);
  ASSERT_FALSE(no_result.has_value());
  EXPECT_EQ(no_result.error(), "missing field `result`");
}

TEST(BacktestRecords, DataReaderRules) {
  const std::string full =
      R"({"source":"maker","candleCount":24,"expectedCandles":24,"coveragePct":100.0,"missingBars":0,)"
      R"("droppedCandles":0,"requests":1,"fundingIncluded":true})";
  const std::string nulls =
      R"({"source":"maker","candleCount":24,"expectedCandles":null,"coveragePct":null,"missingBars":0,)"
      R"("droppedCandles":0,"requests":1,"fundingIncluded":true})";
  for (const Case& c : std::vector<Case>{
           {full, full},
           {nulls, nulls},
           {R"({"source":"maker","candleCount":24,"missingBars":0,"droppedCandles":0,"requests":1,"fundingIncluded":true})", nulls},
           {R"({"source":"maker","candleCount":24,"droppedCandles":0,"requests":1,"fundingIncluded":true})", "!missing field `missingBars`"},
           {R"(["maker",24,null,null,0,0,1,true])", nulls},
           {R"(["maker",24,null,null,0,0,1])", "!invalid length 7, expected struct BacktestData with 8 elements"},
           {R"(["maker",24,null,null,0,0,1,true,5])", "!invalid length 9, expected fewer elements in array"},
           {replaced(full, R"("droppedCandles":0)", R"("droppedCandles":4294967296)"), "!invalid value: integer `4294967296`, expected u32"},
           {replaced(full, R"("candleCount":24)", R"("candleCount":24.0)"), "!invalid type: floating point `24.0`, expected u64"},
           {replaced(full, R"("fundingIncluded":true)", R"("fundingIncluded":1)"), "!invalid type: integer `1`, expected a boolean"},
           {replaced(full, R"("source":"maker")", R"("source":null)"), "!invalid type: null, expected a string"},
           {"5", "!invalid type: integer `5`, expected struct BacktestData"},
       })
    json::testing::check<BacktestData>(c);
}

TEST(BacktestRecords, ResultAndCycleReaderRules) {
  const BacktestResult result = full_run().result;
  const std::string text = json::write_text(result);
  json::Value bare = json::Value::parse(text);
  for (const char* k : {"openAtEnd", "deepestSo", "gridClosingFills", "deadReason"}) bare.erase(k);
  BacktestResult nulled = result;
  nulled.open_at_end.reset();
  nulled.deepest_so.reset();
  const std::string exits = R"("exits":{"tp":1})";
  for (const Case& c : std::vector<Case>{
           {bare.dump(), json::write_text(nulled)},
           {replaced(text, exits, R"("exits":{"tp":1,"sl":2,"tp":3})"), replaced(text, exits, R"("exits":{"sl":2,"tp":3})"), true},
           {replaced(text, exits, R"("exits":{"tp":-1})"), "!invalid value: integer `-1`, expected u32"},
           {replaced(text, R"("budget":1000.0)", R"("budget":null)"), "!invalid type: null, expected f64"},
           {replaced(text, R"("cyclesTruncated":false)", R"("cyclesTruncated":false,"later":null)"), text},
       })
    json::testing::check<BacktestResult>(c);
  for (const char* required : {"exits", "notes", "equity", "cycles"}) {
    json::Value v = json::Value::parse(text);
    v.erase(required);
    auto r = json::Codec<BacktestResult>::read(v);
    ASSERT_FALSE(r.has_value()) << required;
    EXPECT_EQ(r.error(), std::string("missing field `") + required + "`");
  }
  json::Value short_result = json::Value::array();
  const json::Value parsed = json::Value::parse(text);
  for (const auto& [k, v] : parsed.items())
    if (k != "cyclesTruncated") short_result.push_back(v);
  auto r29 = json::Codec<BacktestResult>::read(short_result);
  ASSERT_FALSE(r29.has_value());
  EXPECT_EQ(r29.error(), "invalid length 29, expected struct BacktestResult with 30 elements");

  const std::string grid_cycle =
      R"({"seq":4,"openedAt":10,"closedAt":20,"exit":"gridTp","anchorPrice":100.0,"avgEntry":null,"soFilled":null,)"
      R"("gridClosingFills":7,"fills":12,"feesQuote":0.5,"fundingQuote":0.0,"pnlQuote":0.0,"pnlPctBudget":0.0,)"
      R"("maxAdversePct":-1.5,"openAtEnd":false})";
  for (const Case& c : std::vector<Case>{
           {grid_cycle, grid_cycle},
           {R"([4,10,20,"gridTp",100.0,null,null,7,12,0.5,0.0,0.0,0.0,-1.5,false])", grid_cycle},
           {R"([4,10,20,"gridTp",100.0,null,null,7,12,0.5,0.0,0.0,0.0,-1.5])", "!invalid length 14, expected struct BacktestCycle with 15 elements"},
           {replaced(grid_cycle, R"("soFilled":null)", R"("soFilled":256)"), "!invalid value: integer `256`, expected u8"},
       })
    json::testing::check<BacktestCycle>(c);
}

TEST(BacktestRecords, NonFiniteFiguresAreWrittenAsNull) {
  BacktestData d{.source = "x", .coverage_pct = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_NE(json::write_text(d).find(R"("coveragePct":null)"), std::string::npos);
  BacktestSummary s = summarise(full_run().result);
  EXPECT_EQ(json::write_text(s),
            R"({"maxDrawdownPct":-3.5,"totalPnlPct":2.5,"gridClosingFills":null,"liquidations":0,"endState":"inCycle"})");
}

}  // namespace
}  // namespace velmora::bot::strategy
