// The live close, the fills behind its trade and the breakeven stop move, as tables and against the fake.
#include "bot/engine/live_close.hpp"

#include <gtest/gtest.h>

#include "bot/engine/live_manage.hpp"
#include "bot/manager.hpp"
#include "exchange/binance_world.hpp"
#include "exchange/protective.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/credential_store.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine {
namespace {

using namespace std::chrono_literals;
using exchange::TradeFill;
namespace lo = exchange::live_orders;

TradeFill fill(std::int64_t id, bool sell, double price, double qty, std::uint64_t time, double fee = 0.01,
               std::string asset = "USDT", std::int64_t order = 1) {
  return TradeFill{std::move(asset), id, order, price, qty, fee, time, sell};
}

TEST(LiveCloseForms, WeekWindowsAndUserTrades) {
  using W = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(lo::week_windows(1000, 1000 + 10 * 86'400'000ull),
            (W{{1000, 1000 + 604'799'999}, {1000 + 604'800'000, 1000 + 10 * 86'400'000ull}}));
  EXPECT_EQ(lo::week_windows(500, 400), (W{{500, 500}}));
  const char* row = R"({"id":7,"orderId":9,"side":"SELL","price":"101.5","qty":"0.2","commission":"0.02",)"
                    R"("commissionAsset":"BNB","time":5,"buyer":false})";
  const auto fills = lo::parse_user_trades(std::string("[") + row + "]");
  ASSERT_TRUE(fills);
  EXPECT_EQ(fills->at(0), (TradeFill{"BNB", 7, 9, 101.5, 0.2, 0.02, 5, true}));
  EXPECT_FALSE(lo::parse_user_trades(R"([{"id":7,"orderId":9,"side":"buy","price":"1","qty":"1","commission":"0",)"
                                     R"("commissionAsset":"USDT","time":5}])"));
  EXPECT_FALSE(lo::parse_user_trades(R"({"id":7})"));
}

TEST(LiveCloseForms, SummarizeFills) {
  // Exits before the first entry are skipped; a later entry after the exits began ends the walk.
  const TradeFill fills[] = {fill(1, true, 90, 1, 10),   fill(2, false, 100, 1, 20), fill(3, true, 110, 0.4, 30),
                             fill(4, false, 120, 5, 35), fill(5, true, 105, 0.6, 40)};
  auto s = live_close::summarize_fills(fills, true, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entry_qty, 1);
  EXPECT_EQ(s->exit_qty, 0.4);
  EXPECT_EQ(s->exit_avg, 110);
  EXPECT_TRUE(s->all_usdt);
  const TradeFill bnb[] = {fill(1, false, 100, 1, 10), fill(2, true, 104, 1, 20, 0.02, "BNB")};
  s = live_close::summarize_fills(bnb, true, std::nullopt);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->all_usdt);
  EXPECT_FALSE(live_close::summarize_fills(bnb, false, 99));  // a short: its buy came before its only entry
}

}  // namespace
}  // namespace velmora::bot::engine
