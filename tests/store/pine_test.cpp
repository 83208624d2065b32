#include "store/pine.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::store {
namespace {
using fakes::error_of;

constexpr std::uint64_t kDay = 86'400'000;

class PineActionsTest : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  StoreManager store{dir.path()};

  Result<bool> claim(const std::string& key, std::uint64_t created, const std::string& body = "{}") {
    return pine::record_action(store, {.key = key, .script_hash = "h", .symbol = "BTCUSDT", .bar_close_ms = 1,
                                       .created_ms = created, .body = body});
  }
  std::vector<std::string> keys() {
    fakes::SqliteFile f(dir.path() / kDatabaseFile);
    return f.rows("SELECT key FROM pine_actions ORDER BY key");
  }
};

TEST_F(PineActionsTest, ABarIsClaimedOnceAndKeepsItsFirstBody) {
  EXPECT_EQ(claim("pine:h:BTCUSDT:1", 100 * kDay, "first"), true);
  EXPECT_EQ(claim("pine:h:BTCUSDT:1", 100 * kDay + 5, "second"), false);
  EXPECT_EQ(pine::recent_actions(store, 10), (std::vector<std::string>{"first"}));
  fakes::SqliteFile f(dir.path() / kDatabaseFile);
  EXPECT_EQ(f.rows("SELECT script_hash, symbol, bar_close_ms, created_ms, counted, pending FROM pine_actions"),
            (std::vector<std::string>{"h|BTCUSDT|1|8640000000|0|NULL"}));
}

TEST_F(PineActionsTest, EveryClaimPrunesRowsOlderThanThirtyDaysEvenARefusedOne) {
  const std::uint64_t t = 100 * kDay;
  ASSERT_EQ(claim("old", t - pine::kRetentionMs - 1), true);
  ASSERT_EQ(claim("edge", t - pine::kRetentionMs), true);
  ASSERT_EQ(claim("again", t - 10), true);
  // The refused claim still prunes; the row created exactly at the boundary stays.
  EXPECT_EQ(claim("again", t), false);
  EXPECT_EQ(keys(), (std::vector<std::string>{"again", "edge"}));
}

TEST_F(PineActionsTest, AClaimBeforeThirtyDaysSinceTheEpochPrunesNothing) {
  ASSERT_EQ(claim("zero", 0), true);
  ASSERT_EQ(claim("later", pine::kRetentionMs - 1), true);
  EXPECT_EQ(keys(), (std::vector<std::string>{"later", "zero"}));
}

TEST_F(PineActionsTest, UpdatesMovePendingAndCountedRows) {
  ASSERT_EQ(claim("a", 10 * kDay), true);
  ASSERT_EQ(claim("b", 10 * kDay + 1), true);
  EXPECT_TRUE(pine::update_action(store, "unknown", "x", true, "p"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(pine::update_action(store, "b", "body-b", true, std::string_view("pend-b")));
  ASSERT_TRUE(pine::update_action(store, "a", "body-a", false, std::string_view("pend-a")));
  EXPECT_EQ(pine::pending_actions(store),
            (std::vector<pine::PendingRow>{{"a", "pend-a", "body-a"}, {"b", "pend-b", "body-b"}}));
  EXPECT_EQ(pine::count_since(store, 10 * kDay), 1u);
  EXPECT_EQ(pine::count_since(store, 10 * kDay + 2), 0u);

  ASSERT_TRUE(pine::update_action(store, "a", "body-a", true, std::nullopt));
  EXPECT_EQ(pine::pending_actions(store), (std::vector<pine::PendingRow>{{"b", "pend-b", "body-b"}}));
  EXPECT_EQ(pine::count_since(store, 0), 2u);
  EXPECT_EQ(pine::count_since(store, UINT64_MAX), 0u);
}

TEST_F(PineActionsTest, RecentBodiesNewestFirstWithinTheLimit) {
  ASSERT_EQ(claim("a", 5 * kDay, "A"), true);
  ASSERT_EQ(claim("b", 7 * kDay, "B"), true);
  ASSERT_EQ(claim("c", 7 * kDay, "C"), true);  // same time, inserted later: first
  EXPECT_EQ(pine::recent_actions(store, 10), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(pine::recent_actions(store, 1), (std::vector<std::string>{"C"}));
  EXPECT_EQ(pine::recent_actions(store, 0), (std::vector<std::string>{}));
}

TEST_F(PineActionsTest, AColumnThatIsNotTextFailsTheWholeRead) {
  ASSERT_EQ(claim("a", 5 * kDay, "A"), true);
  ASSERT_EQ(claim("b", 6 * kDay, "B"), true);
  {
    fakes::SqliteFile f(dir.path() / kDatabaseFile);
    f.exec("UPDATE pine_actions SET body = x'00ff', pending = 12 WHERE key = 'a'");
  }
  EXPECT_EQ(error_of(pine::recent_actions(store, 10)), "storeQueryFailed");
  EXPECT_EQ(error_of(pine::pending_actions(store)), "storeQueryFailed");
  EXPECT_EQ(pine::recent_actions(store, 1), (std::vector<std::string>{"B"}));
}

TEST_F(PineActionsTest, AWriteTheDatabaseRefusesIsAWriteFailure) {
  ASSERT_EQ(claim("a", 5 * kDay), true);
  {
    fakes::SqliteFile f(dir.path() / kDatabaseFile);
    f.exec("CREATE TRIGGER no_prune BEFORE DELETE ON pine_actions BEGIN SELECT RAISE(ABORT, 'no'); END");
    f.exec("CREATE TRIGGER no_update BEFORE UPDATE ON pine_actions BEGIN SELECT RAISE(ABORT, 'no'); END");
  }
  // The claim's insert is rolled back with its failed prune.
  EXPECT_EQ(error_of(claim("b", 100 * kDay)), "storeWriteFailed");
  EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(error_of(pine::update_action(store, "a", "x", false, std::nullopt)), "storeWriteFailed");
}

}  // namespace
}  // namespace velmora::store
