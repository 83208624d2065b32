#pragma once
// The last look at the market before money is committed: the funding gate refuses a side that pays
// more funding than the risk level allows, the depth gate a position too large for the visible book.
// Data that cannot be had is unknown; the evaluation's fail-closed flag decides whether that refuses.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/skip.hpp"
#include "bot/records.hpp"
#include "market/records.hpp"
#include "platform/secret.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::bot::engine::entry {

// One evaluation's access token: asked for on first need and at most once, an absent token included.
// Callers arriving while it is being asked for wait for that one answer. The token stays in the cell's wiped
// buffer; callers get a view of it, valid while the cell lives.
class TokenCell {
 public:
  std::optional<std::string_view> get(const std::function<std::optional<platform::SecretString>()>& ask);
  bool filled() const;

 private:
  mutable std::mutex mu_;
  bool filled_ = false;
  std::optional<platform::SecretString> token_;
};

// The cell's token, filled from the service account on first use; none when signed out or absent.
std::optional<std::string_view> signin_token(TokenCell& cell, membership::MembershipManager* membership);

}  // namespace velmora::bot::engine::entry

namespace velmora::bot::engine::pipeline {

// The first row whose symbol equals the text byte for byte.
std::optional<market::FundingRate> funding_rate_of(const std::vector<market::FundingRate>& rows,
                                                   std::string_view symbol);

// A known rate refuses "frAgainst|<±rate, 3 decimals>%" when the side pays more than the threshold
// (strictly); an unknown one refuses "frUnavailable" when fail-closed. Else the rate to keep.
std::expected<std::optional<double>, Skip> funding_gate(std::optional<double> rate, Direction direction,
                                                        double threshold_pct, bool fail_closed);

// Known depth refuses "ldTooThin|$<total>" when bid + ask is not above 0 or the notional is above
// the allowed share of it; unknown depth refuses "ldUnavailable" when fail-closed. Else the total.
std::expected<std::optional<double>, Skip> depth_gate(const std::optional<market::DepthAnalysis>& depth,
                                                      double notional, double max_share_pct, bool fail_closed);

}  // namespace velmora::bot::engine::pipeline
