#pragma once
// A coin's beta to BTC: the slope of its hourly log returns on BTC's over the last 30 days, with the caches
// that keep a success 6 h and a failure 15 min.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "riskview/manager.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::riskview::beta {

inline constexpr std::uint64_t kWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kMinPairs = 240;

// (open time, log return) across exactly consecutive hours with positive closes; a gap yields nothing.
using Returns = std::vector<std::pair<std::int64_t, double>>;
Returns hourly_log_returns(const Bars& bars);

// None below 240 matched pairs, for a degenerate BTC series or a non-finite slope.
std::optional<BetaInfo> estimate_beta(const Bars& coin, const Bars& btc);

}  // namespace velmora::riskview::beta

namespace velmora::riskview {

// The beta outcome of one symbol at the computation time `now`; keeps the market's BTC history fresh on the
// way. "BTCUSDT" is 1 at once, signed out or not.
BetaOutcome refresh_btc_history(std::string_view symbol, MarketKind market, std::uint64_t now,
                                membership::MembershipManager& membership, RiskViewManager& manager);

// One outcome per distinct key, asked one after another in the given order.
std::map<BetaKey, BetaOutcome> refresh_betas(std::span<const BetaKey> keys, std::uint64_t now,
                                             membership::MembershipManager& membership, RiskViewManager& manager);

}  // namespace velmora::riskview
