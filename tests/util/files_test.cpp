/*
 * Checks the file helpers on real temporary directories: writing through a ".tmp" sibling that is
 * renamed over the target, reading whole files, and removing a file with its sibling. The helpers
 * return an error code, so EXPECT_FALSE means success and EXPECT_TRUE means failure.
 */
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/temp_dir.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::string s;
  EXPECT_FALSE(files::read_all(p, s));
  return s;
}

TEST(Files, TmpPathAppendsSuffix) {
  EXPECT_EQ(files::tmp_path("/a/vault.velm"), fs::path("/a/vault.velm.tmp"));
  // A path ending in a slash has no file name, so the suffix becomes the whole name.
  EXPECT_EQ(files::tmp_path("/a/"), fs::path("/a/.tmp"));
}

TEST(Files, WriteAtomicCreatesDirectoriesAndReplaces) {
  fakes::TempDir dir;
  const auto target = dir.path() / "x" / "y" / "config.json";
  ASSERT_FALSE(files::write_atomic(target, "one"));
  EXPECT_EQ(slurp(target), "one");
  // Empty content must still leave a file behind, not remove the target.
  ASSERT_FALSE(files::write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(slurp(target), "");
  EXPECT_FALSE(fs::exists(files::tmp_path(target)));
}

TEST(Files, StaleTemporarySiblingIsReplaced) {
  fakes::TempDir dir;
  const auto target = dir.path() / "desk-id";
  // Stands for a sibling left by an interrupted write, which must not block the next one.
  ASSERT_FALSE(files::write_atomic(files::tmp_path(target), "stale"));
  ASSERT_FALSE(files::write_atomic(target, "fresh"));
  EXPECT_EQ(slurp(target), "fresh");
  EXPECT_FALSE(fs::exists(files::tmp_path(target)));
}

TEST(Files, FailedRenameKeepsOldTargetAndLeavesNoTmp) {
  fakes::TempDir dir;
  // A directory in the target's place makes rename fail after the sibling was written.
  const auto target = dir.path() / "target";
  fs::create_directories(target / "child");
  EXPECT_TRUE(files::write_atomic(target, "new"));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_FALSE(fs::exists(files::tmp_path(target)));
}

TEST(Files, SiblingThatCannotBeRemovedFailsTheWrite) {
  fakes::TempDir dir;
  const auto target = dir.path() / "t";
  ASSERT_FALSE(files::write_atomic(target, "old"));
  fs::create_directories(files::tmp_path(target) / "busy");  // unlink of a non-empty directory fails
  // The write fails at the sibling, before the target is touched, so the old content survives.
  EXPECT_TRUE(files::write_atomic(target, "new"));
  EXPECT_EQ(slurp(target), "old");
}

TEST(Files, RemoveWithTmp) {
  fakes::TempDir dir;
  const auto target = dir.path() / "vault.velm";
  // Removing what does not exist counts as success.
  EXPECT_FALSE(files::remove_with_tmp(target));
  ASSERT_FALSE(files::write_atomic(target, "v"));
  ASSERT_FALSE(files::write_atomic(files::tmp_path(target), "t"));
  EXPECT_FALSE(files::remove_with_tmp(target));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(files::tmp_path(target)));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(Files, ReadAllAnswersErrorsWithoutThrowing) {
  fakes::TempDir dir;
  // Preset so that the last check can show that a failed read leaves the caller's string alone.
  std::string s = "kept";
  EXPECT_EQ(files::read_all(dir.path() / "absent", s), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::read_all(dir.path(), s), std::errc::is_a_directory);
  EXPECT_EQ(s, "kept");
}

}  // namespace
}  // namespace velmora
