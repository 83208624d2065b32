#include "bot/strategy/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "fakes/temp_dir.hpp"
#include "json/record_cases.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"

namespace velmora::bot::strategy {
namespace {

using json::testing::Case;

const std::string kDcaIn = R"({"kind":"dca","baseWeight":1,"safetyWeight":1,"maxSo":8,"soStepPct":2.5,"stepScale":1.3,"volumeScale":1.4,"tpPct":2})";
const std::string kDcaOut =
    R"({"kind":"dca","baseOrder":null,"safetyOrder":null,"baseWeight":1.0,"safetyWeight":1.0,"maxSo":8,)"
    R"("soStepPct":2.5,"stepScale":1.3,"volumeScale":1.4,"tpPct":2.0,"trailingPct":null,"slPct":null,"maxDurationMin":null})";
const std::string kGridOut =
    R"({"kind":"grid","range":{"type":"absolute","lower":90.0,"upper":110.0},"nGrids":10,"spacing":"geom",)"
    R"("stopOutPct":null,"trailingUp":false,"trailUpLimit":null,"takeProfitPct":null,"maxDurationMin":null})";
const std::string kRestartOut =
    R"({"cooldownMin":0,"maxCycles":null,"afterStop":true,"afterLiquidation":false,"priceBand":null,"endAtMs":null})";

// The required members with the given budget member text, then `rest`.
std::string config_in(const std::string& budget = R"("budget":500)", const std::string& rest = "") {
  return R"({"name":"A","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long",)" + budget +
         R"(,"leverage":3,"start":{"type":"immediately"},"params":)" + kDcaIn + rest + "}";
}
std::string config_out(const std::string& schema = "1", const std::string& flags = R"("pauseOnBtcBreak":true,"portfolioBreaker":true)") {
  return R"({"schemaVersion":)" + schema +
         R"(,"name":"A","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long","budget":500.0,)"
         R"("leverage":3,"start":{"type":"immediately"},"restart":)" + kRestartOut + R"(,"maxDrawdownPct":null,)" +
         flags + R"(,"params":)" + kDcaOut + R"(,"presetId":null})";
}
const std::string kArray15 = R"([1,"A","binance","futures","BTCUSDT","long",500,3,{"type":"immediately"},{},null,true,false,true,)" + kDcaIn;

TEST(StrategyConfigRecord, ReadAndWritten) {
  const std::string out = config_out();
  for (const Case& c : std::vector<Case>{
           {config_in(), out},
           {config_in(R"("budget":500)", R"(,"color":"red","kind":"dca")"), out},
           {config_in(R"("budget":500)", R"(,"maxDrawdownPct":null,"presetId":null,"restart":{})"), out},
           {config_in(R"("budget":500)", R"(,"pauseInBtcDowntrend":false)"), out},
           {config_in(R"("budget":500)", R"(,"pauseInBtcDowntrend":true)"),
            config_out("1", R"("pauseOnBtcBreak":true,"pauseInBtcDowntrend":true,"portfolioBreaker":true)")},
           {config_in(R"("budget":500)", R"(,"schemaVersion":7)"), config_out("7")},
           {config_in(R"("budget":500)", R"(,"leverage":0)"), "!duplicate field `leverage`", true},
           {config_in(R"("budget":100,"budget":200)"), "!duplicate field `budget`", true},
           {config_in(R"("budget":"500")"), R"(!invalid type: string "500", expected f64)"},
           {config_in(R"("budget":null)"), "!invalid type: null, expected f64"},
           {config_in(R"("budget":500)", R"(,"pauseOnBtcBreak":null)"), "!invalid type: null, expected a boolean"},
           {config_in(R"("budget":500)", R"(,"presetId":5)"), "!invalid type: integer `5`, expected a string"},
           {config_in(R"("budget":500)", R"(,"schemaVersion":4294967296)"),
            "!invalid value: integer `4294967296`, expected u32"},
           {R"({"exchangeId":"binance"})", "!missing field `name`"},
           {R"({"name":"A","exchangeId":"binance","market":"futures","side":"long"})", "!missing field `symbol`"},
           {R"({"name":"A","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long","budget":1,"leverage":3,"params":{"kind":"grid"}})",
            "!missing field `range`"},
           {R"({"name":"A","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long","budget":1,"leverage":3,"params":)" + kDcaIn + "}",
            "!missing field `start`"},
           {R"({"name":"A","exchangeId":"binance","market":"futures","symbol":"BTCUSDT","side":"long","budget":1,"leverage":3,"start":{"type":"immediately"}})",
            "!missing field `params`"},
           {R"({"name":"A","market":"perp"})", "!unknown variant `perp`, expected one of `futures`, `spot`"},
           {"null", "!invalid type: null, expected struct StrategyConfig"},
           // Arrays: the position of the first missing required member, not the count given.
           {kArray15 + "]", out},
           {kArray15 + R"(,"p1"])", config_out().substr(0, out.size() - 5) + R"("p1"})"},
           {kArray15 + ",null,1]", "!invalid length 17, expected fewer elements in array"},
           {R"([1,"A","binance","futures","BTCUSDT","long",500,3,{"type":"immediately"},{},null,true,false,true])",
            "!invalid length 14, expected struct StrategyConfig with 16 elements"},
           {R"([1,"A","binance","futures","BTCUSDT","long",500,3,{"type":"immediately"}])",
            "!invalid length 14, expected struct StrategyConfig with 16 elements"},
           {R"([1,"A","binance"])", "!invalid length 3, expected struct StrategyConfig with 16 elements"},
           {"[]", "!invalid length 1, expected struct StrategyConfig with 16 elements"},
       })
    json::testing::check<StrategyConfig>(c);
}

TEST(StrategyConfigRecord, LeverageIsAStrictU8) {
  for (const Case& c : std::vector<Case>{
           {config_in(R"("budget":500)").replace(config_in().find(R"("leverage":3)"), 12, R"("leverage":0)"),
            config_out().replace(config_out().find(R"("leverage":3)"), 12, R"("leverage":0)")},
           {config_in().replace(config_in().find(R"("leverage":3)"), 12, R"("leverage":2.0)"),
            "!invalid type: floating point `2.0`, expected u8"},
           {config_in().replace(config_in().find(R"("leverage":3)"), 12, R"("leverage":-1)"),
            "!invalid value: integer `-1`, expected u8"},
           {config_in().replace(config_in().find(R"("leverage":3)"), 12, R"("leverage":256)"),
            "!invalid value: integer `256`, expected u8"},
           {config_in().replace(config_in().find(R"("leverage":3)"), 12, R"("leverage":"3")"),
            R"(!invalid type: string "3", expected u8)"},
       })
    json::testing::check<StrategyConfig>(c);
}

// A stored text refuses a repeated member; a command argument was parsed with the last value kept.
TEST(StrategyConfigRecord, ThreeSourcesOneReader) {
  const std::string repeated = config_in(R"("budget":100,"budget":200)");
  auto stored = StrategyConfig::from_json(repeated);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("duplicate field `budget` at line 1 column ")) << stored.error();

  auto argument = json::Codec<StrategyConfig>::read(json::Value::parse(repeated));
  ASSERT_TRUE(argument) << argument.error();
  EXPECT_EQ(argument->budget, 200.0);

  auto trailing = StrategyConfig::from_json(config_in() + " x");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(trailing.error().starts_with("trailing characters at line 1")) << trailing.error();
  EXPECT_TRUE(StrategyConfig::from_json(" \n" + config_in() + "\r\n\t"));

  auto place = StrategyConfig::from_json("{\n  \"name\": \"A\",\n  \"budget\": true\n}");
  ASSERT_FALSE(place);
  EXPECT_EQ(place.error(), "invalid type: boolean `true`, expected f64 at line 3 column 16");

  EXPECT_EQ(StrategyConfig::deserialize(json::Value::parse(R"({"name":"A"})")).error(), "importEntryUnreadable");
  EXPECT_TRUE(StrategyConfig::deserialize(json::Value::parse(config_in())));
}

// An enclosing record hands the `config` member to the same reader, messages unchanged.
struct Candidate {
  StrategyConfig config;
  double price = 0.0;
};
struct CandidateStrategy : std::variant<Candidate> {
  using variant::variant;
};

}  // namespace
}  // namespace velmora::bot::strategy

namespace velmora::json {
template <>
struct Codec<bot::strategy::Candidate> : RecordCodec<bot::strategy::Candidate> {
  using T = bot::strategy::Candidate;
  static constexpr std::string_view kVariantOf = "Candidate";
  static constexpr std::string_view kName = "Strategy";
  static constexpr auto kFields = std::tuple{required("config", &T::config), required("price", &T::price)};
};
template <>
struct Codec<bot::strategy::CandidateStrategy> : VariantCodec<bot::strategy::CandidateStrategy> {
  static constexpr std::string_view kName = "Candidate";
  static constexpr std::string_view kTagKey = "type";
  static constexpr std::array<std::string_view, 1> kTags{"strategy"};
};
}  // namespace velmora::json

namespace velmora::bot::strategy {
namespace {

TEST(StrategyConfigRecord, MemberOfAnEnclosingTaggedRecord) {
  auto ok = json::read_text<CandidateStrategy>(R"({"price":101,"config":)" + config_in() + R"(,"type":"strategy"})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::get<Candidate>(*ok).config.budget, 500.0);
  EXPECT_EQ(std::get<Candidate>(*ok).price, 101.0);

  auto bad = json::Codec<CandidateStrategy>::read(json::Value::parse(R"({"type":"strategy","price":1,"config":{"name":"A"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `exchangeId`");
}

TEST(StrategyConfigRecord, WrittenRecordReadsBackEqual) {
  auto base = StrategyConfig::from_json(config_in());
  ASSERT_TRUE(base) << base.error();
  StrategyConfig c = *base;
  c.start = StartCondition::PriceCross{.price = 0.1, .direction = CrossDirection::Down};
  c.restart = RestartPolicy{.cooldown_min = 15, .max_cycles = 3, .after_stop = false, .after_liquidation = true,
                            .price_band = std::pair{0.9, 1.1}, .end_at_ms = 18446744073709551615u};
  c.max_drawdown_pct = 12.25;
  c.pause_in_btc_downtrend = true;
  c.preset_id = "dca_long_classic";
  c.name = "Q \"x\"\n\u00e9";
  c.params = GridParams{.range = GridRange::Relative{.lower_pct = 5, .upper_pct = 1e-7},
                        .n_grids = 65535,
                        .spacing = GridSpacing::Arith,
                        .stop_out_pct = 3,
                        .trailing_up = true,
                        .trail_up_limit = 1e21,
                        .take_profit_pct = 0.3,
                        .max_duration_min = 4294967295u};
  for (const bool pretty : {false, true}) {
    const std::string text = pretty ? c.serialize_pretty() : c.serialize();
    auto back = StrategyConfig::from_json(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(*back, c);
  }
  EXPECT_TRUE(c.serialize().starts_with(R"({"schemaVersion":1,"name":"Q \"x\"\n)"));
  EXPECT_TRUE(c.serialize_pretty().starts_with("{\n  \"schemaVersion\": 1,\n  \"name\": \"Q \\\"x\\\"\\n"));
  EXPECT_NE(c.serialize_pretty().find("\n  \"restart\": {\n    \"cooldownMin\": 15,"), std::string::npos);
  EXPECT_NE(c.serialize_pretty().find("\"priceBand\": [\n      0.9,\n      1.1\n    ],"), std::string::npos);
  EXPECT_TRUE(c.serialize().ends_with(R"("maxDurationMin":4294967295},"presetId":"dca_long_classic"})"));

  // Not finite: written as null; a budget then no longer reads, a drawdown limit reads as none.
  c.max_drawdown_pct = NAN;
  auto back = StrategyConfig::from_json(c.serialize());
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->max_drawdown_pct);
  c.budget = INFINITY;
  EXPECT_NE(c.serialize().find(R"("budget":null)"), std::string::npos);
  EXPECT_FALSE(StrategyConfig::from_json(c.serialize()));
}

// Command arguments reach the same readers; the dispatcher puts its own prefix before the message.
TEST(StrategyConfigRecord, CommandArguments) {
  fakes::TempDir dir;
  lib::App app(lib::AppOptions{.data_dir = dir.path()});
  lib::Dispatcher table(app);
  table.add(lib::command("strategy_validate", lib::Run::at_once,
                         [](StrategyConfig c) { return c; },
                         lib::arg<StrategyConfig>("config")));
  table.add(lib::command("strategy_default", lib::Run::at_once,
                         [](StrategyKind k) { return std::string(kind_name(k)); }, lib::arg<StrategyKind>("kind")));
  table.ready();
  const auto call = [&](const std::string& name, json::Value payload) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  };

  json::Value args = json::Value::object();
  args["config"] = json::Value::parse(config_in());
  auto ok = call("strategy_validate", args);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::to_text(*ok), config_out());

  args["config"].erase("name");
  EXPECT_EQ(call("strategy_validate", args).error(),
            "invalid args `config` for command `strategy_validate`: missing field `name`");
  EXPECT_EQ(call("strategy_default", json::Value::parse(R"({"kind":{"grid":null}})")).value(), "grid");
  EXPECT_EQ(call("strategy_default", json::Value::parse(R"({"kind":"DCA"})")).error(),
            "invalid args `kind` for command `strategy_default`: unknown variant `DCA`, expected one of `dca`, `grid`");
}

TEST(StrategyParamsRecord, ObjectAndArrayForms) {
  const std::string amounts =
      R"({"kind":"dca","baseOrder":20.0,"safetyOrder":10.0,"baseWeight":null,"safetyWeight":null,"maxSo":3,)"
      R"("soStepPct":1.0,"stepScale":1.0,"volumeScale":2.0,"tpPct":1.5,"trailingPct":0.5,"slPct":9.0,"maxDurationMin":60})";
  for (const Case& c : std::vector<Case>{
           {kDcaIn, kDcaOut},
           {amounts, amounts},
           {R"({"baseOrder":20,"safetyOrder":10,"maxSo":3,"soStepPct":1,"stepScale":1,"volumeScale":2,"tpPct":1.5,"trailingPct":0.5,"slPct":9,"maxDurationMin":60,"kind":"dca","foo":1})",
            amounts},
           {R"(["dca", null, null, 1, 1, 8, 2.5, 1.3, 1.4, 2])", kDcaOut},
           {R"(["dca", null, null, 1, 1, 8, 2.5, 1.3, 1.4])", "!invalid length 8, expected struct DcaParams with 12 elements"},
           {R"(["dca", 1])", "!invalid length 4, expected struct DcaParams with 12 elements"},
           {R"(["dca"])", "!invalid length 4, expected struct DcaParams with 12 elements"},
           {R"(["dca",null,null,1,1,8,2.5,1.3,1.4,2,null,null,null,1])", "!invalid length 13, expected fewer elements in array"},
           {R"({"kind":"dca","maxSo":8.0})", "!invalid type: floating point `8.0`, expected u8"},
           {R"({"kind":"dca","maxSo":1e3})", "!invalid type: floating point `1000.0`, expected u8"},
           {R"({"kind":"dca","maxSo":256})", "!invalid value: integer `256`, expected u8"},
           {R"({"kind":"dca","maxSo":8,"soStepPct":1})", "!missing field `stepScale`"},
           {R"({"kind":"dca","maxSo":8,"soStepPct":1,"stepScale":1,"volumeScale":1,"tpPct":"2"})",
            R"(!invalid type: string "2", expected f64)"},
           {R"({"kind":"dca","maxDurationMin":-1})", "!invalid value: integer `-1`, expected u32"},
           {R"({"kind":"dca","tpPct":1,"tpPct":2})", "!duplicate field `tpPct`", true},
           {R"({"kind":"dca","kind":"dca"})", "!duplicate field `kind`", true},
           {R"({"kind":"DCA"})", "!unknown variant `DCA`, expected one of `dca`, `grid`"},
           {R"({"kind":{"dca":null}})", "!invalid type: map, expected variant identifier"},
           {R"({"maxSo":1})", "!missing field `kind`"},
           {"[]", "!missing field `kind`"},
           {"5", "!invalid type: integer `5`, expected internally tagged enum StrategyParams"},
           // grid
           {R"(["grid", {"type":"absolute","lower":90,"upper":110}, 10, "geom"])", kGridOut},
           {R"({"spacing":{"geom":null},"nGrids":10,"range":["absolute",90,110],"kind":"grid","maxSo":300})", kGridOut},
           {R"(["grid", {"type":"absolute","lower":90,"upper":110}, 10])", "!invalid length 2, expected struct GridParams with 8 elements"},
           {R"(["grid"])", "!invalid length 0, expected struct GridParams with 8 elements"},
           {R"({"kind":"grid"})", "!missing field `range`"},
           {R"({"kind":"grid","range":["absolute",1,2],"nGrids":10})", "!missing field `spacing`"},
           {R"({"kind":"grid","range":["absolute",1,2],"nGrids":70000})", "!invalid value: integer `70000`, expected u16"},
           {R"({"kind":"grid","range":["absolute",1,2],"nGrids":10,"spacing":"arith","trailingUp":null})",
            "!invalid type: null, expected a boolean"},
           {R"({"kind":"grid","range":{"type":"relative","lower":1,"upper":2}})", "!missing field `lowerPct`"},
           {R"({"kind":"grid","range":{"type":"fixed"}})", "!unknown variant `fixed`, expected one of `absolute`, `relative`"},
           {R"({"kind":"grid","range":{"lower":1}})", "!missing field `type`"},
           {R"({"kind":"grid","range":["absolute",90]})", "!invalid length 1, expected struct variant GridRange::Absolute with 2 elements"},
           {R"({"kind":"grid","range":["relative"]})", "!invalid length 0, expected struct variant GridRange::Relative with 2 elements"},
           {R"({"kind":"grid","range":["relative",1,2,3]})", "!invalid length 3, expected fewer elements in array"},
           {R"({"kind":"grid","range":7})", "!invalid type: integer `7`, expected internally tagged enum GridRange"},
       })
    json::testing::check<StrategyParams>(c);

  auto relative = json::read_text<StrategyParams>(R"(["grid",{"upperPct":2,"type":"relative","lowerPct":1},4,"arith",0,true])");
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->kind(), StrategyKind::Grid);
  const auto& grid = std::get<GridParams>(*relative);
  EXPECT_EQ(grid.range, GridRange(GridRange::Relative{.lower_pct = 1, .upper_pct = 2}));
  EXPECT_TRUE(grid.trailing_up);
  EXPECT_EQ(grid.stop_out_pct, 0.0);

  DcaParams nan_sl = std::get<DcaParams>(*json::read_text<StrategyParams>(kDcaIn));
  nan_sl.sl_pct = NAN;
  auto back = json::read_text<StrategyParams>(json::write_text(StrategyParams(nan_sl)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(std::get<DcaParams>(*back).sl_pct);
}

TEST(StartAndRestart, Forms) {
  for (const Case& c : std::vector<Case>{
           {R"({"type":"immediately"})", R"({"type":"immediately"})"},
           {R"({"type":"immediately","price":5})", R"({"type":"immediately"})"},
           {R"(["immediately"])", R"({"type":"immediately"})"},
           {R"(["immediately", 5])", "!invalid length 1, expected fewer elements in array"},
           {R"({"price":100,"type":"priceCross","direction":"down"})", R"({"type":"priceCross","price":100.0,"direction":"down"})"},
           {R"({"direction":{"up":null},"price":-1,"type":"priceCross","x":[]})", R"({"type":"priceCross","price":-1.0,"direction":"up"})"},
           {R"(["priceCross", 100, "up"])", R"({"type":"priceCross","price":100.0,"direction":"up"})"},
           {R"(["priceCross", 100])", "!invalid length 1, expected struct variant StartCondition::PriceCross with 2 elements"},
           {R"(["priceCross", 100, "up", 1])", "!invalid length 3, expected fewer elements in array"},
           {R"({"type":"priceCross","price":100})", "!missing field `direction`"},
           {R"({"type":"priceCross","direction":"up","price":"100"})", R"(!invalid type: string "100", expected f64)"},
           {R"({"type":"priceCross","direction":"Up","price":1})", "!unknown variant `Up`, expected one of `up`, `down`"},
           {R"({"type":"Immediately"})", "!unknown variant `Immediately`, expected one of `immediately`, `priceCross`"},
           {R"({"type":5})", "!invalid type: integer `5`, expected variant identifier"},
           {R"({"price":1})", "!missing field `type`"},
           {R"({"type":"immediately","type":"immediately"})", "!duplicate field `type`", true},
           {"null", "!invalid type: null, expected internally tagged enum StartCondition"},
           {R"("immediately")", R"(!invalid type: string "immediately", expected internally tagged enum StartCondition)"},
       })
    json::testing::check<StartCondition>(c);

  for (const Case& c : std::vector<Case>{
           {"{}", kRestartOut},
           {"[]", kRestartOut},
           {R"({"endAtMs":null,"maxCycles":null,"priceBand":null})", kRestartOut},
           {"[15, 3]", R"({"cooldownMin":15,"maxCycles":3,"afterStop":true,"afterLiquidation":false,"priceBand":null,"endAtMs":null})"},
           {R"({"priceBand":[100,200],"endAtMs":18446744073709551615,"afterStop":false})",
            R"({"cooldownMin":0,"maxCycles":null,"afterStop":false,"afterLiquidation":false,"priceBand":[100.0,200.0],"endAtMs":18446744073709551615})"},
           {"[0,null,true,false,null,null,1]", "!invalid length 7, expected fewer elements in array"},
           {R"({"cooldownMin":1,"cooldownMin":2})", "!duplicate field `cooldownMin`", true},
           {R"({"maxCycles":2.5})", "!invalid type: floating point `2.5`, expected u32"},
           {R"({"cooldownMin":1.5})", "!invalid type: floating point `1.5`, expected u32"},
           {R"({"endAtMs":-1})", "!invalid value: integer `-1`, expected u64"},
           {R"({"cooldownMin":null})", "!invalid type: null, expected u32"},
           {R"({"afterStop":null})", "!invalid type: null, expected a boolean"},
           {R"({"priceBand":{"lower":100,"upper":200}})", "!invalid type: map, expected a tuple of size 2"},
           {R"({"priceBand":[100]})", "!invalid length 1, expected a tuple of size 2"},
           {R"({"priceBand":[100,200,300]})", "!invalid length 3, expected fewer elements in array"},
           {R"({"priceBand":[100,"200"]})", R"(!invalid type: string "200", expected f64)"},
           {"true", "!invalid type: boolean `true`, expected struct RestartPolicy"},
       })
    json::testing::check<RestartPolicy>(c);
}

}  // namespace
}  // namespace velmora::bot::strategy
