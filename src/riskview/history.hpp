#pragma once
// Hourly candles of one symbol over a window, from the maker's candle history, for the betas and the crash
// replay.
#include <cstdint>
#include <string_view>

#include "riskview/manager.hpp"
#include "util/result.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::riskview {

// 8,999 hours per request.
inline constexpr std::uint64_t kHistoryChunkMs = 32'396'400'000;

// The cleaned hourly bars whose open time lies in [start, end), ascending; or one failure code
// ("historySignIn", "historyUnauthorized", "historyNetwork", …) and no partial list.
Result<Bars> fetch_history(std::string_view symbol, MarketKind market, std::uint64_t start_ms, std::uint64_t end_ms,
                           membership::MembershipManager& membership, const RiskViewManager& manager);

}  // namespace velmora::riskview
