// The headless runner end to end: the real program, its data folder from the environment.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/cli.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora {
namespace {

fakes::CliResult run_cli(const std::filesystem::path& data_home, const std::string& args,
                         const std::string& input = "") {
  return fakes::run_cli({{"XDG_DATA_HOME", data_home.string()}}, args, input);
}

TEST(Cli, InvokePrintsReplyOrErrorCode) {
  fakes::TempDir home;
  auto ok = run_cli(home.path(), "invoke app_version '{}'");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "\"0.3.23\"\n");
  auto bad = run_cli(home.path(), "invoke no_such '{}'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "Command no_such not found\n");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "com.ostrelquarven.velm" / "velm.lock"));
}

TEST(Cli, RiskSettingsAreLoadedAtSetUpAndSurviveARestart) {
  fakes::TempDir home;
  auto set = run_cli(home.path(), "invoke risk_set_level '{\"level\":\"greedy\"}'");
  EXPECT_EQ(set.status, 0) << set.out;
  auto get = run_cli(home.path(), "invoke risk_get '{}'");
  EXPECT_NE(get.out.find("\"level\":\"greedy\""), std::string::npos) << get.out;
}

TEST(Cli, PaperBotIsResumedAfterARestart) {
  fakes::TempDir home;
  const std::string config =
      R"({"config":{"kind":"futures","exchangeId":"binance","maxPositions":3,"capital":10,"leverage":3}})";
  auto first = run_cli(home.path(), "", "bot_configure " + config + "\nbot_start {\"kind\":\"futures\"}\nbot_status {}\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 3) << first.out;
  const auto status_line = first.out.substr(first.out.rfind("{\"ok\"", first.out.size() - 2));
  EXPECT_NE(status_line.find("\"futuresRunning\":true"), std::string::npos) << first.out;
  EXPECT_NE(status_line.find("\"capital\":10.0"), std::string::npos) << first.out;

  auto again = run_cli(home.path(), "", "bot_status {}\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("\"futuresRunning\":true"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"exchangeId\":\"binance\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"recentSkips\":[]"), std::string::npos) << again.out;
}

TEST(Cli, ScriptedLinesAnswerInOrder) {
  fakes::TempDir home;
  auto r = run_cli(home.path(), "", "app_version {}\n\nmissing {}\napp_version {not json\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ok\":\"0.3.23\"}\n{\"err\":\"Command missing not found\"}\n{\"err\":\"invalid JSON payload\"}\n");
}

TEST(Cli, SecondCopyOnTheSameFolderExitsWithZero) {
  fakes::TempDir home;
  const auto data = home.path() / "com.ostrelquarven.velm";
  std::filesystem::create_directories(data);
  // The first copy holds the lock while it waits for input; closing its input ends it.
  const auto first = "XDG_DATA_HOME='" + home.path().string() + "' '" VELMORA_CLI_PATH "' >/dev/null 2>&1";
  FILE* holder = ::popen(first.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  while (!std::filesystem::exists(data / "velm.lock")) ::usleep(10'000);
  ::usleep(200'000);
  auto r = run_cli(home.path(), "invoke app_version '{}'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Velmora is already running on " + data.string() + "\n");
  EXPECT_EQ(WEXITSTATUS(::pclose(holder)), 0);
}

}  // namespace
}  // namespace velmora
