#include "store/strategy/live_fills.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fixture.hpp"
#include "util/files.hpp"

namespace velmora::store::live_fills {
namespace {
using strategy::testing::StoreFixture;

constexpr std::uint64_t kDay = 86'400'000;

class LiveFills : public ::testing::Test, public StoreFixture {
 protected:
  void add(std::string_view bot, std::uint32_t seq, double qty, double price) {
    ASSERT_TRUE(insert(store, clock, bot, seq, std::nullopt, 0, qty > 0 ? "open" : "close", qty, price));
  }
};

TEST_F(LiveFills, NoFillsSummariseToZero) {
  EXPECT_EQ(bot_summary(store, "sb_a").value(), BotSummary{});
  EXPECT_EQ(realized_since(store, 0).value(), 0.0);
}

TEST_F(LiveFills, FlatCyclesRealizeAndEveryFillPaysItsFee) {
  add("sb_a", 1, 1, 100);
  add("sb_a", 1, -1, 110);
  add("sb_a", 2, 0.3, 10);
  for (int i = 0; i < 3; ++i) add("sb_a", 2, -0.1, 20);  // within 1e-9 of flat
  add("sb_a", 3, 2, 5);
  add("sb_a", 3, -1, 6);  // still open: only its fees count
  add("sb_b", 1, 1, 1000);
  const auto s = bot_summary(store, "sb_a").value();
  EXPECT_NEAR(s.realized_quote, 10 + 3, 1e-9);
  EXPECT_NEAR(s.fees_quote, 0.105 + (3 + 6) * 0.0005 + (10 + 6) * 0.0005, 1e-12);
  EXPECT_EQ(s.fills, 8u);
  EXPECT_EQ(file().rows("SELECT seq, client_id, order_id, kind, ts FROM strategy_live_fills LIMIT 1"),
            std::vector<std::string>{"1|NULL|0|open|1700000000000"});
}

TEST_F(LiveFills, RealizedSinceLeavesOutCyclesFlatBeforeTheDay) {
  const std::uint64_t today = 20'000 * kDay;
  clock.set_wall(today - 1000);
  add("sb_a", 1, 1, 100);
  add("sb_a", 1, -1, 110);  // flat yesterday
  clock.set_wall(today + 1000);
  add("sb_b", 1, 1, 100);  // open today: its fee counts
  add("sb_c", 1, 1, 10);
  add("sb_c", 1, -1, 12);  // flat today
  EXPECT_NEAR(realized_since(store, today).value(), 2 - (0.05 + 0.005 + 0.006), 1e-12);
}

TEST(LiveFillsFailures, AreReportedToTheInserterAndTheReaders) {
  fakes::TempDir dir;
  ASSERT_FALSE(files::write_atomic(dir.path() / "data", "a file in the way"));
  StoreManager store(dir.path() / "data");
  platform::ManualClock clock{1};
  EXPECT_EQ(fakes::error_of(insert(store, clock, "sb_a", 1, "c", 7, "open", 1, 1)), "storeDirFailed");
  EXPECT_EQ(fakes::error_of(bot_summary(store, "sb_a")), "storeDirFailed");
  EXPECT_EQ(fakes::error_of(realized_since(store, 0)), "storeDirFailed");
}

TEST_F(LiveFills, AnUnreadableTableIsAQueryFailureNotZeros) {
  add("sb_a", 1, 1, 100);
  add("sb_a", 1, -1, 110);
  // The table still exists, so making it on demand cannot mend it; its select can no longer run.
  ASSERT_TRUE(store.run(
      [](Connection& c) { return c.exec("ALTER TABLE strategy_live_fills RENAME COLUMN price TO price_away"); }));
  EXPECT_EQ(fakes::error_of(bot_summary(store, "sb_a")), "storeQueryFailed");
  EXPECT_EQ(fakes::error_of(realized_since(store, 0)), "storeQueryFailed");
}

}  // namespace
}  // namespace velmora::store::live_fills
