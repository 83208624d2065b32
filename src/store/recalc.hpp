#pragma once
// The paper recalculation's table: one row per checked trade, carrying a recalculated outcome when its status is
// "recalculated" and only a reason code otherwise.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/trades.hpp"

namespace velmora::store::recalc {

inline constexpr const char* kRecalculated = "recalculated";

// The recalculated outcomes by trade id, on a connection inside the store frame. A "recalculated" row with a
// missing outcome column is malformed. Errors: "storeQueryFailed", "storeRowMalformed".
Result<std::unordered_map<std::int64_t, TradeRecalc>> load_recalculated(Connection& c);

// Paper trades closed before the cut-off that have no row yet, newest close first, at most max_count of them.
// Only the newest 10,000 trades are looked at.
Result<std::vector<TradeRecord>> unchecked_trades(StoreManager& store, std::uint64_t cutoff_ms,
                                                  std::uint32_t max_count);

// Replaces the trade's row by a recalculated outcome. Error: "storeWriteFailed".
Status save_result(StoreManager& store, std::int64_t trade_id, const TradeRecalc& outcome, std::int64_t checked_at);

// Replaces the trade's row by a status without outcome (an earlier outcome is dropped). Error: "storeWriteFailed".
Status mark(StoreManager& store, std::int64_t trade_id, std::string_view status, std::int64_t checked_at);

}  // namespace velmora::store::recalc
