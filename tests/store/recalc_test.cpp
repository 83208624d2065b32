#include "store/recalc.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::store {
namespace {
using fakes::error_of;

class RecalcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_open(store)); }

  // Trades closed at the given times (ids in the same order), straight into the table.
  void seed(const std::vector<std::pair<std::uint64_t, bool>>& closes) {
    fakes::SqliteFile db(dir.path() / "velm.db");
    db.exec("BEGIN");
    for (const auto& [closed_at, live] : closes)
      db.exec("INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, pnl_pct, "
              "pnl_quote, exit_reason, opened_at, closed_at, live) VALUES ('s', 'futures', 'BTCUSDT', 'long', 1, 1, "
              "1, 1, 0, 0, 'tp', 0, " + std::to_string(closed_at) + ", " + (live ? "1" : "0") + ")");
    db.exec("COMMIT");
  }

  std::vector<std::int64_t> offered(std::uint64_t cutoff, std::uint32_t max) {
    std::vector<std::int64_t> ids;
    const auto trades = recalc::unchecked_trades(store, cutoff, max).value();
    for (const auto& t : trades) ids.push_back(t.id);
    return ids;
  }

  fakes::TempDir dir;
  StoreManager store{dir.path()};
};

TEST_F(RecalcTest, OffersUncheckedPaperTradesClosedBeforeTheCutOffNewestFirst) {
  seed({{100, false}, {200, true}, {300, false}, {400, false}, {500, false}});
  ASSERT_TRUE(recalc::mark(store, 3, "notOstrel", 1));
  // 500 is at the cut-off (not before it), 200 is live, 3 is checked.
  EXPECT_EQ(offered(500, 300), (std::vector<std::int64_t>{4, 1}));
  EXPECT_EQ(offered(501, 1), (std::vector<std::int64_t>{5}));
  EXPECT_TRUE(offered(100, 300).empty());
}

TEST_F(RecalcTest, MaximumCountTakesTheMostRecentlyClosed) {
  std::vector<std::pair<std::uint64_t, bool>> closes;
  for (std::uint64_t i = 1; i <= 25; ++i) closes.push_back({i * 10, false});
  seed(closes);
  const auto ids = offered(1'000'000, 10);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16}));
}

TEST_F(RecalcTest, TradesBeyondTheNewestTenThousandAreNeverOffered) {
  std::vector<std::pair<std::uint64_t, bool>> closes{{1, false}};  // the oldest, a paper trade
  for (std::uint64_t i = 0; i < 10'000; ++i) closes.push_back({1000 + i, true});
  seed(closes);
  EXPECT_TRUE(offered(1'000'000, 300).empty());
  fakes::SqliteFile(dir.path() / "velm.db").exec("UPDATE trades SET closed_at = 0 WHERE id = 2");
  EXPECT_EQ(offered(1'000'000, 300), (std::vector<std::int64_t>{1}));  // now within the window
}

TEST_F(RecalcTest, SaveReplacesAndWritesTheOutcomeColumns) {
  seed({{100, false}});
  ASSERT_TRUE(recalc::mark(store, 1, "noCandles", 5));
  ASSERT_TRUE(recalc::save_result(store, 1, TradeRecalc{2.5, "sl", 90, -1, -2, std::nullopt}, 6));
  fakes::SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.rows("SELECT * FROM trade_recalcs"),
            (std::vector<std::string>{"1|recalculated|2.5|sl|90|-1.0|-2.0|NULL|6"}));
  const auto loaded = store.run([](Connection& c) { return recalc::load_recalculated(c); }).value();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(1), (TradeRecalc{2.5, "sl", 90, -1, -2, std::nullopt}));
  // A close time beyond the signed range cannot be written.
  EXPECT_EQ(error_of(recalc::save_result(store, 1, TradeRecalc{1, "tp", UINT64_MAX, 0, 0, 1.0}, 7)),
            "storeWriteFailed");
  EXPECT_EQ(db.rows("SELECT checked_at FROM trade_recalcs"), (std::vector<std::string>{"6"}));
}

}  // namespace
}  // namespace velmora::store
