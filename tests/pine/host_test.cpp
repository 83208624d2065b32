// The compile and run operations: the request they write, how they read the engine's replies, and the bar test.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "json/text.hpp"
#include "pine/host.hpp"
#include "pine/runtime.hpp"

namespace velmora::pine {
namespace {

using runtime::EngineSetup;

// A script whose entry answers a fixed text.
std::string answering(std::string_view entry, std::string_view reply) {
  return "var PineHost = { " + std::string(entry) + ": function () { return " +
         json::to_text(json::Value(std::string(reply))) + "; } };";
}

TEST(PineCompile, PassesTheReplyOnWithTheHash) {
  const std::string reply =
      R"({"ok":true,"error":null,"title":"T","overlay":true,)"
      R"("inputs":[{"id":0,"type":"int","title":"len","defval":14},{"title":"b","id":1,"type":"bool"}],)"
      R"("triggers":[{"id":"alert#0","kind":"alert","title":"Long","line":3},{"id":"shape#0","kind":{"shape":null},"title":"","line":4}],"extra":[1]})";
  const std::string script = answering("compile", reply);
  auto out = runtime::compile("src", EngineSetup{.script = script});
  EXPECT_EQ(json::write_text(out),
            R"({"ok":true,"error":null,"title":"T","overlay":true,)"
            R"("inputs":[{"id":0,"type":"int","title":"len","defval":14},{"title":"b","id":1,"type":"bool"}],)"
            R"("triggers":[{"id":"alert#0","kind":"alert","title":"Long","line":3},{"id":"shape#0","kind":"shape","title":"","line":4}],)"
            R"("hash":"25a6634263c1b1f6fc4697a04e2b9904ea4b042a89af59dc93ec1f5d44848a26"})");
}

TEST(PineCompile, HashesTheExactBytes) {
  EXPECT_EQ(runtime::script_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(runtime::script_hash("a\n"), runtime::script_hash("a\r\n"));
  EXPECT_EQ(runtime::script_hash("a\n"), runtime::script_hash("a\n"));
}

TEST(PineCompile, TakesTheReplyAsItIsOrReportsItUnreadable) {
  struct Row {
    std::string reply;
    bool ok;
    std::string kind;
    std::string message;  // a prefix
  };
  const Row rows[] = {
      // No consistency test between ok and error.
      {R"({"ok":true,"error":{"kind":"syntax","message":"m","line":2,"col":3},"title":"","overlay":false,"inputs":[],"triggers":[]})",
       true, "syntax", "m"},
      // A compile reply's out-of-memory error keeps the engine's kind.
      {R"({"ok":false,"error":{"kind":"runtime","message":"Internal Zare-daro error: out of memory","line":1,"col":1},"title":"","overlay":false,"inputs":[],"triggers":[]})",
       false, "runtime", "Internal Zare-daro error: out of memory"},
      {R"({"ok":true,"title":"","overlay":false,"inputs":[]})", false, "runtime",
       "Pine runner: unreadable engine reply (missing field `triggers`"},
      {R"({"ok":true,"title":"","overlay":false,"inputs":[],"triggers":[{"id":"x","kind":"line","title":"","line":1}]})",
       false, "runtime", "Pine runner: unreadable engine reply (unknown variant `line`"},
      {R"({"ok":true,"ok":true,"title":"","overlay":false,"inputs":[],"triggers":[]})", false, "runtime",
       "Pine runner: unreadable engine reply (duplicate field `ok`"},
      {R"({"ok":true,"title":"","overlay":false,"inputs":{},"triggers":[]})", false, "runtime",
       "Pine runner: unreadable engine reply (invalid type: map, expected a sequence"},
      {"not json", false, "runtime", "Pine runner: unreadable engine reply ("},
      {R"([true,null,"",false,[],[]])", false, "runtime",
       "Pine runner: unreadable engine reply (invalid type: sequence, expected struct CompileReply"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    const std::string script = answering("compile", r.reply);
    auto out = runtime::compile("s", EngineSetup{.script = script});
    EXPECT_EQ(out.ok, r.ok);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->kind, r.kind);
    EXPECT_TRUE(out.error->message.starts_with(r.message)) << out.error->message;
    EXPECT_EQ(out.hash, runtime::script_hash("s"));
    if (!r.ok && r.kind == "runtime" && r.message.starts_with("Pine runner")) {
      EXPECT_EQ(out.title, "");
      EXPECT_FALSE(out.overlay);
      EXPECT_TRUE(out.inputs.empty());
      EXPECT_TRUE(out.triggers.empty());
    }
  }
  // An engine failure is inside the outcome too, hash included.
  auto failed = runtime::compile("s", EngineSetup{.script = "var PineHost = {};"});
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.error->message.starts_with("Pine engine: ")) << failed.error->message;
  EXPECT_EQ(failed.hash, runtime::script_hash("s"));
}

TEST(PineRun, ReadsTheResultGroupAsAWhole) {
  struct Row {
    std::string reply;
    std::string expected;  // the outcome as "fired|bars|inputs", or the error as "kind:message:line:col"
  };
  const std::string no_result = "runtime:Pine runner: engine reply without a result:1:1";
  const Row rows[] = {
      {R"({"ok":true,"fired":["alert#0","shape#1"],"bars":10,"numeric_inputs":[["len",14],["mult",2.5]]})",
       "alert#0,shape#1,|10|len=14.0,mult=2.5,"},
      {R"({"ok":true,"fired":[],"bars":10,"numeric_inputs":[],"error":{"kind":"runtime","message":"x","line":1,"col":1}})",
       "|10|"},
      {R"({"ok":true,"fired":[],"bars":10,"numeric_inputs":[],"later":{"a":1}})", "|10|"},
      {R"({"ok":true,"fired":[],"bars":10})", no_result},
      {R"({"ok":false})", no_result},
      {R"({"ok":true,"fired":[],"bars":10,"numeric_inputs":[["len",null]]})", no_result},
      {R"({"ok":true,"fired":[1],"bars":10,"numeric_inputs":[]})", no_result},
      {R"({"ok":true,"fired":[],"bars":10.5,"numeric_inputs":[]})", no_result},
      {R"({"ok":true,"fired":[],"bars":-1,"numeric_inputs":[]})", no_result},
      {R"({"ok":true,"fired":[],"bars":1,"numeric_inputs":[["a",1,2]]})", no_result},
      {R"({"ok":false,"error":{"kind":"syntax","message":"Unexpected character '$'","line":2,"col":7}})",
       "syntax:Unexpected character '$':2:7"},
      {R"({"ok":false,"error":{"kind":"runtime","message":"Internal Zare-daro error: out of memory","line":4,"col":2}})",
       "limit:Internal Zare-daro error: out of memory:4:2"},
      {R"({"ok":false,"error":{"kind":"type","message":"out of memory","line":1,"col":1}})",
       "type:out of memory:1:1"},
      {R"({"ok":false,"error":{"kind":"runtime","message":"Out Of Memory","line":1,"col":1}})",
       "runtime:Out Of Memory:1:1"},
      {R"({"ok":false,"error":{"kind":"runtime","message":"x","line":1}})",
       "runtime:Pine runner: unreadable engine reply (missing field `col` at line 1 column 61):1:1"},
      {R"({"ok":true,"ok":false})", "runtime:Pine runner: unreadable engine reply (duplicate field `ok` at line 1 column 15):1:1"},
      {"[]", "runtime:Pine runner: unreadable engine reply (invalid type: sequence, expected struct RunReply at line 1 column 2):1:1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    auto out = host::run_result(r.reply);
    std::string got;
    if (out) {
      for (const auto& f : out->fired) got += f + ",";
      got += "|" + std::to_string(out->bars) + "|";
      for (const auto& [k, v] : out->numeric_inputs) got += k + "=" + json::to_text(json::Value(v)) + ",";
    } else {
      const auto& e = out.error();
      got = e.kind + ":" + e.message + ":" + std::to_string(e.line) + ":" + std::to_string(e.col);
    }
    EXPECT_EQ(got, r.expected);
  }
}

TEST(PineRun, WritesTheRequestCompactly) {
  const std::vector<PineBar> bars{{1'700'000'000'000, 1.5, 2.0, 1.0, 0.1 + 0.2, 100.0},
                                  {1'700'003'600'000, 1e21, 1e-7, 3.0, 4.0, 0.0}};
  const json::Value inputs = json::Value::parse(R"({"1":2.5,"0":"x"})");
  EXPECT_EQ(host::run_request_text("a\"\nb", bars, inputs, "BTCUSDT", 0),
            R"({"source":"a\"\nb","bars":[{"t":1700000000000,"o":1.5,"h":2,"l":1,"c":0.30000000000000004,"v":100},)"
            R"({"t":1700003600000,"o":1e+21,"h":1e-07,"l":3,"c":4,"v":0}],"inputs":{"1":2.5,"0":"x"},)"
            R"("symbol":"BTCUSDT","intervalMs":null,"wallMs":3000})");
  EXPECT_EQ(host::run_request_text("", {}, json::Value::object(), "ETHUSDT", 3'600'000),
            R"({"source":"","bars":[],"inputs":{},"symbol":"ETHUSDT","intervalMs":3600000,"wallMs":3000})");
}

// Bar values are written from their digits when they are short decimals; the text is std::to_chars's all the same.
TEST(PineRun, WritesEveryBarValueAsStdToCharsDoes) {
  std::vector<double> values{0.1 + 0.2, 1e21, 1e-7, 43123.45, 1e-5, 1e-6, 9.99e-7, 1.2345e-6, 1e15 - 1, 1e15,
                             999999999999999.9, 99999999999999.98, 4300000, 43000000, 430000000000000, 12345678.9,
                             100, 1, 0.5, -0.0, 0.0, -43123.45, 5e-324, 2.2250738585072014e-308,
                             1.7976931348623157e308, 1 / 3.0, 2000 / 3.0, 123456.789012345, 0.1, 0.7, 1.23456789,
                             9.87654321e-5, 0.00012, 1234567.125, 3.000000001, 0.123456789};
  std::mt19937_64 random(7);
  for (int i = 0; i < 30'000; ++i) {
    // A decimal of up to 17 digits with up to 10 of them after the point, then any finite bit pattern.
    const auto digits = static_cast<int>(random() % 17) + 1;
    const auto whole = random() % static_cast<std::uint64_t>(std::pow(10.0, digits));
    const double v = static_cast<double>(whole) / std::pow(10.0, static_cast<double>(random() % 11));
    values.push_back(random() % 2 ? -v : v);
    const double bits = std::bit_cast<double>(random());
    if (std::isfinite(bits)) values.push_back(bits);
  }
  while (values.size() % 5 != 0) values.push_back(1.0);
  std::vector<PineBar> bars;
  for (std::size_t i = 0; i < values.size(); i += 5) {
    bars.push_back({i, values[i], values[i + 1], values[i + 2], values[i + 3], values[i + 4]});
  }
  const auto text = host::run_request_text("", bars, json::Value::object(), "X", 0);
  std::size_t at = text.find("\"bars\":[") + 8;
  for (std::size_t i = 0; i < values.size(); ++i) {
    at = text.find(':', at + 1);
    if (i % 5 == 0) at = text.find(':', at + 1);  // past the bar's time
    const auto end = text.find_first_of(",}", at);
    char want[32];
    const auto r = std::to_chars(want, want + sizeof want, values[i]);
    ASSERT_EQ(text.substr(at + 1, end - at - 1), std::string(want, r.ptr)) << "value " << i;
  }
}

TEST(PineRun, RefusesANonFiniteBarBeforeAnyEngineStarts) {
  std::vector<PineBar> bars(5, PineBar{1, 1.0, 1.0, 1.0, 1.0, 1.0});
  bars[3].h = std::numeric_limits<double>::infinity();
  bars[4].o = std::numeric_limits<double>::quiet_NaN();
  // The script would fail differently if it were evaluated.
  auto out = host::run("s", bars, json::Value::object(), "BTCUSDT", 0, EngineSetup{.script = "throw 1;"});
  EXPECT_EQ(out.error(), (PineErrorInfo{"runtime", "Bar 3 has a missing or non-finite value", 1, 1}));
}

TEST(PineRun, SendsTheRequestToTheEngineAndTimesTheRun) {
  const std::string script =
      "var PineHost = { run: function (t) { var r = JSON.parse(t); return JSON.stringify({ ok: true,"
      " fired: [r.symbol, String(r.intervalMs), String(r.wallMs), r.inputs['0']], bars: r.bars.length,"
      " numeric_inputs: [['close', r.bars[1].c]] }); } };";
  const std::vector<PineBar> bars{{1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 42.25, 1}};
  auto out = host::run("s", bars, json::Value::parse(R"({"0":"v"})"), "BTCUSDT", 0, EngineSetup{.script = script});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->fired, (std::vector<std::string>{"BTCUSDT", "null", "3000", "v"}));
  EXPECT_EQ(out->bars, 2u);
  EXPECT_EQ(out->numeric_inputs, (std::vector<std::pair<std::string, double>>{{"close", 42.25}}));
  EXPECT_LT(out->run_ms, 60'000u);

  // The host's own errors keep their kind, out of memory included.
  auto host_error = host::run("s", bars, json::Value::object(), "BTCUSDT", 0,
                              EngineSetup{.script = "var PineHost = { run: function () { throw null; } };"});
  EXPECT_EQ(host_error.error(), (PineErrorInfo{"runtime", "Pine engine: out of memory", 1, 1}));
}

}  // namespace
}  // namespace velmora::pine
