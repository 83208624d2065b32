#include "signal/list.hpp"

#include <gtest/gtest.h>

#include "fakes/signal_json.hpp"

namespace velmora::signal {
namespace {

constexpr std::uint64_t kNow = 1'714'557'600'000;

Signal make(const std::string& id, std::uint64_t created, std::optional<std::string> timeframe = std::nullopt) {
  auto s = *json::Codec<Signal>::read(fakes::signal_json(id, "BTCUSDT", created, kNow + 3'600'000));
  s.timeframe = std::move(timeframe);
  return s;
}

std::vector<std::string> ids(const std::vector<Signal>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.id);
  return out;
}

TEST(SignalList, CapRemovesTheOldestCreatedUnreadableFirst) {
  SignalList list;
  for (int i = 0; i < 499; ++i) insert_signal(list, make("s" + std::to_string(i), kNow - 1000 + i), kNow);
  auto unreadable = make("u", 0);
  unreadable.created_at = "yesterday";
  insert_signal(list, unreadable, kNow);
  ASSERT_EQ(list.signals.size(), 500u);
  EXPECT_TRUE(insert_signal(list, make("n1", kNow), kNow).inserted);
  EXPECT_EQ(list.signals.size(), 500u);
  EXPECT_FALSE(symbol_of_id(list, "u"));
  insert_signal(list, make("n2", kNow), kNow);
  EXPECT_FALSE(symbol_of_id(list, "s0"));
  EXPECT_EQ(symbol_of_id(list, "s1"), "BTCUSDT");
}

TEST(SignalList, ExpirySweepSparesTheNewcomerAndTimeframeKeys) {
  SignalList list;
  auto no_expiry = make("x", kNow);
  no_expiry.expires_at = "never";
  EXPECT_TRUE(insert_signal(list, no_expiry, kNow).inserted);  // let in, swept at the next insertion
  insert_signal(list, make("a", kNow - 10, ""), kNow);
  EXPECT_EQ(ids(sorted_recent(list)), std::vector<std::string>{"a"});

  auto regen = make("r", kNow);  // absent timeframe: same key as ""
  regen.regenerated = true;
  const auto result = insert_signal(list, regen, kNow);
  EXPECT_EQ(ids(result.superseded), std::vector<std::string>{"a"});
  EXPECT_FALSE(insert_signal(list, make("a", kNow - 10), kNow).inserted);
  for (int i = 0; i < 1000; ++i) remember_superseded(list, "z" + std::to_string(i));
  EXPECT_EQ(list.superseded_ids.size(), 1000u);
  EXPECT_TRUE(insert_signal(list, make("a", kNow + 10), kNow).inserted);
}

TEST(SignalList, SortedRecentAndTakeByIds) {
  SignalList list;
  auto unreadable = make("u", 0);
  unreadable.created_at = "?";
  for (const auto& s : {make("early", kNow - 300'000), unreadable, make("late", kNow), make("tie", kNow - 300'000)})
    insert_signal(list, s, kNow);
  EXPECT_EQ(ids(sorted_recent(list)), (std::vector<std::string>{"late", "tie", "early", "u"}));
  EXPECT_EQ(ids(take_by_ids(list, {"tie", "early", "missing"})), (std::vector<std::string>{"early", "tie"}));
  EXPECT_EQ(ids(sorted_recent(list)), (std::vector<std::string>{"late", "u"}));
}

}  // namespace
}  // namespace velmora::signal
