#include "store/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "store/meta.hpp"
#include "util/files.hpp"

namespace velmora::store {
namespace {
namespace fs = std::filesystem;
using fakes::error_of;
using fakes::SqliteFile;

std::string fmt_key(int t, int i) { return "k." + std::to_string(t) + "." + std::to_string(i); }

TEST(Store, NothingIsTouchedBeforeTheFirstOperation) {
  fakes::TempDir dir;
  StoreManager store(dir.path() / "data");
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(Store, UncreatableFolderFailsEveryCallUntilItCanBeMade) {
  fakes::TempDir dir;
  ASSERT_FALSE(files::write_atomic(dir.path() / "data", "a file in the way"));
  StoreManager store(dir.path() / "data" / "velm");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(ensure_open(store)), "storeDirFailed");
    EXPECT_EQ(error_of(meta::set(store, "k", "v")), "storeDirFailed");
    EXPECT_EQ(error_of(meta::get(store, "k")), "storeDirFailed");
  }
  ASSERT_FALSE(files::remove_with_tmp(dir.path() / "data"));
  ASSERT_TRUE(meta::set(store, "k", "v"));  // picked up without a new manager
  EXPECT_EQ(meta::get(store, "k").value(), "v");
}

TEST(Store, UnopenableFileIsRetriedOnTheNextCall) {
  fakes::TempDir dir;
  fs::create_directories(dir.path() / "velm.db");  // a folder where the file belongs
  StoreManager store(dir.path());
  EXPECT_EQ(error_of(ensure_open(store)), "storeOpenFailed");
  fs::remove(dir.path() / "velm.db");
  EXPECT_TRUE(ensure_open(store));
}

TEST(Store, FileThatIsNotADatabaseGivesOpenFailed) {
  fakes::TempDir dir;
  ASSERT_FALSE(files::write_atomic(dir.path() / "velm.db", std::string(4096, 'x')));
  StoreManager store(dir.path());
  EXPECT_EQ(error_of(ensure_open(store)), "storeOpenFailed");
}

TEST(Store, OperationsFromManyThreadsAreSerialised) {
  fakes::TempDir dir;
  StoreManager store(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(meta::set(store, fmt_key(t, i), "v"));
    });
  }
  for (auto& th : threads) th.join();
  SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM meta"), 200);
}

// A writer killed with SIGKILL in the middle of a transaction: every committed row reads back, the open
// transaction leaves nothing, and the file passes the integrity check.
TEST(Store, KilledWriterLeavesEveryCommittedRow) {
  fakes::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    StoreManager store(dir.path());
    for (int i = 0;; ++i) {
      if (!meta::set(store, "committed." + std::to_string(i), std::string(500, 'c'))) ::_exit(2);
      if (i == 50) {
        (void)store.run([&](Connection& c) -> Status {
          auto tx = Transaction::begin(c);
          for (int j = 0;; ++j) {
            auto st = c.exec(("INSERT INTO meta (key, value) VALUES ('uncommitted." + std::to_string(j) +
                              "', hex(randomblob(1000)))")
                                 .c_str());
            if (!st) ::_exit(3);
            if (j == 2000) (void)!::write(ready[1], "x", 1);  // well past the page cache: the journal is hot
          }
        });
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(dir.path() / "velm.db-journal"));  // hot: the file holds uncommitted pages

  StoreManager store(dir.path());
  for (int i = 0; i <= 50; ++i) {
    const auto v = meta::get(store, "committed." + std::to_string(i));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->value_or("absent"), std::string(500, 'c')) << i;
  }
  EXPECT_EQ(meta::get(store, "uncommitted.0").value(), std::nullopt);
  SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM meta WHERE key LIKE 'uncommitted.%'"), 0);
}

TEST(Store, BackupIntoCopiesAFreshInstallation) {
  fakes::TempDir dir;
  StoreManager store(dir.path() / "data");
  const auto target = dir.path() / "copy.db";
  ASSERT_TRUE(backup_into(store, target));  // opens and migrates first
  EXPECT_TRUE(fs::exists(dir.path() / "data" / "velm.db"));
  SqliteFile copy(target);
  EXPECT_EQ(copy.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(copy.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'trades'"), 1);
}

TEST(Store, BackupIntoRefusesAnExistingTargetAndAMissingFolder) {
  fakes::TempDir dir;
  StoreManager store(dir.path());
  ASSERT_TRUE(meta::set(store, "k", "first"));
  const auto target = dir.path() / "copy.db";
  ASSERT_TRUE(backup_into(store, target));
  ASSERT_TRUE(meta::set(store, "k", "second"));

  const auto again = backup_into(store, target);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("backupDbFailed|")) << again.error();
  EXPECT_GT(again.error().size(), std::string("backupDbFailed|").size());
  EXPECT_EQ(SqliteFile(target).rows("SELECT value FROM meta"), (std::vector<std::string>{"first"}));

  const auto missing = backup_into(store, dir.path() / "nowhere" / "copy.db");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("backupDbFailed|")) << missing.error();

  EXPECT_EQ(error_of(backup_into(store, dir.path() / "bad\xff.db")), "backupPathInvalid");
}

TEST(Store, BackupIntoDoesNotCopyANewerSchema) {
  fakes::TempDir dir;
  SqliteFile(dir.path() / "velm.db").exec("PRAGMA user_version = 7");
  StoreManager store(dir.path());
  EXPECT_EQ(error_of(backup_into(store, dir.path() / "copy.db")), "storeSchemaNewer|7");
  EXPECT_FALSE(fs::exists(dir.path() / "copy.db"));
}

}  // namespace
}  // namespace velmora::store
