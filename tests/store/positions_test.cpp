#include "store/positions.hpp"

#include <gtest/gtest.h>

#include <limits>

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

bot::engine::OpenPosition position(std::string id, bool live = false) {
  bot::engine::OpenPosition p;
  p.signal_id = std::move(id);
  p.bot_kind = bot::BotKind::Pump;
  p.exchange_id = "binance";
  p.symbol = "BTCUSDT";
  p.entry = 100;
  p.tp = 110;
  p.sl = 95;
  p.leverage = 2;
  p.capital = 50;
  p.opened_at = 1700000000000;
  p.live = live;
  return p;
}

TEST_F(PositionsTest, TypedRowsWrittenAndReadBack) {
  const auto a = position("a", true);
  ASSERT_TRUE(positions::upsert_position(store, a, 1000));
  auto rows = positions::load_all(store).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].bot_kind, "pump");
  EXPECT_EQ(rows[0].body, a.serialize());
  auto loaded = positions::load_positions(store).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].position.value(), a);
  EXPECT_TRUE(loaded[0].marked_live);
}

TEST_F(PositionsTest, NonFinitePositionIsRefusedAndTheStoredRowStays) {
  auto p = position("a");
  ASSERT_TRUE(positions::upsert_position(store, p, 1000));
  p.entry = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(positions::upsert_position(store, p, 2000).error(), "storeWriteFailed|entry not finite");
  p.entry = 100;
  p.notional_usdt = std::numeric_limits<double>::infinity();
  EXPECT_EQ(positions::upsert_position(store, p, 2000).error(), "storeWriteFailed|notionalUsdt not finite");
  auto loaded = positions::load_positions(store).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].position.value(), position("a"));
}

TEST_F(PositionsTest, UnreadableBodiesDoNotHideTheOthers) {
  ASSERT_TRUE(positions::upsert_position(store, position("ok"), 1000));
  ASSERT_TRUE(positions::upsert(store, "paper", "spot", R"({"signalId":"paper","live":false})", 2000));
  ASSERT_TRUE(positions::upsert(store, "live", "futures", R"({"signalId":"live","live":true})", 3000));
  ASSERT_TRUE(positions::upsert(store, "broken", "futures", "{", 4000));
  ASSERT_TRUE(positions::upsert(store, "list", "futures", "[1]", 5000));
  auto loaded = positions::load_positions(store);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 5u);
  EXPECT_TRUE((*loaded)[0].position);
  EXPECT_FALSE((*loaded)[0].marked_live);
  struct Want {
    const char* id;
    bool live;
  };
  const Want want[] = {{"paper", false}, {"live", true}, {"broken", true}, {"list", true}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& row = (*loaded)[i + 1];
    EXPECT_EQ(row.signal_id, want[i].id);
    EXPECT_FALSE(row.position) << row.signal_id;
    EXPECT_EQ(row.marked_live, want[i].live) << row.signal_id;
  }
}

}  // namespace
}  // namespace velmora::store
