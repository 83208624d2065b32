#include "signal/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record_cases.hpp"
#include "signal/client.hpp"

namespace velmora::signal {
namespace {

using json::testing::Case;

const std::string kReq =
    R"("id":"s1","symbol":"BTCUSDT","direction":"long","entry":100,"sl":95,)"
    R"("expires_at":"2024-01-02T00:00:00Z","created_at":"2024-01-01T00:00:00Z")";
std::string sig(std::string extra = "") { return "{" + kReq + (extra.empty() ? "" : "," + extra) + "}"; }
// The required members with one of them given another value.
std::string sig_with(std::string_view from, std::string_view to) {
  std::string s = sig();
  s.replace(s.find(from), from.size(), to);
  return s;
}

// The written form of the required members alone; `tail` replaces members from "tp" on.
std::string out(std::string_view from = "", std::string_view to = "") {
  std::string s =
      R"({"id":"s1","symbol":"BTCUSDT","timeframe":null,"market_type":null,"direction":"long","mode":"",)"
      R"("entry":100.0,"tp":[],"sl":95.0,"confidence":0.0,"regime":null,"confluence":[],"combo":null,"rr":0.0,)"
      R"("investment_score":null,"regenerated":false,"regenerated_at":null,"management_plan":null,)"
      R"("instrumentation":null,"expires_at":"2024-01-02T00:00:00Z","created_at":"2024-01-01T00:00:00Z"})";
  if (!from.empty()) s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(Signal, ReaderTable) {
  for (const Case& c : std::vector<Case>{
           {sig(), out()},
           {sig(R"("foo":1)"), out()},
           {sig(R"("tp":null)"), out()},
           {sig(R"("tp":[])"), out()},
           {sig(R"("tp":[101.5,110])"), out(R"("tp":[])", R"("tp":[101.5,110.0])")},
           {sig(R"("tp":[101.5,"102"])"), R"(!invalid type: string "102", expected f64)"},
           {sig(R"("confidence":1)"), out(R"("confidence":0.0)", R"("confidence":1.0)")},
           {sig(R"("confidence":null)"), "!invalid type: null, expected f64"},
           {sig(R"("regenerated":null)"), "!invalid type: null, expected a boolean"},
           {sig(R"("mode":null)"), "!invalid type: null, expected a string"},
           {sig(R"("timeframe":null,"combo":null,"market_type":null)"), out()},
           {sig(R"("timeframe":"1h")"), out(R"("timeframe":null)", R"("timeframe":"1h")")},
           {sig(R"("confluence":null)"), out()},
           {sig(R"("confluence":[{"source":"x"}])"),
            out(R"("confluence":[])", R"("confluence":[{"source":"x","score":0.0,"weighted":0.0}])")},
           {sig(R"("confluence":[{"score":1}])"), "!missing field `source`"},
           {sig(R"("management_plan":{})"),
            out(R"("management_plan":null)",
                R"("management_plan":{"breakeven_at_r":null,"partial_at_r":null,"partial_fraction":null})")},
           {sig(R"("management_plan":{"partial_at_r":1})"),
            out(R"("management_plan":null)",
                R"("management_plan":{"breakeven_at_r":null,"partial_at_r":1.0,"partial_fraction":null})")},
           {sig(R"("management_plan":[1,2])"),
            out(R"("management_plan":null)",
                R"("management_plan":{"breakeven_at_r":1.0,"partial_at_r":2.0,"partial_fraction":null})")},
           {sig(R"("management_plan":"x")"), R"(!invalid type: string "x", expected struct ManagementPlan)"},
           {sig(R"("instrumentation":{})"), out(R"("instrumentation":null)", R"("instrumentation":{})")},
           {sig(R"("instrumentation":{"b":[1,{"z":0,"y":1}],"a":"t"})"),
            out(R"("instrumentation":null)", R"("instrumentation":{"b":[1,{"z":0,"y":1}],"a":"t"})")},
           {sig(R"("instrumentation":[])"), "!invalid type: sequence, expected a map"},
           {sig(R"("instrumentation":"x")"), R"(!invalid type: string "x", expected a map)"},
           {sig_with(R"("direction":"long")", R"("direction":"LONG")"), "!unknown variant `LONG`, expected `long` or `short`"},
           {sig_with(R"("entry":100)", R"("entry":"5")"), R"(!invalid type: string "5", expected f64)"},
           {sig_with(R"("id":"s1")", R"("id":7)"), "!invalid type: integer `7`, expected a string"},
           {R"({"id":"s1","symbol":"X","direction":"long","entry":1,"expires_at":"a","created_at":"b"})",
            "!missing field `sl`"},
           {sig(R"("sl":96)"), "!duplicate field `sl`", true},
           {"5", "!invalid type: integer `5`, expected struct Signal"},
           {R"(["s1","BTCUSDT",null,null,"short","",100])",
            "!invalid length 7, expected struct Signal with 21 elements"},
       })
    json::testing::check<Signal>(c);
}

TEST(Signal, ArrayFormLengths) {
  json::Value a = json::Value::array({"s1", "BTCUSDT", nullptr, nullptr, "short", "", 100, nullptr, 105, 0, nullptr,
                                      nullptr, nullptr, 0, nullptr, false, nullptr, nullptr, nullptr, "e", "c"});
  auto s = json::Codec<Signal>::read(a);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->direction, Direction::Short);
  EXPECT_EQ(s->sl, 105.0);
  a.push_back(1);
  EXPECT_EQ(json::Codec<Signal>::read(a).error(), "invalid length 22, expected fewer elements in array");
}

TEST(Signal, SerializeListWritesNonFiniteAsNull) {
  auto s = json::read_text<Signal>(sig(R"("tp":[110,120],"management_plan":{"partial_fraction":0.5})"));
  ASSERT_TRUE(s);
  s->tp[1] = std::numeric_limits<double>::infinity();
  s->rr = std::nan("");
  s->management_plan->breakeven_at_r = std::numeric_limits<double>::infinity();
  const std::string text = Signal::serialize({*s, *s});
  EXPECT_TRUE(text.starts_with("[{\"id\":\"s1\"")) << text;
  EXPECT_NE(text.find(R"("tp":[110.0,null])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rr":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("management_plan":{"breakeven_at_r":null,"partial_at_r":null,"partial_fraction":0.5})"),
            std::string::npos);
  EXPECT_EQ(Signal::serialize({}), "[]");
}

TEST(ParseSignal, RejectionCarriesTheValuesOwnTexts) {
  using client::SignalRejection;
  struct Row {
    std::string in;
    SignalRejection want;
  };
  for (const Row& r : std::vector<Row>{
           {R"({"id":"s9","symbol":"ETHUSDT"})", {"s9", "ETHUSDT", "missing field `direction`"}},
           {R"({"id":9,"symbol":"ETHUSDT"})", {"—", "ETHUSDT", "invalid type: integer `9`, expected a string"}},
           {R"("text")", {"—", "—", R"(invalid type: string "text", expected struct Signal)"}},
           {"12", {"—", "—", "invalid type: integer `12`, expected struct Signal"}},
       }) {
    auto got = client::parse_signal(json::Value::parse(r.in));
    ASSERT_FALSE(got) << r.in;
    EXPECT_EQ(got.error(), r.want) << r.in;
  }
  auto ok = client::parse_signal(json::Value::parse(sig()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, "s1");
}

TEST(ManagementPlan, FromText) {
  EXPECT_EQ(ManagementPlan::from_json("[]").value(), ManagementPlan{});
  EXPECT_EQ(ManagementPlan::from_json(R"({"breakeven_at_r":1,"partial_at_r":null})").value(),
            (ManagementPlan{1.0, std::nullopt, std::nullopt}));
  EXPECT_TRUE(ManagementPlan::from_json("[1,2,3,4]").error().starts_with(
      "invalid length 4, expected fewer elements in array"));
}

TEST(OstrelOutcome, ReadFromReplyData) {
  auto empty = OstrelOutcome::from_json(R"({"data":{}})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, OstrelOutcome{});

  auto full = OstrelOutcome::from_json(
      R"({"ok":true,"data":{"exit_type":"tp_hit","exit_at":"2024-01-01T00:00:00Z","exit_price":110,)"
      R"("market_type":"futures","stop_loss":95,"take_profit":[110,120],"management_plan":{"x":1},)"
      R"("invalidation_reason":"","execution":{"partial_reachable":true}}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->exit_price, 110.0);
  EXPECT_EQ(full->take_profit, (std::vector<double>{110, 120}));
  EXPECT_TRUE(full->management_plan.has_value());
  EXPECT_TRUE(full->execution->partial_reachable);

  EXPECT_FALSE(OstrelOutcome::from_json(R"({"data":{"management_plan":null}})")->management_plan.has_value());
  EXPECT_TRUE(OstrelOutcome::from_json(R"({"data":{"stop_loss":"1"}})").error().starts_with(
      R"(invalid type: string "1", expected f64)"));
  EXPECT_TRUE(OstrelOutcome::from_json(R"({"ok":true})").error().starts_with("missing field `data`"));
}

}  // namespace
}  // namespace velmora::signal
