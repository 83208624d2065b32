// Compiling through the headless runner: language errors and the declaration reach the caller end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/build_paths.hpp"
#include "fakes/cli.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"

namespace velmora {
namespace {

json::Value compile_reply(const fakes::TempDir& home, const std::string& source) {
  const auto line = "pine_compile " + json::to_text(json::Value{{"source", source}}) + "\n";
  auto r = fakes::run_cli({{"XDG_DATA_HOME", home.path().string()}}, "", line);
  EXPECT_EQ(r.status, 0) << r.out;
  auto reply = json::parse_strict(r.out);
  EXPECT_TRUE(reply.has_value()) << r.out;
  // Scripted lines answer {"ok": reply} or {"err": code}.
  if (!reply || !reply->contains("ok")) return json::Value();
  return (*reply)["ok"];
}

TEST(PineCompileCli, AnswersTheFirstLanguageErrorOrTheDeclarationAndInputs) {
  fakes::TempDir home;
  auto bad = compile_reply(home, "indicator('T')\nx = foo + 1\n");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(json::to_text(bad["error"]),
            R"({"kind":"name","message":"Undeclared identifier 'foo'","line":2,"col":5})");

  auto good = compile_reply(home, "//@version=5\nindicator('My script', overlay=true)\nlen = input.int(14, minval=1)\n");
  EXPECT_EQ(good["ok"], true);
  EXPECT_EQ(good["title"], "My script");
  EXPECT_EQ(good["overlay"], true);
  EXPECT_EQ(json::to_text(good["inputs"]),
            R"([{"id":0,"kind":"int","defval":14,"minval":1,"title":"len","line":3,"col":7}])");
  EXPECT_EQ(json::to_text(good["triggers"]), "[]");
}

// The typical script of the speed goal: its title, its input and both alert conditions as triggers.
TEST(PineCompileCli, AnswersTheTriggersOfTheTypicalScript) {
  fakes::TempDir home;
  std::ifstream in(std::filesystem::path(fakes::build_paths::pine_run_corpus).parent_path().parent_path() / "fixtures" /
                   "typical.pine");
  std::ostringstream source;
  source << in.rdbuf();
  auto reply = compile_reply(home, source.str());
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["title"], "Typical crossover");
  EXPECT_EQ(json::to_text(reply["inputs"]),
            R"([{"id":0,"kind":"int","defval":14,"title":"RSI length","line":3,"col":7}])");
  EXPECT_EQ(json::to_text(reply["triggers"]),
            R"([{"id":"alert#0","kind":"alert","title":"Long","line":8},)"
            R"({"id":"alert#1","kind":"alert","title":"Short","line":9}])");
}

}  // namespace
}  // namespace velmora
