#pragma once
// The strategy restore load at start: lenient where one damaged row must not keep the other bots down
// (a configuration or cycle state that does not read, an order that does not convert), strict where a row
// cannot be read at all. The restore check lists exactly the active bots and open cycles it leaves out.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "store/store.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::store {

namespace restore_check {

struct UnreadableRows {
  std::vector<std::string> bots;                              // created_at order
  std::vector<std::pair<std::string, std::uint32_t>> cycles;  // by bot id, then seq
  bool operator==(const UnreadableRows&) const = default;
};

// Runs on the connection the load holds under the store lock.
Result<UnreadableRows> find_unreadable(Connection& c);

}  // namespace restore_check

namespace strategy {

struct BarCursor {
  bot::strategy::MarketKind market = bot::strategy::MarketKind::Futures;
  std::string symbol;
  std::int64_t last_close_ms = 0;
  double last_close = 0.0;
  std::int64_t fetched_ms = 0;  // 0 at load
  bool operator==(const BarCursor&) const = default;
};

struct LoadedStrategies {
  std::vector<bot::strategy::StrategyBot> bots;
  std::vector<CycleState> cycles;  // open cycles of any bot; matching them to bots is the caller's
  std::vector<std::pair<std::string, bot::strategy::OpenOrders>> orders;  // one per loaded bot
  std::vector<BarCursor> cursors;
  restore_check::UnreadableRows unreadable;
};

Result<LoadedStrategies> load_active(StoreManager& store);

}  // namespace strategy
}  // namespace velmora::store
