#include "exchange/own_orders.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/text.hpp"

namespace velmora::exchange {
namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;

struct Written {
  std::mutex mu;
  std::vector<std::string> texts;
  OwnOrders::Hook hook() {
    return [this](const std::string& t) {
      std::lock_guard lk(mu);
      texts.push_back(t);
      return true;
    };
  }
};

TEST(OwnOrders, DuplicatesAreIgnoredAndWriteNothing) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  reg.record(OwnOrderKind::Order, "BTCUSDT", 7, kT0);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 7, kT0 + 5);
  EXPECT_EQ(w.texts.size(), 1u);
  reg.record(OwnOrderKind::Order, "ETHUSDT", 7, kT0);
  reg.record(OwnOrderKind::Algo, "BTCUSDT", 7, kT0);
  EXPECT_EQ(reg.snapshot().size(), 3u);
  EXPECT_EQ(w.texts.size(), 3u);
  EXPECT_EQ(w.texts.front(), R"({"orders":[{"kind":"order","id":7,"symbol":"BTCUSDT","atMs":1700000000000,"done":false}]})");
}

TEST(OwnOrders, PrunesByTheCallersTimeAt95Days) {
  OwnOrders reg;
  reg.record(OwnOrderKind::Order, "BTCUSDT", 1, kT0);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 2, kT0 + 1);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 3, kT0 + 1 + 95 * kDay);  // exactly 95 days after id 2: kept
  auto ids = reg.snapshot();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].id, 2);
  reg.record(OwnOrderKind::Order, "BTCUSDT", 4, kT0 + 100 * kDay);
  ASSERT_EQ(reg.snapshot().size(), 2u);
  EXPECT_EQ(reg.snapshot()[0].id, 3);

  OwnOrders early;  // a time before 95 days after 1970 prunes nothing
  early.record(OwnOrderKind::Order, "BTCUSDT", 1, 0);
  early.record(OwnOrderKind::Order, "BTCUSDT", 2, 10 * kDay);
  EXPECT_EQ(early.snapshot().size(), 2u);
}

TEST(OwnOrders, MarkAlgoDoneAddsOrUpdates) {
  OwnOrders reg;
  reg.mark_algo_done("BTCUSDT", 55, 900, kT0);
  ASSERT_EQ(reg.snapshot().size(), 1u);
  EXPECT_EQ(reg.snapshot()[0], (OwnOrder{OwnOrderKind::Algo, 55, "BTCUSDT", kT0, 900, true}));
  reg.mark_algo_done("BTCUSDT", 55, std::nullopt, kT0 + 1);
  EXPECT_EQ(reg.snapshot()[0], (OwnOrder{OwnOrderKind::Algo, 55, "BTCUSDT", kT0, std::nullopt, true}));
  EXPECT_EQ(json::write_text(reg.snapshot()[0]), R"({"kind":"algo","id":55,"symbol":"BTCUSDT","atMs":1700000000000,"done":true})");
}

TEST(OwnOrders, TheStoredTextIsTheBooksJsonForm) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  reg.record(OwnOrderKind::Order, "BTCUSDT", -3, kT0);
  reg.mark_algo_done("ETH\"USDT", 9, 12, kT0 + 1);
  reg.mark_algo_done("BTCUSDT", 10, std::nullopt, kT0 + 2);
  EXPECT_EQ(w.texts.back(), json::write_text(OwnBook{reg.snapshot()}));
}

TEST(OwnOrders, LoadMergesStoredFirstAndWritesOnlyAfterIt) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {R"({"orders":[{"kind":"algo","id":9,"symbol":"BTCUSDT","atMs":1700000000000},{"kind":{"order":null},"id":1,"symbol":"BTCUSDT","atMs":1700000000000,"extra":1}]})",
       {9, 1, 2}},
      {"not json", {1, 2}},
      {R"({"orders":[{"kind":"order","id":3,"atMs":1}]})", {1, 2}},
      {R"({})", {1, 2}},
      {std::nullopt, {1, 2}},
  };
  for (const Case& c : cases) {
    OwnOrders reg;
    Written w;
    reg.record(OwnOrderKind::Order, "BTCUSDT", 1, kT0);
    reg.record(OwnOrderKind::Order, "BTCUSDT", 2, kT0);
    EXPECT_TRUE(w.texts.empty());
    reg.load(c.stored, w.hook());
    std::vector<std::int64_t> ids;
    for (const OwnOrder& o : reg.snapshot()) ids.push_back(o.id);
    EXPECT_EQ(ids, c.ids) << c.stored.value_or("none");
    EXPECT_TRUE(w.texts.empty());
    if (c.ids.front() == 9) {
      EXPECT_FALSE(reg.snapshot()[0].done);
      EXPECT_FALSE(reg.snapshot()[0].actual_order_id);
    }
  }
}

TEST(OwnOrders, ConcurrentWritersLeaveTheLastWriteStored) {
  OwnOrders reg;
  Written w;
  reg.load(std::nullopt, w.hook());
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&reg, t] {
      for (int i = 0; i < 100; ++i) reg.record(OwnOrderKind::Order, "BTCUSDT", t * 1000 + i, kT0 + i);
    });
  writers.clear();
  ASSERT_EQ(w.texts.size(), 400u);
  const auto last = json::read_text<OwnBook>(w.texts.back());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->orders, reg.snapshot());
}

}  // namespace
}  // namespace velmora::exchange
