/*
 * Keeps the results of earlier computations in memory, each cache entry paired with the time it
 * was stored. Callers pass `now` to both lookup and store; a lookup compares ages and returns a
 * copy made under the lock, so no reference into a map escapes. Expired entries are left in place
 * until a store for the same key replaces them.
 */
#include "riskview/manager.hpp"

namespace velmora::riskview {

// The clock is held as a plain pointer, so the one given in the options must outlive the manager.
RiskViewManager::RiskViewManager(Options options)
    : clock_(options.clock), http_(platform::HttpClientOptions{.timeout = options.request_timeout}) {}

std::optional<BetaOutcome> RiskViewManager::cached_beta(const BetaKey& key, std::uint64_t now) const {
  std::lock_guard lk(caches_mutex_);
  const auto it = betas_.find(key);
  if (it == betas_.end()) return std::nullopt;
  const auto& [outcome, stamp] = it->second;
  // Successes and failures live for different times, and an age equal to the lifetime is already
  // too old: a failure stored at 1,000,000 is served up to 1,899,999.
  if (age_at(now, stamp) >= (outcome ? kBetaLifeMs : kBetaFailureLifeMs)) return std::nullopt;
  return outcome;
}

void RiskViewManager::store_beta(BetaKey key, BetaOutcome outcome, std::uint64_t now) {
  std::lock_guard lk(caches_mutex_);
  // Replaces outcome and stamp together, so a new failure also displaces an earlier success.
  betas_.insert_or_assign(std::move(key), std::pair{std::move(outcome), now});
}

std::optional<Bars> RiskViewManager::cached_btc_history(MarketKind market, std::uint64_t now) const {
  std::lock_guard lk(caches_mutex_);
  const auto it = btc_history_.find(market);
  if (it == btc_history_.end() || age_at(now, it->second.second) >= kBtcHistoryLifeMs) return std::nullopt;
  return it->second.first;
}

void RiskViewManager::store_btc_history(MarketKind market, Bars bars, std::uint64_t now) {
  std::lock_guard lk(caches_mutex_);
  btc_history_.insert_or_assign(market, std::pair{std::move(bars), now});
}

std::optional<ReplayBars> RiskViewManager::cached_replay(const ReplayKey& key, std::uint64_t now) const {
  std::lock_guard lk(caches_mutex_);
  const auto it = replay_history_.find(key);
  if (it == replay_history_.end()) return std::nullopt;
  const auto& [bars, stamp] = it->second;
  // Bars are returned at any age; an error is still served at age 599,999 and dropped at 600,000.
  if (!bars && age_at(now, stamp) > kReplayErrorLifeMs) return std::nullopt;
  return bars;
}

void RiskViewManager::store_replay(ReplayKey key, ReplayBars bars, std::uint64_t now) {
  std::lock_guard lk(caches_mutex_);
  replay_history_.insert_or_assign(std::move(key), std::pair{std::move(bars), now});
}

std::optional<RiskViewSnapshot> RiskViewManager::cached_snapshot() const {
  std::lock_guard lk(snapshot_mutex_);
  return snapshot_;
}

void RiskViewManager::store_snapshot(RiskViewSnapshot snapshot) {
  std::lock_guard lk(snapshot_mutex_);
  snapshot_ = std::move(snapshot);
}

std::pair<std::vector<Check>, std::vector<Check>> RiskViewManager::track_books(BookStress& paper, BookStress& real,
                                                                               std::uint64_t now) {
  std::lock_guard lk(alerts_mutex_);
  // Both books share danger_since_ and are told apart by the number, so 0 and 1 must keep their
  // meaning from call to call.
  auto paper_alerts = track_danger(danger_since_, 0, paper.checks, now);
  auto real_alerts = track_danger(danger_since_, 1, real.checks, now);
  return {std::move(paper_alerts), std::move(real_alerts)};
}

}  // namespace velmora::riskview
