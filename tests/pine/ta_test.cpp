// The ta built-ins in the shipped engine under QuickJS-ng, through the engine thread and the outputs entry point: a
// plot of every reference table's column over the candle fixture (shared with the engine's own test runner), exact
// where the order of arithmetic is fixed and within the table's relative tolerance elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "fakes/build_paths.hpp"
#include "json/text.hpp"
#include "pine/runtime.hpp"
#include "files.hpp"

namespace velmora::pine {
namespace {

using test_files::read_file;

const std::filesystem::path kFixtures = std::filesystem::path(fakes::build_paths::pine_run_corpus).parent_path().parent_path() /
                                        "fixtures";

json::Value read_json(const std::filesystem::path& path) {
  auto v = json::parse_strict(read_file(path));
  EXPECT_TRUE(v.has_value()) << path;
  return v ? *v : json::Value();
}

// One plot per column of every table, in table order; a tuple is declared first.
std::string reference_script(const json::Value& tables) {
  std::string out = "//@version=6\nindicator(\"T\")\n";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto call = tables[i]["call"].get<std::string>();
    const std::size_t columns = tables[i]["columns"].size();
    if (columns == 1) {
      out += "plot(" + call + ")\n";
      continue;
    }
    std::string names;
    std::string plots;
    for (std::size_t j = 0; j < columns; ++j) {
      const std::string name = "t" + std::to_string(i) + "_" + std::to_string(j);
      names += (j ? ", " : "") + name;
      plots += "plot(" + name + ")\n";
    }
    out += "[" + names + "] = " + call + "\n" + plots;
  }
  return out;
}

bool same(const json::Value& got, const json::Value& want, double relative) {
  if (got.is_null() || want.is_null()) return got.is_null() && want.is_null();
  const double g = got.get<double>();
  const double w = want.get<double>();
  return relative == 0 ? g == w : std::abs(g - w) <= relative * std::abs(w);
}

TEST(PineTa, ReferenceTablesUnderQuickJs) {
  const auto candles = read_json(kFixtures / "candles.json");
  const auto tables = read_json(kFixtures / "reference.json");
  ASSERT_EQ(candles.size(), 5000u);
  const json::Value request{{"source", reference_script(tables)}, {"bars", candles}, {"inputs", json::Value::object()},
                            {"symbol", "BTCUSDT"}, {"intervalMs", 3600000}, {"wallMs", 120000}};
  // A sanitizer build on a loaded machine is slow; the values are what counts here.
  const runtime::EngineSetup setup{.deadline = std::chrono::seconds(180)};
  auto reply = runtime::run_on_engine_thread(runtime::EngineEntry::outputs, json::to_text(request), setup);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  const auto got = json::parse_strict(*reply);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ((*got)["ok"], true) << *reply;
  const auto& outputs = (*got)["outputs"];
  std::size_t o = 0;
  for (const auto& table : tables) {
    const auto call = table["call"].get<std::string>();
    const double relative = table["relative"].get<double>();
    for (std::size_t j = 0; j < table["columns"].size(); ++j, ++o) {
      ASSERT_LT(o, outputs.size()) << call;
      const auto& want = table["columns"][j];
      const auto& values = outputs[o]["values"];
      ASSERT_EQ(values.size(), want.size()) << call;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (!same(values[i], want[i], relative)) {
          ADD_FAILURE() << call << " column " << j << " bar " << i << ": got " << values[i] << ", want " << want[i];
          break;
        }
      }
    }
  }
  EXPECT_EQ(o, outputs.size());
}

}  // namespace
}  // namespace velmora::pine
