#include "bot/engine/gates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "membership/manager.hpp"

namespace velmora::bot::engine::entry {

std::optional<std::string_view> TokenCell::get(const std::function<std::optional<platform::SecretString>()>& ask) {
  // Held while asking: the cell belongs to one evaluation, and a second request must wait for the first.
  std::lock_guard lk(mu_);
  if (!filled_) {
    token_ = ask();
    filled_ = true;
  }
  // Set once, never changed after: the view stays valid as long as the cell.
  return token_ ? std::optional<std::string_view>(token_->view()) : std::nullopt;
}

bool TokenCell::filled() const {
  std::lock_guard lk(mu_);
  return filled_;
}

std::optional<std::string_view> signin_token(TokenCell& cell, membership::MembershipManager* membership) {
  return cell.get([&]() -> std::optional<platform::SecretString> {
    if (!membership) return std::nullopt;
    return membership->valid_access_token();
  });
}

}  // namespace velmora::bot::engine::entry

namespace velmora::bot::engine::pipeline {

std::optional<market::FundingRate> funding_rate_of(const std::vector<market::FundingRate>& rows,
                                                   std::string_view symbol) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.symbol == symbol; });
  if (it == rows.end()) return std::nullopt;
  return *it;
}

std::expected<std::optional<double>, Skip> funding_gate(std::optional<double> rate, Direction direction,
                                                        double threshold_pct, bool fail_closed) {
  if (!rate) {
    if (fail_closed) return std::unexpected(Skip{"frUnavailable", {}});
    return std::nullopt;
  }
  const bool against = direction == Direction::Long ? *rate > threshold_pct : *rate < -threshold_pct;
  if (against) return std::unexpected(Skip{"frAgainst", fmt::format("{:+.3f}%", *rate)});
  return rate;
}

std::expected<std::optional<double>, Skip> depth_gate(const std::optional<market::DepthAnalysis>& depth,
                                                      double notional, double max_share_pct, bool fail_closed) {
  if (!depth) {
    if (fail_closed) return std::unexpected(Skip{"ldUnavailable", {}});
    return std::nullopt;
  }
  const double total = depth->bid_depth_usd + depth->ask_depth_usd;
  // Written so that a NaN anywhere refuses.
  if (!(total > 0) || !(notional <= max_share_pct * total / 100.0))
    return std::unexpected(Skip{"ldTooThin", fmt::format("${:.0f}", std::round(total))});
  return total;
}

}  // namespace velmora::bot::engine::pipeline
