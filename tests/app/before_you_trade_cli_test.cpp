// The briefing and the presets end to end: velmora-cli in line mode against the fake maker program.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fakes/cli.hpp"
#include "fakes/maker_briefings.hpp"
#include "fakes/maker_program.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "util/files.hpp"

namespace velmora {
namespace {

using fakes::FakeMakerProgram;

json::Value ok_of(const std::string& line) {
  const auto v = json::Value::parse(line, nullptr, false);
  if (v.is_discarded() || !v.contains("ok")) {
    ADD_FAILURE() << "not a success: " << line;
    return json::Value::object();
  }
  return v["ok"];
}

std::string err_of(const std::string& line) {
  const auto v = json::Value::parse(line, nullptr, false);
  return !v.is_discarded() && v.contains("err") && v["err"].is_string() ? v["err"].get<std::string>() : line;
}

TEST(BriefingCli, CachedAcrossARestartAndLinksOnlyFromTheBriefing) {
  FakeMakerProgram maker;
  ASSERT_EQ(maker.base().rfind("http://127.0.0.1:", 0), 0u) << maker.base();
  const auto fixtures = fakes::MakerBriefings::fixture_dir();
  maker.send("briefing pt-BR 200 " + (fixtures / "before-you-trade/minimal.json").string());
  maker.send("presets 200 " + (fixtures / "presets-live/ok.json").string());

  fakes::TempDir home, bin;
  const auto opened = bin.path() / "opened.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  ::chmod((bin.path() / "xdg-open").c_str(), 0755);
  const std::string path = bin.path().string() + ":" + std::getenv("PATH");

  std::uint64_t fetched = 0;
  {
    fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()}, {"VELMORA_API_BASE", maker.base()}, {"PATH", path}});
    ASSERT_TRUE(cli.started());
    auto first = ok_of(cli.call("before_you_trade", R"({"lang":"pt-br"})"));
    EXPECT_EQ(first["stale"], false);
    EXPECT_EQ(first["payload"]["schema"], "before-you-trade/1");
    fetched = first.value("fetchedAtMs", std::uint64_t{0});
    EXPECT_EQ(ok_of(cli.call("before_you_trade", R"({"lang":"pt-br"})"))["fetchedAtMs"], fetched);
    EXPECT_EQ(maker.ask("briefing-hits pt-BR"), "1");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "com.ostrelquarven.velm" / "before-you-trade-pt-BR.json"));

    auto presets = ok_of(cli.call("presets_live"));
    ASSERT_EQ(presets["templates"].size(), 12u);
    EXPECT_EQ(presets["templates"][3]["worstDdPct"], nullptr);
    EXPECT_EQ(presets["templates"][3]["universeMonth"], nullptr);
    EXPECT_EQ(ok_of(cli.call("presets_live")), presets);
    EXPECT_EQ(maker.ask("presets-hits"), "1");
    EXPECT_EQ(cli.finish(), 0);
  }

  std::string gone;
  {
    fakes::FakeHttpServer closed;
    gone = closed.base_url();
  }
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()}, {"VELMORA_API_BASE", gone}, {"PATH", path}});
  ASSERT_TRUE(cli.started());
  auto from_file = ok_of(cli.call("before_you_trade", R"({"lang":"pt-br"})"));
  EXPECT_EQ(from_file["stale"], false);
  EXPECT_EQ(from_file["fetchedAtMs"], fetched);
  auto stale = ok_of(cli.call("before_you_trade", R"({"refresh":true,"lang":"pt-br"})"));
  EXPECT_EQ(stale["stale"], true);
  EXPECT_EQ(stale["error"], "bytUnavailable");
  EXPECT_EQ(err_of(cli.call("presets_live")), "liveUnavailable");

  const std::string link = stale["payload"]["news"]["lines"][0]["url"];
  std::string upper = link;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(err_of(cli.call("byt_open_link", json::Value{{"url", upper}}.dump())), "linkNotAllowed");
  EXPECT_EQ(cli.call("byt_open_link", json::Value{{"url", link}}.dump()), R"({"ok":null})");
  std::string recorded;
  for (int i = 0; i < 200 && recorded.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    files::read_all(opened, recorded);
  }
  EXPECT_EQ(recorded, link + "\n");
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
