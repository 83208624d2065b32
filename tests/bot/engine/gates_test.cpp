#include "bot/engine/gates.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmora::bot::engine {
namespace {

std::string verdict(const std::expected<std::optional<double>, Skip>& r) {
  if (!r) return r.error().text();
  return *r ? "kept" : "none";
}

TEST(FundingGate, Table) {
  struct Row {
    std::optional<double> rate;
    Direction d;
    double threshold;
    bool fail_closed;
    std::string expect;
  };
  for (const Row& r : std::vector<Row>{
           {0.05, Direction::Long, 0.05, false, "kept"},
           {0.051, Direction::Long, 0.05, false, "frAgainst|+0.051%"},
           {0.125, Direction::Long, 0.1, true, "frAgainst|+0.125%"},
           {-0.05, Direction::Short, 0.05, false, "kept"},
           {-0.051, Direction::Short, 0.05, false, "frAgainst|-0.051%"},
           {-0.5, Direction::Long, 0.05, false, "kept"},  // longs are paid by a negative rate
           {0.5, Direction::Short, 0.05, false, "kept"},
           {std::nullopt, Direction::Long, 0.1, false, "none"},
           {std::nullopt, Direction::Long, 0.1, true, "frUnavailable"},
       })
    EXPECT_EQ(verdict(pipeline::funding_gate(r.rate, r.d, r.threshold, r.fail_closed)), r.expect)
        << r.rate.value_or(-999) << " " << r.fail_closed;
}

TEST(DepthGate, Table) {
  const auto depth = [](double bid, double ask) {
    return std::optional<market::DepthAnalysis>(market::DepthAnalysis{.bid_depth_usd = bid, .ask_depth_usd = ask});
  };
  struct Row {
    std::optional<market::DepthAnalysis> d;
    double notional;
    bool fail_closed;
    std::string expect;
  };
  for (const Row& r : std::vector<Row>{
           {depth(0, 0), 1, false, "ldTooThin|$0"},
           {depth(25'000, 25'000), 1'500, false, "kept"},  // exactly 3 % of 50,000
           {depth(25'000, 25'000), 1'500.01, false, "ldTooThin|$50000"},
           {depth(24'105.4, 24'105), 10'000, false, "ldTooThin|$48210"},
           {depth(-5, 2), 0, false, "ldTooThin|$-3"},
           {std::nullopt, 10, false, "none"},
           {std::nullopt, 10, true, "ldUnavailable"},
       })
    EXPECT_EQ(verdict(pipeline::depth_gate(r.d, r.notional, 3, r.fail_closed)), r.expect) << r.notional;
  EXPECT_EQ(pipeline::depth_gate(depth(100, 200), 1, 3, true).value(), std::optional<double>(300));
}

TEST(FundingRateOf, FirstExactRow) {
  const std::vector<market::FundingRate> rows{{"btcusdt", 1}, {"BTCUSDT", 2}, {"BTCUSDT", 3}};
  EXPECT_EQ(pipeline::funding_rate_of(rows, "BTCUSDT")->rate, 2);
  EXPECT_FALSE(pipeline::funding_rate_of(rows, "ETHUSDT"));
}

TEST(TokenCell, AskedOnceEvenForNoTokenAndByConcurrentCallers) {
  entry::TokenCell none;
  int asked = 0;
  using Token = std::optional<platform::SecretString>;
  EXPECT_FALSE(none.get([&] { ++asked; return Token(); }));
  EXPECT_FALSE(none.get([&] { ++asked; return Token(platform::SecretString("late")); }));
  EXPECT_EQ(asked, 1);

  entry::TokenCell cell;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      EXPECT_EQ(cell.get([&] {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Token(platform::SecretString("tok"));
      }),
                "tok");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace velmora::bot::engine
