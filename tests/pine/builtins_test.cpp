// The general built-ins under QuickJS-ng, through the engine thread: every case is a probe in one script run over
// three hourly bars, so number formatting, colours, math and the bar variables are checked on the shipped engine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/build_paths.hpp"
#include "json/text.hpp"
#include "pine/runtime.hpp"
#include "files.hpp"

namespace velmora::pine {
namespace {

using test_files::read_file;

const std::string& test_engine() {
  static const std::string script = read_file(fakes::build_paths::pine_test_engine);
  return script;
}

// Hourly bars from 1,700,000,000,000 ms, closes 10, 11, 13.
json::Value three_bars() {
  json::Value bars = json::Value::array();
  const double closes[] = {10, 11, 13};
  for (int i = 0; i < 3; ++i) {
    bars.push_back(json::Value{{"t", 1'700'000'000'000 + i * 3'600'000}, {"o", closes[i]}, {"h", closes[i] + 1},
                               {"l", closes[i] - 1}, {"c", closes[i]}, {"v", 5}});
  }
  return bars;
}

json::Value outputs_reply(const std::string& body) {
  const json::Value request{{"source", "//@version=6\nindicator(\"T\")\n" + body}, {"bars", three_bars()},
                            {"inputs", json::Value::object()}, {"symbol", "BTCUSDT"}, {"intervalMs", 3600000},
                            {"wallMs", 60000}};
  const runtime::EngineSetup setup{.script = test_engine(), .deadline = std::chrono::seconds(60)};
  auto reply = runtime::run_on_engine_thread(runtime::EngineEntry::outputs, json::to_text(request), setup);
  EXPECT_TRUE(reply.has_value()) << reply.error().message;
  auto got = json::parse_strict(reply ? *reply : std::string("null"));
  EXPECT_TRUE(got.has_value());
  return got ? *got : json::Value();
}

struct Case {
  std::string expr;
  std::string want;  // compact JSON of the values on the three bars, or of the value on the last bar alone
};

TEST(PineBuiltins, ValuesUnderQuickJs) {
  const std::vector<Case> cases = {
      // Number formatting: toFixed rounding of the exact double, trimming and the unsigned zero.
      {"str.tostring(1.5)", R"("1.5")"},
      {"str.tostring(0.1 + 0.2)", R"("0.3")"},
      {"str.tostring(7)", R"("7")"},
      {"str.tostring(-1e-9)", R"("0")"},
      {"str.tostring(1234.5678, '#.##')", R"("1234.57")"},
      {"str.tostring(1234, '#.00')", R"("1234.00")"},
      {"str.tostring(1234.5678, '#,###')", R"("1235")"},
      {"str.tostring(2.5, '0.0#')", R"("2.5")"},
      {"str.tostring(2500000, format.volume)", R"("2.5M")"},
      {"str.tostring(-1500, format.volume)", R"("-1.5K")"},
      {"str.tostring(0.1234, format.percent)", R"("0.12%")"},
      {"str.tostring(3.14159, format.mintick)", R"("3.14")"},
      {"str.tostring(3, format.mintick)", R"("3.00")"},
      {"str.tostring(1.25, format.price)", R"("1.25")"},
      {"str.tostring(na)", R"("NaN")"},
      {"str.tostring(true)", R"("true")"},
      {"str.tostring(color.red)", R"("#F23645FF")"},
      {"str.tostring(color.new(color.blue, 80))", R"("#2962FF33")"},
      {"str.format('{0} and {1,number,#.#}', 'a', 2.25)", R"("a and 2.3")"},
      {"str.format('{} {', 4)", R"("4 {")"},
      {"str.format(na, 1)", "null"},
      {"str.length('a\xF0\x9F\x98\x80')", "3"},
      {"str.contains('abc', 'bc')", "true"},
      {"str.contains(na, 'bc')", "false"},
      // Colours.
      {"color.t(color.new(color.red, 150))", "100"},
      {"color.r(color.rgb(300, 0, 0))", "255"},
      {"color.r(color.from_gradient(5, 0, 10, color.black, color.white))", "154.5"},
      {"str.tostring(color.from_gradient(5, 0, 10, color.black, color.white))", R"("#9B9DA2FF")"},
      {"str.tostring(color.from_gradient(50, 0, 10, color.black, color.white))", R"("#FFFFFFFF")"},
      {"color.new(na, 10)", "null"},
      // Math.
      {"math.round(2.5)", "3"},
      {"math.round(-2.5)", "-2"},
      {"math.round(1.2345, 2)", "1.23"},
      {"math.sqrt(-1)", "null"},
      {"math.log(0)", "null"},
      {"math.max(1, na)", "null"},
      {"math.max(1, 5, 3)", "5"},
      {"math.avg(1, 2, 4)", "2.3333333333333335"},
      {"math.pow(2, 10)", "1024"},
      {"math.ceil(-1.5)", "-1"},
      {"math.round_to_mintick(1.23456)", "1.23"},
      {"math.sum(close, 2)", "[null,21,24]"},
      {"math.random()", "[0.6270739405881613,0.002735721180215478,0.5274470399599522]"},
      // A seeded site keeps the generator of its first seed.
      {"math.random(0, 10, 42 + bar_index - 472222)", "[6.011037519201636,4.482905589975417,8.524657934904099]"},
      {"math.pi", "3.141592653589793"},
      // Conversions and na.
      {"nz(na, 5)", "5"},
      {"nz(na)", "0"},
      {"nz(close[1])", "[0,10,11]"},
      {"na(close[1])", "[true,false,false]"},
      {"fixnan(bar_index == 472223 ? na : close)", "[10,10,13]"},
      {"int(-2.7)", "-2"},
      {"int(true)", "1"},
      {"bool(0)", "false"},
      {"bool('')", "true"},
      {"float(na)", "null"},
      // Bar variables.
      {"bar_index", "[472222,472223,472224]"},
      {"last_bar_index", "[472224,472224,472224]"},
      {"barstate.isfirst", "[true,false,false]"},
      {"barstate.islast", "[false,false,true]"},
      {"barstate.isconfirmed", "true"},
      {"time_close - time", "3600000"},
      {"hlcc4", "[10,11,13]"},
      {"high[1]", "[null,11,12]"},
      {"timeframe.period", R"("60")"},
      {"syminfo.ticker", R"("BTCUSDT")"},
      {"syminfo.mintick", "0.01"},
  };
  std::string body;
  for (const auto& c : cases) body += "probe(" + c.expr + ")\n";
  const auto reply = outputs_reply(body);
  ASSERT_EQ(reply["ok"], true) << json::to_text(reply);
  const auto& outputs = reply["outputs"];
  ASSERT_EQ(outputs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& values = outputs[i]["values"];
    const bool whole = cases[i].want.starts_with('[');
    EXPECT_EQ(json::to_text(whole ? values : values[2]), cases[i].want) << cases[i].expr;
  }
}

TEST(PineBuiltins, RuntimeErrorsUnderQuickJs) {
  const std::pair<std::string, std::string> cases[] = {
      {"str.tostring(1, 'abc')", R"(str.tostring: format "abc" is not supported in Zare-daro v1)"},
      {"str.tostring(1, '#.#.#')", R"(str.tostring: format "#.#.#" is not supported in Zare-daro v1)"},
      {"str.format('{2}', 1)", "str.format: placeholder {2} has no matching argument"},
      {"str.format('{1.5}', 1, 2)", "str.format: placeholder {1.5} has no matching argument"},
      {"str.format('{0,date}', 1)",
       "str.format: only {0} and {0,number,#.##} placeholders are supported in Zare-daro v1 (got {0,date})"},
      {"math.sum(close, 0)", "math.sum: length must be at least 1 (got 0)"},
  };
  for (const auto& [expr, message] : cases) {
    const auto reply = outputs_reply("x = " + expr + "\n");
    EXPECT_EQ(reply["ok"], false) << expr;
    EXPECT_EQ(reply["error"]["message"], message) << expr;
    EXPECT_EQ(reply["error"]["line"], 3) << expr;
  }
}

}  // namespace
}  // namespace velmora::pine
