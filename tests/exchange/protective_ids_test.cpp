// The one source of protective ids: never one twice in a process, also within one millisecond and across threads,
// above the ids the data folder holds once they are seen; the kind digit and the creation time read back kept.
#include "exchange/protective_ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "exchange/providers/binance_http.hpp"
#include "exchange/venue/operations.hpp"
#include "platform/clock.hpp"

namespace velmora::exchange::protective_ids {
namespace {

namespace bh = providers::binance_http;
using venue::adapter::created_at_of_id;
using venue::adapter::kind_of_id;
using venue::adapter::ProtectiveKind;

constexpr std::uint64_t kT = 1'790'000'000'123;  // the frozen clock's millisecond
constexpr std::int64_t kStep = static_cast<std::int64_t>(kT) * 10;

class ProtectiveIds : public ::testing::Test {
 protected:
  void SetUp() override {
    bh::use_clock(&clock);
    reset();
  }
  void TearDown() override {
    bh::use_clock(nullptr);
    reset();
  }
  platform::ManualClock clock{kT, kT};
};

// The clock frozen: every id a step of its own, its kind digit kept, its time the millisecond it was made in or
// just after it.
TEST_F(ProtectiveIds, OneMillisecondGivesAnIdEachTime) {
  struct Case {
    bool take_profit;
    std::int64_t id;
  };
  for (const Case& c : {Case{false, kStep}, Case{false, kStep + 10}, Case{true, kStep + 21}, Case{false, kStep + 30},
                        Case{true, kStep + 41}}) {
    const std::int64_t id = next(c.take_profit);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(kind_of_id(id), c.take_profit ? ProtectiveKind::TakeProfit : ProtectiveKind::StopLoss);
    EXPECT_GE(created_at_of_id(id), kT);
    EXPECT_LE(created_at_of_id(id), kT + 4);
  }
  // A millisecond no id took yet is used as it is.
  clock.advance(100);
  EXPECT_EQ(next(), kStep + 1000);
}

TEST_F(ProtectiveIds, ThreadsMintingAtOnceNeverShareOne) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::int64_t>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(next(t % 2 == 1));
    });
  for (auto& t : threads) t.join();
  std::set<std::int64_t> steps;
  for (int t = 0; t < kThreads; ++t)
    for (const std::int64_t id : made[t]) {
      EXPECT_EQ(id % 10, t % 2);
      steps.insert(id - id % 10);
    }
  EXPECT_EQ(steps.size(), static_cast<std::size_t>(kThreads * kEach));
}

// An id stored before a restart lies ahead of the clock when the clock was set back since: the first id made after
// it is seen lies above it. One behind the clock changes nothing, and a number that cannot be an id of this source
// (a venue's order number, a hash far past any clock) is passed over, so the time read back from new ids stays true.
TEST_F(ProtectiveIds, TheFirstIdAfterTheStoredOnesLiesAboveThem) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stored;
    std::int64_t first;
  };
  const std::int64_t hour = 3'600'000LL * 10;
  for (const Case& c : {
           Case{"none", {}, kStep},
           Case{"a stop an hour ahead", {kStep + hour}, kStep + hour + 10},
           Case{"a take-profit ahead, one behind", {kStep - hour, kStep + hour + 1}, kStep + hour + 10},
           Case{"behind the clock", {kStep - hour}, kStep},
           Case{"a hash", {4'611'686'018'427'387'000LL}, kStep},
           Case{"not positive", {0, -kStep - hour}, kStep},
       }) {
    SCOPED_TRACE(c.name);
    reset();
    for (const std::int64_t id : c.stored) seen(id);
    EXPECT_EQ(next(), c.first);
  }
}

// A slot the venue shows without an id of the application's is named once: listed again at its level it keeps the
// id, at another level (a new stop) it gets a new one; each market and kind is a slot of its own.
TEST_F(ProtectiveIds, ASlotKeepsItsIdWhileItHoldsItsLevel) {
  const std::int64_t stop = slot_id("bybit BTCUSDT", "45000.0", false);
  EXPECT_EQ(kind_of_id(stop), ProtectiveKind::StopLoss);
  clock.advance(5);
  EXPECT_EQ(slot_id("bybit BTCUSDT", "45000.0", false), stop);
  const std::int64_t take = slot_id("bybit BTCUSDT", "45000.0", true);
  EXPECT_EQ(kind_of_id(take), ProtectiveKind::TakeProfit);
  const std::int64_t other_market = slot_id("bybit ETHUSDT", "45000.0", false);
  const std::int64_t moved = slot_id("bybit BTCUSDT", "45100.0", false);
  EXPECT_EQ(std::set<std::int64_t>({stop, take - 1, other_market, moved}).size(), 4u);
  EXPECT_EQ(slot_id("bybit BTCUSDT", "45100.0", false), moved);
  EXPECT_EQ(slot_id("bybit BTCUSDT", "45000.0", true), take);
}

}  // namespace
}  // namespace velmora::exchange::protective_ids
