#include "app/backup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/error_of.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/url_opener.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/url_opener.hpp"
#include "store/meta.hpp"
#include "util/files.hpp"

namespace velmora::app::backup {
namespace {
namespace fs = std::filesystem;
using fakes::error_of;

constexpr std::uint64_t kT = 1704164645000;  // 2024-01-02 03:04:05 UTC
using Names = std::vector<std::string>;

std::string slurp(const fs::path& p) {
  std::string s;
  EXPECT_FALSE(files::read_all(p, s)) << p;
  return s;
}

Names names(const std::vector<BackupEntry>& entries) {
  Names out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

Names folder_names(const fs::path& dir) {
  Names out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  fs::path data = dir.path() / "com.ostrelquarven.velm";
  store::StoreManager store{data};
  fs::path backups = data / "backups";

  Result<BackupEntry> make(std::uint64_t at, std::optional<VersionPair> versions = std::nullopt) {
    return create(store, DataDir(data), versions, at);
  }
};

TEST(BackupNames, VersionLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.4.0-beta.2", "1.4.0beta.2"},
      {"1.3.0-rc.1", "1.3.0rc.1"},
      {"2.0+build.7", "2.0+build.7"},
      {"---", "unknown"},
      {"", "unknown"},
      {"v1/../2 é", "v1..2"},
      {std::string(40, '7'), std::string(32, '7')},
      {std::string(31, 'a') + "--bc", std::string(31, 'a') + "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(version_label(in), want) << in;
}

TEST(BackupNames, Stamps) {
  EXPECT_EQ(format_stamp(0), "19700101000000");
  EXPECT_EQ(format_stamp(1709251199999), "20240229235959");  // cut, never rounded
  EXPECT_EQ(format_stamp(kT), "20240102030405");
  EXPECT_EQ(parse_stamp("20240102030405"), kT);
  EXPECT_EQ(parse_stamp("20240229235959"), 1709251199000u);
  EXPECT_EQ(parse_stamp("19700101000000"), 0u);
  EXPECT_EQ(parse_stamp("99991231235959"), 253402300799000u);
  for (const char* bad : {"20240230000000", "20230229000000", "20241301000000", "20240100000000", "20240132000000",
                          "20240101240000", "20240101006000", "20240101000060", "19691231235959", "2024010203040",
                          "202401020304050", "2024010203040x", "+2024010203040", " 2024010203040"})
    EXPECT_EQ(parse_stamp(bad), std::nullopt) << bad;
}

TEST(BackupNames, ParseNames) {
  const auto manual = parse_name("manual-20240102030405");
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->kind, "manual");
  EXPECT_EQ(manual->from_version, std::nullopt);
  EXPECT_EQ(manual->at_ms, kT);

  const auto update = parse_name(backup_name(VersionPair{"1.2.3", "1.3.0-rc.1"}, kT));
  ASSERT_TRUE(update);
  EXPECT_EQ(backup_name(VersionPair{"1.2.3", "1.3.0-rc.1"}, kT), "pre-1.2.3-to-1.3.0rc.1-20240102030405");
  EXPECT_EQ(update->kind, "update");
  EXPECT_EQ(update->from_version, "1.2.3");
  EXPECT_EQ(update->to_version, "1.3.0rc.1");
  EXPECT_EQ(update->at_ms, kT);

  const auto odd = parse_name("pre-a-b-to-c-to-d-20240102030405");  // split at the first "-to-"
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->from_version, "a-b");
  EXPECT_EQ(odd->to_version, "c-to-d");

  for (const char* bad : {"old", "manual-", "manual-2024", "manual-20240230000000", "manual-20240102030405.partial",
                          "pre-", "pre-20240102030405", "pre--to-1-20240102030405", "pre-1-to--20240102030405",
                          "pre-1-2-20240102030405", "pre-1-to-2-2024", "Manual-20240102030405"})
    EXPECT_EQ(parse_name(bad), std::nullopt) << bad;
}

TEST_F(BackupTest, FreshInstallationIsMigratedThenCopied) {
  const auto entry = make(kT);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->name, "manual-20240102030405");
  EXPECT_EQ(entry->kind, "manual");
  EXPECT_EQ(entry->files, Names{"velm.db"});
  EXPECT_EQ(entry->size_bytes, fs::file_size(backups / entry->name / "velm.db"));
  EXPECT_TRUE(fs::exists(data / "velm.db"));
  fakes::SqliteFile copy(backups / entry->name / "velm.db");
  EXPECT_EQ(copy.integer("PRAGMA user_version"), 1);
}

TEST_F(BackupTest, CopiesTheStateFilesThatExist) {
  ASSERT_TRUE(store::meta::set(store, "running_kinds", "futures,spot"));
  ASSERT_FALSE(files::write_atomic(data / "config.json", "{\"level\":2}"));
  ASSERT_FALSE(files::write_atomic(data / "velm.lock", "not copied"));
  ASSERT_FALSE(files::write_atomic(data / "trades-export.csv", "not copied"));

  const auto some = make(kT);
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->files, (Names{"config.json", "velm.db"}));
  EXPECT_EQ(slurp(backups / some->name / "config.json"), "{\"level\":2}");
  EXPECT_EQ(fakes::SqliteFile(backups / some->name / "velm.db").rows("SELECT value FROM meta"),
            Names{"futures,spot"});

  ASSERT_FALSE(files::write_atomic(data / "vault.velm", "vault bytes"));
  ASSERT_FALSE(files::write_atomic(data / "desk-id", "desk"));
  const auto all = make(kT + 1000);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->files, (Names{"config.json", "desk-id", "vault.velm", "velm.db"}));
  EXPECT_EQ(all->size_bytes, 11u + 11 + 4 + fs::file_size(backups / all->name / "velm.db"));
  EXPECT_EQ(slurp(backups / all->name / "vault.velm"), "vault bytes");
  EXPECT_EQ(list(DataDir(data)).value(), (std::vector<BackupEntry>{*all, *some}));
}

TEST_F(BackupTest, SecondBackupInTheSameSecondIsRefused) {
  const auto first = make(kT);
  ASSERT_TRUE(first);
  ASSERT_FALSE(files::write_atomic(data / "config.json", "changed"));
  EXPECT_EQ(error_of(make(kT + 999)), "backupExists");
  EXPECT_EQ(folder_names(backups / first->name), Names{"velm.db"});
  EXPECT_EQ(folder_names(backups), Names{first->name});
}

TEST_F(BackupTest, PreUpdateBackupEntry) {
  const auto entry = make(kT, VersionPair{"1.2.3", "1.3.0-rc.1"});
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(json::Codec<BackupEntry>::write(*entry).dump(),
            fmt::format(R"({{"name":"pre-1.2.3-to-1.3.0rc.1-20240102030405","kind":"update","fromVersion":"1.2.3",)"
                        R"("toVersion":"1.3.0rc.1","atMs":{},"sizeBytes":{},"files":["velm.db"]}})",
                        kT, entry->size_bytes));
  const auto manual = make(kT + 1000);
  ASSERT_TRUE(manual);
  EXPECT_EQ(json::Codec<BackupEntry>::write(*manual)["fromVersion"], nullptr);
}

TEST_F(BackupTest, FailedFileCopyLeavesNothingBehind) {
  fs::create_directories(data / "config.json");  // cannot be copied as a file
  const auto r = make(kT);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("backupCopyFailed|config.json: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("backupCopyFailed|config.json: ").size());
  EXPECT_TRUE(folder_names(backups).empty());
}

TEST_F(BackupTest, FailedDatabaseCopyLeavesNothingBehind) {
  fs::create_directories(data);
  fakes::SqliteFile(data / "velm.db").exec("PRAGMA user_version = 2");
  EXPECT_EQ(error_of(make(kT)), "storeSchemaNewer|2");
  EXPECT_TRUE(folder_names(backups).empty());
}

TEST_F(BackupTest, UnresolvedDataFolder) {
  const DataDir none = fail("no home folder");
  fakes::RecordingUrlOpener opener;
  EXPECT_EQ(error_of(create(store, none, std::nullopt, kT)), "backupDirFailed|no home folder");
  EXPECT_EQ(error_of(list(none)), "backupDirFailed|no home folder");
  EXPECT_EQ(error_of(open_dir(none, opener)), "backupDirFailed|no home folder");
  EXPECT_TRUE(opener.opened().empty());
}

TEST_F(BackupTest, BackupsFolderInTheWay) {
  fs::create_directories(data);
  ASSERT_FALSE(files::write_atomic(backups, "a file"));
  EXPECT_TRUE(error_of(make(kT)).starts_with("backupDirFailed|"));
}

TEST_F(BackupTest, KeepsTheFiveNewestAndDropsLeftovers) {
  fs::create_directories(backups);
  // Crash leftovers and foreign names: the partial goes with the next successful backup, the rest stay unlisted.
  for (const char* junk : {"manual-20200101000000.partial", "old", "manual-2024", "manual-20240230000000"})
    fs::create_directories(backups / junk);
  ASSERT_FALSE(files::write_atomic(backups / "manual-20200101000001", "a file named like a backup"));

  // Equal stamps: the name that sorts first is the older.
  const std::uint64_t same = kT - 50'000;
  ASSERT_TRUE(make(same, VersionPair{"1.0", "1.1"}));
  ASSERT_TRUE(make(same));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(make(kT + i * 1000));
  EXPECT_EQ(names(list(DataDir(data)).value()),
            (Names{"manual-20240102030407", "manual-20240102030406", "manual-20240102030405",
                   "pre-1.0-to-1.1-20240102030315", "manual-20240102030315"}));
  EXPECT_FALSE(fs::exists(backups / "manual-20200101000000.partial"));

  ASSERT_TRUE(make(kT + 3000));
  EXPECT_EQ(names(list(DataDir(data)).value()),
            (Names{"manual-20240102030408", "manual-20240102030407", "manual-20240102030406", "manual-20240102030405",
                   "pre-1.0-to-1.1-20240102030315"}));
  ASSERT_TRUE(make(kT + 4000));
  EXPECT_EQ(folder_names(backups),
            (Names{"manual-20200101000001", "manual-2024", "manual-20240102030405", "manual-20240102030406",
                   "manual-20240102030407", "manual-20240102030408", "manual-20240102030409", "manual-20240230000000",
                   "old"}));
}

TEST_F(BackupTest, PruneReturnsWhatItRemoved) {
  for (int i = 0; i < 7; ++i) fs::create_directories(backups / ("manual-2024010203040" + std::to_string(i)));
  fs::create_directories(backups / "x.partial");
  auto removed = prune(backups);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Names{"manual-20240102030400", "manual-20240102030401", "x.partial"}));
}

// Without serialisation one backup's pruning removes the other's unfinished folder, and that backup fails.
TEST_F(BackupTest, ConcurrentBackupsNeverRemoveEachOther) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (!make(kT + static_cast<std::uint64_t>(t * 100 + i) * 1000)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  const auto entries = list(DataDir(data)).value();
  ASSERT_EQ(entries.size(), kKept);
  for (const auto& e : entries) EXPECT_EQ(e.files, Names{"velm.db"}) << e.name;
}

TEST_F(BackupTest, ListAndOpenDir) {
  EXPECT_EQ(list(DataDir(data)).value(), std::vector<BackupEntry>{});
  EXPECT_FALSE(fs::exists(backups));  // listing creates nothing

  fakes::RecordingUrlOpener opener;
  ASSERT_TRUE(open_dir(DataDir(data), opener));
  EXPECT_EQ(opener.opened(), Names{backups.string()});
  EXPECT_TRUE(fs::is_directory(backups));
  opener.fail_with("no handler");
  EXPECT_EQ(error_of(open_dir(DataDir(data), opener)), "no handler");  // the opener's text alone
}

TEST(BackupCommands, ThroughTheDispatcher) {
  fakes::TempDir dir;
  auto opener = std::make_shared<fakes::RecordingUrlOpener>();
  platform::ManualClock clock(kT);
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .opener = opener, .clock = &clock});
  backend.dispatcher->ready();
  const auto call = [&](const std::string& name) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(lib::Invocation{name, json::Value::object(), false,
                                                 [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  };

  EXPECT_EQ(call("backup_list").value(), json::Value::array());
  const auto made = call("backup_now");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["name"], "manual-20240102030405");
  EXPECT_EQ((*made)["files"], json::Value::array({"velm.db"}));
  EXPECT_EQ(error_of(call("backup_now")), "backupExists");
  const auto listed = call("backup_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, json::Value::array({*made}));
  EXPECT_EQ(call("backup_open_dir").value(), nullptr);
  EXPECT_EQ(opener->opened(), Names{(dir.path() / "backups").string()});
}

}  // namespace
}  // namespace velmora::app::backup
