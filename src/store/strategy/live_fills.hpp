#pragma once
// Real executions of the live strategies, recorded beside their simulated cycles, and the two summaries read
// from them. The table is made on demand by every operation.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"
#include "store/store.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::store::live_fills {

inline constexpr double kFeeRate = 0.0005;
inline constexpr double kFlatQty = 1e-9;

struct BotSummary {
  double realized_quote = 0.0;  // of the cycles that are flat again
  double fees_quote = 0.0;      // estimated, over every fill
  std::uint32_t fills = 0;
  bool operator==(const BotSummary&) const = default;
};

Status ensure_table(Connection& c);

// One execution: positive quantities buy. The failure is returned so the live step can note it; a fill that is
// not recorded would leave the strategy's realized result wrong without a trace.
Status insert(StoreManager& store, const platform::Clock& clock, std::string_view bot_id, std::uint32_t seq,
              std::optional<std::string_view> client_id, std::int64_t order_id, std::string_view kind,
              double signed_qty, double price);
Status insert(const lib::App& app, std::string_view bot_id, std::uint32_t seq,
              std::optional<std::string_view> client_id, std::int64_t order_id, std::string_view kind,
              double signed_qty, double price);

// A failure is an error, never zeros: a 0 would read as a real result of no trades. Errors: the opening codes,
// "appDataDirUnavailable" through the application handle, "storeQueryFailed" for the table, statement or a row.
Result<BotSummary> bot_summary(StoreManager& store, std::string_view bot_id);
Result<BotSummary> bot_summary(const lib::App& app, std::string_view bot_id);
// The result of the cycles that became flat at or after `since`, less the estimated fees of every fill since
// then. Errors as for bot_summary.
Result<double> realized_since(StoreManager& store, std::uint64_t since);
Result<double> realized_since(const lib::App& app, std::uint64_t since);

}  // namespace velmora::store::live_fills
