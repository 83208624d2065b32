// The update end to end: the real velmora-cli installed as 0.3.23 in a temporary install root, a feed and
// packages signed at test time by Debian's minisign.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "fakes/build_paths.hpp"
#include "fakes/maker_updates.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::fakes {
namespace {
namespace fs = std::filesystem;

// Prints its version and its open descriptors, leaving out the one the shell reads this script through.
constexpr const char* kNewCli = R"sh(#!/bin/sh
echo "velmora-cli 0.3.24"
self=$(readlink -f "$0")
fds=""
for f in /proc/$$/fd/*; do
  [ -e "$f" ] || continue
  [ "$(readlink -f "$f")" = "$self" ] && continue
  fds="$fds ${f##*/}"
done
echo "descriptors:$fds"
)sh";

class UpdateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bin = root / "versions/0.3.23/bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(fakes::build_paths::cli, bin / "velmora-cli", ec);
    if (ec) fs::copy_file(fakes::build_paths::cli, bin / "velmora-cli");
    fs::create_symlink("versions/0.3.23", root / "current");
  }

  // Runs the installed program in line mode with a data folder of its own; standard error joins the output.
  std::vector<std::string> run(const std::string& lines, const std::string& data_name) {
    const auto input = dir.path() / "input";
    std::ofstream(input) << lines;
    const std::string cmd = "VELMORA_TEST_ENDPOINTS='" + std::string(MakerUpdates::kPublicHost) + "=" +
                            server.base_url() + "' VELMORA_TEST_UPDATE_PUBKEY='" + keys.public_base64() +
                            "' XDG_DATA_HOME='" + (dir.path() / data_name).string() + "' '" +
                            (root / "current/bin/velmora-cli").string() + "' <'" + input.string() + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    std::vector<std::string> result;
    for (std::size_t at = 0; at < out.size();) {
      const auto nl = out.find('\n', at);
      result.push_back(out.substr(at, nl - at));
      at = nl == out.npos ? out.size() : nl + 1;
    }
    return result;
  }

  std::vector<std::string> tree() const {
    std::vector<std::string> out{fs::read_symlink(root / "current").string()};
    for (const auto& e : fs::directory_iterator(root / "versions")) out.push_back(e.path().filename().string());
    std::sort(out.begin() + 1, out.end());
    return out;
  }

  void offer(const std::string& version, const std::string& package, const std::string& signature,
             FakeReply shape = {}) {
    updates.serve_feed({.body = MakerUpdates::feed_json(version, signature, "Bug fixes.", "2026-12-17T10:20:30.5Z")});
    shape.body = package;
    shape.content_type = "application/octet-stream";
    updates.serve_package(MakerUpdates::package_path(version), shape);
  }

  TempDir dir;
  fs::path root = dir.path() / "velmora";
  FakeHttpServer server;
  MakerUpdates updates{server};
  MinisignKeys keys;
};

TEST_F(UpdateCli, RefusedPackagesChangeNothingThenTheGoodOneTakesOver) {
  const auto good = make_package("0.3.24", kNewCli);
  std::string changed = good;
  changed[changed.size() / 3] ^= 0x20;
  MinisignKeys other;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"byte changed", [&] { offer("0.3.24", changed, keys.sign(good)); },
       R"({"err":"updateInstallFailed|signature does not match the package"})"},
      {"another key", [&] { offer("0.3.24", good, other.sign(good)); },
       R"({"err":"updateInstallFailed|signature made with another key"})"},
      {"cut off", [&] { offer("0.3.24", good, keys.sign(good), {.cut_after = good.size() / 2}); },
       "updateInstallFailed|package download"},
      {"old VERSION", [&] {
         const auto p = make_package("0.3.24", kNewCli, "0.3.22");
         offer("0.3.24", p, keys.sign(p));
       },
       R"({"err":"updateInstallFailed|package VERSION \"0.3.22\" is not the offered 0.3.24"})"},
      {"same version", [&] { offer("0.3.23", good, keys.sign(good)); }, R"({"err":"updateNone"})"},
  };
  const auto before = tree();
  int n = 0;
  for (const auto& c : cases) {
    c.arrange();
    const auto out = run("app_install_update {\"confirmation\":\"UPDATE\"}\napp_version\n", "data" + std::to_string(n++));
    ASSERT_GE(out.size(), 2u) << c.name;
    EXPECT_TRUE(out[out.size() - 2].find(c.want) != std::string::npos) << c.name << ": " << out[out.size() - 2];
    EXPECT_EQ(out.back(), R"({"ok":"0.3.23"})") << c.name;
    EXPECT_EQ(tree(), before) << c.name;
  }

  offer("0.3.24", good, keys.sign(good));
  const auto out = run("app_check_update\napp_install_update {\"confirmation\":\" UPDATE\\n\"}\n", "data");
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0],
            R"({"ok":{"current":"0.3.23","available":{"version":"0.3.24","notes":"Bug fixes.","dateMs":1797502830000},"off":false}})");
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 2 < out.size(); ++i) {
    const auto e = json::Value::parse(out[i]);
    EXPECT_EQ(e["event"], "app:update-progress");
    EXPECT_EQ(e["payload"]["total"], good.size());
    last = e["payload"]["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, good.size());
  EXPECT_EQ(out[out.size() - 2], "velmora-cli 0.3.24");
  EXPECT_EQ(out.back(), "descriptors: 0 1 2");
  EXPECT_EQ(tree(), (std::vector<std::string>{"versions/0.3.24", "0.3.23", "0.3.24"}));
  std::vector<std::string> backups;
  for (const auto& e : fs::directory_iterator(dir.path() / "data/com.ostrelquarven.velm/backups"))
    backups.push_back(e.path().filename().string());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].starts_with("pre-0.3.23-to-0.3.24-")) << backups[0];
}

}  // namespace
}  // namespace velmora::fakes

namespace velmora::fakes {
namespace {

TEST(UpdateCliSeam, TestKeyIgnoredUnlessTheFeedIsSentHere) {
  TempDir data;
  MinisignKeys keys;
  const std::string cmd = "VELMORA_TEST_ENDPOINTS= VELMORA_TEST_UPDATE_PUBKEY='" + keys.public_base64() +
                          "' XDG_DATA_HOME='" + data.path().string() + "' '" + fakes::build_paths::cli + "' invoke app_version 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0);
  EXPECT_EQ(out,
            "VELMORA_TEST_UPDATE_PUBKEY ignored: VELMORA_TEST_ENDPOINTS does not send the update feed to this "
            "machine\n\"0.3.23\"\n");
}

}  // namespace
}  // namespace velmora::fakes
