#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/temp_dir.hpp"

namespace velmora::shell {
namespace {

TEST(Downloads, NameStaysInsideTheFolder) {
  EXPECT_EQ(safe_download_name("velmora-bots-20250131-0905.json"), "velmora-bots-20250131-0905.json");
  EXPECT_EQ(safe_download_name("../../.bashrc"), ".bashrc");
  EXPECT_EQ(safe_download_name("a\\b\\c.json"), "c.json");
  EXPECT_EQ(safe_download_name("/etc/"), "download");
  EXPECT_EQ(safe_download_name(".."), "download");
  EXPECT_EQ(safe_download_name(""), "download");
}

TEST(Downloads, NeverOverAnExistingFile) {
  fakes::TempDir dir;
  const auto first = free_download_path(dir.path(), "bots.json");
  EXPECT_EQ(first, dir.path() / "bots.json");
  std::ofstream(first) << "{}";
  const auto second = free_download_path(dir.path(), "bots.json");
  EXPECT_EQ(second, dir.path() / "bots (1).json");
  std::ofstream(second) << "{}";
  EXPECT_EQ(free_download_path(dir.path(), "bots.json"), dir.path() / "bots (2).json");
  EXPECT_EQ(free_download_path(dir.path(), "notes"), dir.path() / "notes");
}

}  // namespace
}  // namespace velmora::shell
