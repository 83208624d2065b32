#pragma once
// One book under BTC moves: concentration by direction and coin, the four scenarios, the three checks, and
// since when each check has been at danger. All but track_danger are pure.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "risk/risk.hpp"
#include "riskview/records.hpp"

namespace velmora::riskview {

inline constexpr std::array<double, 4> kBtcMoves{-10.0, -20.0, -30.0, 10.0};

// A simulated contribution with its weight for the BTC share (the beta's r2); the weight is not written.
struct WeightedContribution {
  Contribution contribution;
  std::optional<double> weight;
};

BookResult book_result(double capital, std::vector<WeightedContribution> contributions, std::uint32_t excluded);
BookResult scenario_result(std::span<const BookItem> items, double move_pct, std::uint64_t hour_start);
std::vector<Scenario> scenarios(std::span<const BookItem> items, std::uint64_t hour_start);
// Every sinceMs absent; track_danger fills them.
BookStress book_stress(std::span<const BookItem> items, bool live, const risk::ViewThresholds& thresholds,
                       std::uint64_t hour_start);
CheckLevel check_level(std::optional<double> value, double threshold);

// (book: 0 paper, 1 real, check) → when it entered danger.
using DangerSince = std::map<std::pair<std::uint8_t, CheckKey>, std::uint64_t>;
// Fills sinceMs of the checks at danger and answers those that entered danger now. A check leaves the map
// only below 90 % of its threshold, so wavering around it alerts once.
std::vector<Check> track_danger(DangerSince& since, std::uint8_t book, std::vector<Check>& checks, std::uint64_t now);

}  // namespace velmora::riskview
