#pragma once
// The open book the risk view works on: bot positions and strategy cycles, priced or not, paper or live.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "riskview/manager.hpp"
#include "riskview/records.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::riskview {

struct Collected {
  std::vector<ExposureEntry> priced;    // positions, then cycles
  std::vector<ExposureRow> unpriced;    // positions, then cycles
};

// Copies of the current book; each neighbour's lock is held only inside its own call.
Collected collect_exposures(const lib::App& app);

ExposureRow unpriced_row(const ExposureEntry& entry, std::optional<double> mark = std::nullopt,
                         std::optional<BetaInfo> beta = std::nullopt,
                         std::optional<std::string> beta_error = std::nullopt);

using BetaMap = std::map<BetaKey, BetaOutcome>;
inline BetaKey beta_key(const ExposureEntry& e) { return {e.market, e.symbol}; }

std::vector<ExposureRow> rows_with_betas(std::span<const ExposureEntry> entries, const BetaMap& betas);
// The entries of one book with their betas; the items point into `entries`.
std::vector<BookItem> book_items(std::span<const ExposureEntry> entries, const BetaMap& betas, bool live);
std::vector<ExposureEntry> paper_entries(std::span<const ExposureEntry> entries);

}  // namespace velmora::riskview
