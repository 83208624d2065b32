#include "store/positions.hpp"

#include <gtest/gtest.h>

#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::store {
namespace {
using positions::Row;

class PositionsTest : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  StoreManager store{dir.path()};
};

TEST_F(PositionsTest, EmptyTableLoadsAsEmptyList) {
  const auto rows = positions::load_all(store);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
}

TEST_F(PositionsTest, UpsertReplacesBodyAndTimeOfTheSameKey) {
  ASSERT_TRUE(positions::upsert(store, "sig1", "futures", "{\"v\":1}", 1000));
  ASSERT_TRUE(positions::upsert(store, "sig1", "futures", "{\"v\":2}", 5000));
  ASSERT_TRUE(positions::upsert(store, "sig1", "pump", "{\"v\":3}", 3000));  // same signal, other kind
  EXPECT_EQ(positions::load_all(store).value(),
            (std::vector<Row>{{"sig1", "pump", "{\"v\":3}"}, {"sig1", "futures", "{\"v\":2}"}}));
  fakes::SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.rows("SELECT updated_at FROM open_positions WHERE bot_kind = 'futures'"),
            (std::vector<std::string>{"5000"}));
}

TEST_F(PositionsTest, LoadsLeastRecentlyWrittenFirst) {
  ASSERT_TRUE(positions::upsert(store, "a", "spot", "{", 1000));  // bodies are not checked
  ASSERT_TRUE(positions::upsert(store, "c", "spot", "", 3000));
  ASSERT_TRUE(positions::upsert(store, "b", "spot", "[]", 2000));
  EXPECT_EQ(positions::load_all(store).value(),
            (std::vector<Row>{{"a", "spot", "{"}, {"b", "spot", "[]"}, {"c", "spot", ""}}));
}

TEST_F(PositionsTest, RemoveDeletesOneRowAndMissingRowsAreFine) {
  ASSERT_TRUE(positions::upsert(store, "a", "futures", "{}", 1));
  ASSERT_TRUE(positions::upsert(store, "a", "pump", "{}", 2));
  ASSERT_TRUE(positions::remove(store, "a", "futures"));
  ASSERT_TRUE(positions::remove(store, "a", "futures"));
  EXPECT_EQ(positions::load_all(store).value(), (std::vector<Row>{{"a", "pump", "{}"}}));
}

TEST_F(PositionsTest, OneDamagedRowFailsTheWholeLoad) {
  ASSERT_TRUE(positions::upsert(store, "a", "futures", "{}", 1));
  fakes::SqliteFile(dir.path() / "velm.db").exec("INSERT INTO open_positions VALUES ('b', x'07', '{}', 2)");
  const auto rows = positions::load_all(store);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "storeRowMalformed");
}

TEST_F(PositionsTest, DeleteRowJoinsTheCallersTransaction) {
  ASSERT_TRUE(positions::upsert(store, "a", "futures", "{}", 1));
  ASSERT_TRUE(store.run([](Connection& c) -> Status {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    return positions::delete_row(c, "a", "futures");  // abandoned: rolled back with the transaction
  }));
  EXPECT_EQ(positions::load_all(store)->size(), 1u);
}

}  // namespace
}  // namespace velmora::store
