#pragma once
// What the risk view remembers between computations: betas and BTC histories it fetched, and the gate that
// lets one computation run at a time. Nothing of it is saved.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/strategy/bar.hpp"
#include "bot/strategy/records.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "riskview/records.hpp"
#include "riskview/stress.hpp"

namespace velmora::riskview {

using bot::strategy::MarketKind;
using Bars = std::vector<bot::strategy::StrategyBar>;
// A BetaInfo, or why none could be had: "betaShort" or a price history code.
using BetaOutcome = std::expected<BetaInfo, std::string>;

struct BetaKey {
  MarketKind market = MarketKind::Futures;
  std::string symbol;
  auto operator<=>(const BetaKey&) const = default;
};

inline constexpr std::uint64_t kBetaLifeMs = 21'600'000;         // a BetaInfo
inline constexpr std::uint64_t kBetaFailureLifeMs = 900'000;     // a failure
inline constexpr std::uint64_t kBtcHistoryLifeMs = kHourMs;
inline constexpr std::uint64_t kReplayErrorLifeMs = 599'999;  // a failed window fetch; bars stay for good

// (replay window id, market, symbol)
struct ReplayKey {
  std::string window;
  MarketKind market = MarketKind::Futures;
  std::string symbol;
  auto operator<=>(const ReplayKey&) const = default;
};
// A window's bars or the code of the fetch that failed.
using ReplayBars = std::expected<Bars, std::string>;

class RiskViewManager {
 public:
  struct Options {
    const platform::Clock* clock = &platform::SystemClock::instance();
    std::chrono::milliseconds request_timeout{30'000};
  };
  RiskViewManager() : RiskViewManager(Options{}) {}
  explicit RiskViewManager(Options options);

  const platform::Clock& clock() const { return *clock_; }
  const platform::HttpClient& http() const { return http_; }

  // Cached entries younger than their lifetime at `now` (a stamp in the future is age 0), as copies.
  std::optional<BetaOutcome> cached_beta(const BetaKey& key, std::uint64_t now) const;
  void store_beta(BetaKey key, BetaOutcome outcome, std::uint64_t now);
  std::optional<Bars> cached_btc_history(MarketKind market, std::uint64_t now) const;
  void store_btc_history(MarketKind market, Bars bars, std::uint64_t now);

  std::optional<ReplayBars> cached_replay(const ReplayKey& key, std::uint64_t now) const;
  void store_replay(ReplayKey key, ReplayBars bars, std::uint64_t now);

  std::optional<RiskViewSnapshot> cached_snapshot() const;
  void store_snapshot(RiskViewSnapshot snapshot);

  // track_danger for the paper book (0), then the real one (1), under one holding: the checks that entered
  // danger in each.
  std::pair<std::vector<Check>, std::vector<Check>> track_books(BookStress& paper, BookStress& real,
                                                                std::uint64_t now);

  // One computation at a time, sends included; the wait has no limit.
  std::unique_lock<std::mutex> enter_gate() { return std::unique_lock(gate_); }

 private:
  const platform::Clock* clock_;
  platform::HttpClient http_;
  mutable std::mutex caches_mutex_;  // "riskview mutex": one lookup or store at a time, never across a request
  std::map<BetaKey, std::pair<BetaOutcome, std::uint64_t>> betas_;
  std::map<MarketKind, std::pair<Bars, std::uint64_t>> btc_history_;
  std::map<ReplayKey, std::pair<ReplayBars, std::uint64_t>> replay_history_;
  mutable std::mutex snapshot_mutex_;  // "riskview mutex"
  std::optional<RiskViewSnapshot> snapshot_;
  std::mutex alerts_mutex_;  // "riskview mutex"
  DangerSince danger_since_;
  std::mutex gate_;
};

// now − stamp, 0 for a stamp in the future.
constexpr std::uint64_t age_at(std::uint64_t now, std::uint64_t stamp) { return now > stamp ? now - stamp : 0; }

}  // namespace velmora::riskview
