#include "risk/risk.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "fakes/error_of.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "store/store.hpp"
#include "util/files.hpp"

namespace velmora::risk {
namespace {

namespace fs = std::filesystem;
using fakes::error_of;

std::string read(const fs::path& p) {
  std::string s;
  EXPECT_FALSE(files::read_all(p, s)) << p;
  return s;
}

void write(const fs::path& p, std::string_view text) { ASSERT_FALSE(files::write_atomic(p, text)); }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The risk commands over a real dispatcher, the settings file in a temporary folder.
struct Harness {
  explicit Harness(fs::path dir, RiskLoad loaded = {}) : app(lib::AppOptions{.data_dir = std::move(dir)}), table(app) {
    app.manage(std::make_shared<RiskManager>(std::move(loaded)));
    register_commands(table);
    table.ready();
  }
  lib::Reply call(const std::string& name, json::Value args = json::Value::object()) {
    lib::Reply out = fail("no reply");
    table.dispatch(lib::Invocation{name, std::move(args), false, [&](lib::Reply r) { out = std::move(r); }});
    return out;
  }
  RiskManager& risk() { return *app.state<RiskManager>(); }

  lib::App app;
  lib::Dispatcher table;
};

TEST(RiskLimits, TablePerLevel) {
  const std::string expected =
      R"({"level":"cautious","maxLeverage":2,"maxConcurrentPositions":3,"maxCapitalPct":2.0,"dailyLossLimitPct":2.0,"frThresholdPct":0.05,"maxDepthSharePct":5.0})"
      R"({"level":"calm","maxLeverage":3,"maxConcurrentPositions":5,"maxCapitalPct":4.0,"dailyLossLimitPct":4.0,"frThresholdPct":0.05,"maxDepthSharePct":5.0})"
      R"({"level":"balanced","maxLeverage":5,"maxConcurrentPositions":8,"maxCapitalPct":6.0,"dailyLossLimitPct":6.0,"frThresholdPct":0.1,"maxDepthSharePct":10.0})"
      R"({"level":"ambitious","maxLeverage":10,"maxConcurrentPositions":12,"maxCapitalPct":10.0,"dailyLossLimitPct":10.0,"frThresholdPct":0.1,"maxDepthSharePct":10.0})"
      R"({"level":"greedy","maxLeverage":20,"maxConcurrentPositions":20,"maxCapitalPct":15.0,"dailyLossLimitPct":15.0,"frThresholdPct":0.15,"maxDepthSharePct":20.0})";
  std::string all;
  for (RiskLevel l : {RiskLevel::Cautious, RiskLevel::Calm, RiskLevel::Balanced, RiskLevel::Ambitious, RiskLevel::Greedy})
    all += json::write_text(limits_of(l));
  EXPECT_EQ(all, expected);
}

TEST(RiskConfigFile, Reader) {
  struct Case {
    std::string text;
    std::string expected;  // the record written back, or "!" and the start of the reader's message
  };
  auto as_written = [](RiskConfig c) { return json::write_text(c); };
  RiskConfig calm;
  calm.level = RiskLevel::Calm;
  RiskConfig thirty;
  thirty.view_thresholds.single_coin_pct = 30;
  for (const Case& c : std::vector<Case>{
           {R"({"level":"calm"})", as_written(calm)},
           {R"({"level":{"calm":null}})", as_written(calm)},
           {R"( ["calm"] )", as_written(calm)},
           {R"({"level":"cautious","viewThresholds":{"singleCoinPct":30}})", as_written(thirty)},
           {R"({"colour":[1,{"x":null}],"level":"calm","extra":null})", as_written(calm)},
           {R"({"balance":5})", "!missing field `level`"},
           {"{}", "!missing field `level`"},
           {R"({"level":"Calm"})", "!unknown variant `Calm`"},
           {R"({"level":"calm","balance":null})", "!invalid type: null, expected f64"},
           {R"({"level":"calm","closeOnStop":1})", "!invalid type: integer `1`, expected a boolean"},
           {R"({"level":"calm","dailyLossOverridePct":"3"})", "!invalid type: string"},
           {R"({"level":"calm","level":"calm"})", "!duplicate field `level`"},
           {R"({"level":"calm"} x)", "!"},
           {"", "!"},
       }) {
    auto r = RiskConfig::deserialize(c.text);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.expected.substr(1))) << c.text << " -> " << r.error();
    } else {
      ASSERT_TRUE(r) << c.text << " -> " << r.error();
      EXPECT_EQ(json::write_text(*r), c.expected) << c.text;
    }
  }
}

TEST(RiskConfigFile, WrittenFormAndRoundTrip) {
  EXPECT_EQ(RiskConfig{}.serialize(),
            "{\n"
            "  \"level\": \"cautious\",\n"
            "  \"balance\": 1000.0,\n"
            "  \"closeOnStop\": true,\n"
            "  \"dailyLossOverridePct\": null,\n"
            "  \"viewThresholds\": {\n"
            "    \"sameDirectionPct\": 80.0,\n"
            "    \"singleCoinPct\": 40.0,\n"
            "    \"stress20Pct\": 25.0\n"
            "  }\n"
            "}");
  RiskConfig c{RiskLevel::Ambitious, 1234.5678, false, 0.1, {50.5, 10, 99.99}};
  EXPECT_EQ(RiskConfig::deserialize(c.serialize()), c);
}

TEST(RiskLoad, AbsentFolderOrFileGivesDefaultsSilently) {
  EXPECT_EQ(RiskManager::load(std::nullopt, 5).config, RiskConfig{});
  fakes::TempDir dir;
  const RiskLoad l = RiskManager::load(dir.path(), 5);
  EXPECT_EQ(l.config, RiskConfig{});
  EXPECT_EQ(l.note, std::nullopt);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(RiskLoad, ReadableFileRaisesALowBalance) {
  fakes::TempDir dir;
  write(dir.path() / "config.json", R"({"level":"greedy","balance":0.5})");
  const RiskLoad l = RiskManager::load(dir.path(), 5);
  EXPECT_EQ(l.config.level, RiskLevel::Greedy);
  EXPECT_EQ(l.config.balance, 1.0);
  EXPECT_TRUE(l.config.close_on_stop);
  EXPECT_EQ(l.note, std::nullopt);
}

TEST(RiskLoad, ThresholdsOutsideTheirBoundsAreCopiedAsideLikeAnUnparsableFile) {
  fakes::TempDir dir;
  json::Value stored = json::Value::parse(RiskConfig{}.serialize());
  stored["viewThresholds"]["sameDirectionPct"] = 5;
  write(dir.path() / "config.json", stored.dump());
  testing::internal::CaptureStderr();
  const RiskLoad loaded = RiskManager::load(dir.path(), 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnreadableLine);
  EXPECT_EQ(loaded.config, RiskConfig{});
  EXPECT_EQ(loaded.note, "config.json.unreadable.7");
  EXPECT_EQ(read(dir.path() / "config.json.unreadable.7"), stored.dump());
}

TEST(RiskLoad, UnparsableFileIsCopiedAsideUntilTheUserSaves) {
  fakes::TempDir dir;
  write(dir.path() / "config.json", "{}");
  testing::internal::CaptureStderr();
  RiskLoad loaded = RiskManager::load(dir.path(), 1'700'000'000'123);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnreadableLine);
  EXPECT_EQ(loaded.config, RiskConfig{});
  EXPECT_EQ(loaded.note, "config.json.unreadable.1700000000123");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "config.json.unreadable.1700000000123"}));
  EXPECT_EQ(read(dir.path() / "config.json.unreadable.1700000000123"), "{}");

  Harness h(dir.path(), std::move(loaded));
  auto store = std::make_shared<store::StoreManager>(dir.path());
  h.app.manage(store);
  EXPECT_EQ(error_of(ensure_config_readable(h.app)), "riskConfigUnreadable");
  auto before = h.call("risk_get");
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["configUnreadable"], "config.json.unreadable.1700000000123");

  auto after = h.call("risk_set_close_on_stop", {{"close", false}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(after->contains("configUnreadable"));
  EXPECT_EQ(error_of(ensure_config_readable(h.app)), "no error");
  RiskConfig saved;
  saved.close_on_stop = false;
  EXPECT_EQ(read(dir.path() / "config.json"), saved.serialize());
  EXPECT_EQ(read(dir.path() / "config.json.unreadable.1700000000123"), "{}");
}

TEST(RiskLoad, FileThatCannotBeReadStaysAndLeavesAnEmptyNote) {
  fakes::TempDir dir;
  fs::create_directory(dir.path() / "config.json");
  testing::internal::CaptureStderr();
  const RiskLoad l = RiskManager::load(dir.path(), 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnreadableLine);
  EXPECT_EQ(l.config, RiskConfig{});
  EXPECT_EQ(l.note, "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  RiskManager m(l);
  EXPECT_EQ(json::write_text(m.status()).find(R"("configUnreadable":"")") != std::string::npos, true);
}

TEST(RiskStatus, DefaultsAndTheOverrideMatrix) {
  RiskManager fresh;
  EXPECT_EQ(json::write_text(fresh.status()),
            R"({"limits":{"level":"cautious","maxLeverage":2,"maxConcurrentPositions":3,"maxCapitalPct":2.0,)"
            R"("dailyLossLimitPct":2.0,"frThresholdPct":0.05,"maxDepthSharePct":5.0},"balance":1000.0,)"
            R"("closeOnStop":true,"maxCapitalQuote":20.0,"dailyLossOverridePct":null,"effectiveDailyLossPct":2.0,)"
            R"("dailyLossOverrideCapped":false,"viewThresholds":{"sameDirectionPct":80.0,"singleCoinPct":40.0,)"
            R"("stress20Pct":25.0}})");

  struct Case {
    RiskLevel level;
    std::optional<double> override_pct;
    double effective;
    bool capped;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {RiskLevel::Cautious, std::nullopt, 2, false},
           {RiskLevel::Cautious, 50, 2, true},
           {RiskLevel::Greedy, 1, 1, false},
           {RiskLevel::Greedy, 15, 15, false},
           {RiskLevel::Calm, 0, 4, false},
           {RiskLevel::Calm, -3, 4, false},
           {RiskLevel::Calm, inf, 4, false},
           {RiskLevel::Calm, nan, 4, false},
           {RiskLevel::Balanced, 5.5, 5.5, false},
       }) {
    RiskConfig cfg;
    cfg.level = c.level;
    cfg.daily_loss_override_pct = c.override_pct;
    const RiskStatus s = RiskManager(RiskLoad{cfg, std::nullopt}).status();
    const std::string label = std::string(json::Codec<RiskLevel>::name(c.level)) + " " +
                              (c.override_pct ? std::to_string(*c.override_pct) : "none");
    EXPECT_EQ(s.effective_daily_loss_pct, c.effective) << label;
    EXPECT_EQ(s.daily_loss_override_capped, c.capped) << label;
    EXPECT_EQ(s.daily_loss_override_pct.has_value(), c.override_pct.has_value()) << label;
  }

  RiskConfig balanced;
  balanced.level = RiskLevel::Balanced;
  EXPECT_EQ(RiskManager(RiskLoad{balanced, std::nullopt}).status().max_capital_quote, 60.0);
}

TEST(RiskCommands, SettersSaveTheWholeRecord) {
  fakes::TempDir dir;
  Harness h(dir.path());
  const fs::path file = dir.path() / "config.json";

  auto r = h.call("risk_set_level", {{"level", "balanced"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["limits"]["level"], "balanced");
  EXPECT_EQ((*r)["maxCapitalQuote"], 60.0);

  for (double low : {0.5, 0.0, -5.0}) {
    r = h.call("risk_set_balance", {{"balance", low}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["balance"], 1.0) << low;
  }
  ASSERT_TRUE(h.call("risk_set_balance", {{"balance", 2500}}));

  ASSERT_TRUE(h.call("risk_set_daily_loss", {{"pct", 0}}));
  EXPECT_EQ(RiskConfig::deserialize(read(file))->daily_loss_override_pct, 0.0);
  EXPECT_EQ(h.risk().effective_daily_loss_pct(), 6.0);
  ASSERT_TRUE(h.call("risk_set_daily_loss", {{"pct", 3}}));
  EXPECT_EQ(h.risk().effective_daily_loss_pct(), 3.0);
  ASSERT_TRUE(h.call("risk_set_daily_loss"));
  EXPECT_NE(read(file).find("\"dailyLossOverridePct\": null"), std::string::npos);

  r = h.call("risk_set_view_thresholds", {{"thresholds", {{"singleCoinPct", 30}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["viewThresholds"], (json::Value{{"sameDirectionPct", 80.0}, {"singleCoinPct", 30.0}, {"stress20Pct", 25.0}}));

  ASSERT_TRUE(h.call("risk_set_close_on_stop", {{"close", false}}));
  const RiskConfig expected{RiskLevel::Balanced, 2500, false, std::nullopt, {80, 30, 25}};
  EXPECT_EQ(RiskConfig::deserialize(read(file)), expected);
  EXPECT_EQ(RiskManager::load(dir.path(), 0).config, expected);
}

TEST(RiskCommands, ThresholdChecksFirstFailureOnly) {
  fakes::TempDir dir;
  Harness h(dir.path());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ViewThresholds t;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{49.9, 40, 25}, "viewThresholdSameDirection"},
           {{120, 5, 25}, "viewThresholdSameDirection"},
           {{nan, 40, 25}, "viewThresholdSameDirection"},
           {{80, 101, 0}, "viewThresholdSingleCoin"},
           {{80, 9.99, 25}, "viewThresholdSingleCoin"},
           {{80, 40, 0.5}, "viewThresholdStress"},
           {{80, 40, 100.01}, "viewThresholdStress"},
           {{50, 10, 1}, "no error"},
           {{100, 100, 100}, "no error"},
       }) {
    const ViewThresholds before = h.risk().view_thresholds();
    auto r = h.risk().set_view_thresholds(h.app, c.t);
    EXPECT_EQ(error_of(r), c.expected) << c.t.same_direction_pct << "/" << c.t.single_coin_pct << "/" << c.t.stress20_pct;
    EXPECT_EQ(h.risk().view_thresholds(), r ? c.t : before);
  }
}

TEST(RiskCommands, ArgumentErrorsComeFromTheDispatcher) {
  fakes::TempDir dir;
  Harness h(dir.path());
  EXPECT_EQ(error_of(h.call("risk_set_level", {{"level", "Calm"}})).find(
                "invalid args `level` for command `risk_set_level`: unknown variant `Calm`"),
            0u);
  EXPECT_EQ(error_of(h.call("risk_set_balance")),
            "invalid args `balance` for command `risk_set_balance`: command risk_set_balance missing required key balance");
  EXPECT_EQ(error_of(h.call("risk_set_close_on_stop", {{"close", "yes"}})).find("invalid args `close`"), 0u);
  EXPECT_EQ(error_of(h.call("risk_set_daily_loss", {{"pct", "3"}})).find("invalid args `pct`"), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
}

TEST(RiskCommands, WithoutADataFolderSettersRefuseAndGetStillAnswers) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fakes::ScopedEnv home("HOME", nullptr);
  Harness h(fs::path{});
  for (const auto& [name, args] : std::vector<std::pair<std::string, json::Value>>{
           {"risk_set_level", {{"level", "greedy"}}},
           {"risk_set_balance", {{"balance", 5}}},
           {"risk_set_close_on_stop", {{"close", false}}},
           {"risk_set_daily_loss", {{"pct", 1}}},
           {"risk_set_view_thresholds", {{"thresholds", {{"sameDirectionPct", 1}}}}},
       })
    EXPECT_EQ(error_of(h.call(name, args)), "appDataDirUnavailable") << name;
  auto r = h.call("risk_get");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["limits"]["level"], "cautious");
  EXPECT_EQ(error_of(ensure_config_readable(h.app)), "appDataDirUnavailable");
}

TEST(RiskCommands, AFailedWriteIsReportedAndChangesNothing) {
  fakes::TempDir dir;
  const fs::path blocker = dir.path() / "not-a-folder";
  write(blocker, "x");
  Harness h(blocker / "data", RiskLoad{RiskConfig{}, std::string("config.json.unreadable.1")});
  EXPECT_EQ(error_of(h.call("risk_set_level", {{"level", "greedy"}})), "riskConfigWriteFailed");
  EXPECT_EQ(error_of(h.call("risk_set_balance", {{"balance", 5000}})), "riskConfigWriteFailed");
  const RiskStatus s = h.risk().status();
  EXPECT_EQ(s.limits.level, RiskLevel::Cautious);
  EXPECT_EQ(s.balance, 1000.0);
  EXPECT_EQ(s.config_unreadable, "config.json.unreadable.1");
}

TEST(RiskCommands, NonFiniteBalanceStoresOne) {
  fakes::TempDir dir;
  Harness h(dir.path());
  for (double v : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto r = h.risk().set_balance(h.app, v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->balance, 1.0);
    EXPECT_TRUE(RiskConfig::deserialize(read(dir.path() / "config.json")));
  }
}

}  // namespace
}  // namespace velmora::risk
