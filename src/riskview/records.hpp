/*
 * Defines the plain structs that carry the risk view from collected exposures to a finished
 * snapshot, and the codecs that write them as JSON. ExposureEntry is the working form with the
 * item to simulate, ExposureRow the flat copy for display, and BookItem ties an entry to its beta.
 * Results nest upward: contributions sit in a BookResult, that in a Scenario, scenarios and checks
 * in a BookStress, and a paper and a real BookStress in the snapshot. An empty optional means the
 * figure is absent, which readers must keep apart from zero.
 */
#pragma once
// The risk view's records as the front end and the computation's steps exchange them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bot/strategy/candidate.hpp"
#include "bot/strategy/records.hpp"
#include "bot/strategy/view.hpp"
#include "json/codec.hpp"
#include "risk/risk.hpp"

namespace velmora::riskview {

inline constexpr std::uint64_t kHourMs = 3'600'000;

// A coin's beta to BTC from an ordinary least-squares fit of hourly log returns.
struct BetaInfo {
  double beta = 0.0;  // raw clamped to [0, 3]: what every risk figure uses
  // The fitted slope before clamping: a raw of 3.4 goes with a beta of 3, and a raw of -0.2 with a
  // beta of 0.
  double raw = 0.0;
  double r2 = 0.0;
  std::uint32_t samples = 0;  // matched hourly return pairs
  bool clamped = false;
  // The defaulted comparisons in these records compare doubles exactly, so a record holding a NaN
  // is not equal even to itself.
  bool operator==(const BetaInfo&) const = default;
};

using ExposureSource = bot::strategy::ItemSource;
// The codec further down lists the JSON names in this same order; a new key needs its name at the
// matching position.
enum class CheckKey : std::uint8_t { SameDirection, SingleCoin, Stress20 };
enum class CheckLevel : std::uint8_t { Ok, Warn, Danger, Unavailable };

// One open exposure as the front end sees it. An unpriced row has neither beta nor betaError.
struct ExposureRow {
  std::string id;  // "pos:<kind>:<signalId>" or "sb:<strategy id>"
  ExposureSource source = ExposureSource::Signal;
  std::string label;
  std::string symbol;
  bot::strategy::MarketKind market = bot::strategy::MarketKind::Futures;
  // For a cycle this is true while its live state is enabled or still has a synced quantity.
  bool live = false;
  bot::strategy::Side direction = bot::strategy::Side::Long;
  // For a cycle, the budget already multiplied by the live factor.
  double capital = 0.0;
  // Empty in rows made for exposures without a usable mark.
  std::optional<double> mark;
  // The entry price once a position's breakeven is armed, otherwise its sl; empty when that price
  // is not above zero.
  std::optional<double> stop;
  // Filled only with a finite price above zero.
  std::optional<double> liq;
  std::optional<BetaInfo> beta;
  std::optional<std::string> beta_error;
  bool operator==(const ExposureRow&) const = default;
};

// What one exposure adds to a book's result. In a replay, `basis` tells where the price path came
// from: "history" for the coin's own bars, "beta" for BTC's bars scaled by the beta.
struct Contribution {
  std::string id;
  std::string symbol;
  std::string label;
  ExposureSource source = ExposureSource::Signal;
  double pnl = 0.0;
  std::optional<std::string> exit;
  std::optional<std::string> basis;  // left out when absent
  bool operator==(const Contribution&) const = default;
};

// The book under one BTC move.
struct BookResult {
  double pnl = 0.0;
  std::optional<double> pct_of_capital;
  std::optional<double> btc_share_pct;
  std::vector<Contribution> top;  // largest loss first, at most 5
  std::uint32_t included = 0;
  // In a replay, the exposures with neither their own history nor a beta; their capital still
  // counts towards the book's capital.
  std::uint32_t excluded = 0;
  std::uint32_t estimated = 0;
  bool operator==(const BookResult&) const = default;
};

// One assumed BTC move, in percent, with the result of a whole book under it.
struct Scenario {
  double btc_move_pct = 0.0;
  BookResult book;
  bool operator==(const Scenario&) const = default;
};

struct Concentration {
  std::optional<double> same_direction_pct;
  std::optional<bot::strategy::Side> dominant;  // long or short
  std::optional<std::string> top_coin;
  std::optional<double> top_coin_pct;
  std::optional<double> avg_beta;
  std::uint32_t with_beta = 0;
  bool operator==(const Concentration&) const = default;
};

// One rule applied to a book: the measured value, the limit it is held against and the resulting
// level. The value is optional, so a check can exist without a figure.
struct Check {
  CheckKey key = CheckKey::SameDirection;
  std::optional<double> value;
  double threshold = 0.0;
  CheckLevel level = CheckLevel::Ok;
  std::optional<std::uint64_t> since_ms;  // at "danger" only
  bool operator==(const Check&) const = default;
};

// The full stress picture of one side, paper or real; `live` tells which, so a record can be read
// apart from the snapshot that holds it.
struct BookStress {
  bool live = false;
  std::uint32_t exposures = 0;
  double capital = 0.0;
  std::vector<Scenario> scenarios;  // -10, -20, -30, +10
  Concentration concentration;
  std::vector<Check> checks;  // empty for a book without exposures
  bool operator==(const BookStress&) const = default;
};

struct RiskViewSnapshot {
  std::uint64_t computed_at = 0;
  bool sample = false;
  std::uint32_t beta_days = 30;
  std::vector<ExposureRow> exposures;  // priced first, then unpriced
  BookStress paper;
  // Starts with live set, so that even a default snapshot labels its two books correctly. The
  // designated initializer needs BookStress to stay an aggregate, so giving it a constructor would
  // break this line.
  BookStress real{.live = true};
  risk::ViewThresholds thresholds;
  std::uint32_t unpriced = 0;
  bool operator==(const RiskViewSnapshot&) const = default;
};

// One book before or after a what-if candidate.
struct WhatIfBook {
  double pnl = 0.0;
  std::optional<double> pct_of_capital;
  double capital = 0.0;
  std::uint32_t included = 0;
  std::uint32_t excluded = 0;
  bool operator==(const WhatIfBook&) const = default;
};

// A priced exposure as the computation passes it on: the item the candidate run simulates (its weight is
// the live cycle factor for cycles, 1 for positions) and what the rows copy.
struct ExposureEntry {
  // Holds a position or a cycle together with its mark and weight. The mark is 0.0 when no usable
  // price was found, and the collector turns such entries into unpriced rows.
  bot::strategy::BookItem item;
  std::string id;
  std::string label;
  std::string symbol;
  // Already scaled for cycles: a budget of 1,000 with a factor of 0.25 gives 250 here and 0.25 in
  // scale(), so multiplying the two would apply the factor twice.
  double capital = 0.0;
  bot::strategy::MarketKind market = bot::strategy::MarketKind::Futures;
  bool live = false;
  bot::strategy::Side direction = bot::strategy::Side::Long;
  ExposureSource source = ExposureSource::Signal;
  double mark() const { return item.mark; }
  double scale() const { return item.weight; }
};

// One exposure of one book with its beta, when the lookup succeeded.
struct BookItem {
  // Not owned: it points into the caller's vector of entries and dangles once that vector is
  // destroyed or reallocates.
  const ExposureEntry* entry = nullptr;
  std::optional<BetaInfo> beta;
};

}  // namespace velmora::riskview

namespace velmora::json {

// JSON has no NaN or infinity, so the double fields in these codecs go through FiniteOrNull; a new
// double field should do the same.
template <>
struct Codec<riskview::BetaInfo> : WriteOnlyRecord<riskview::BetaInfo> {
  using T = riskview::BetaInfo;
  // Each entry binds a JSON key to a member. Renaming the member leaves the output unchanged,
  // while a new member is not written until it gets an entry here.
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("beta", &T::beta), required<FiniteOrNull>("raw", &T::raw),
      required<FiniteOrNull>("r2", &T::r2),     required("samples", &T::samples),
      required("clamped", &T::clamped),
  };
};

// The enum belongs to the strategy code but its names are given here, so code that writes an
// ItemSource must see this header first.
template <>
struct Codec<bot::strategy::ItemSource> : UnitEnumCodec<bot::strategy::ItemSource> {
  static constexpr std::array<std::string_view, 4> kNames{"signal", "manual", "dca", "grid"};
};

template <>
struct Codec<riskview::CheckKey> : UnitEnumCodec<riskview::CheckKey> {
  static constexpr std::array<std::string_view, 3> kNames{"sameDirection", "singleCoin", "stress20"};
};

template <>
struct Codec<riskview::CheckLevel> : UnitEnumCodec<riskview::CheckLevel> {
  // The strings carry no enumerator beside them, so position is the only link: "danger" is third
  // because Danger has the value 2.
  static constexpr std::array<std::string_view, 4> kNames{"ok", "warn", "danger", "unavailable"};
};

template <>
struct Codec<riskview::ExposureRow> : WriteOnlyRecord<riskview::ExposureRow> {
  using T = riskview::ExposureRow;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("source", &T::source),
      required("label", &T::label),
      required("symbol", &T::symbol),
      required("market", &T::market),
      required("live", &T::live),
      required("direction", &T::direction),
      required<FiniteOrNull>("capital", &T::capital),
      required<FiniteOrNull>("mark", &T::mark),
      required<FiniteOrNull>("stop", &T::stop),
      required<FiniteOrNull>("liq", &T::liq),
      required("beta", &T::beta),
      required("betaError", &T::beta_error),
  };
};

template <>
struct Codec<riskview::Contribution> : WriteOnlyRecord<riskview::Contribution> {
  using T = riskview::Contribution;
  // `basis` is the one field in these codecs with an omit_if: its key disappears when the value is
  // empty, as in results that did not come from a replay path.
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("symbol", &T::symbol),
      required("label", &T::label),
      required("source", &T::source),
      required<FiniteOrNull>("pnl", &T::pnl),
      required("exit", &T::exit),
      required("basis", &T::basis).omit_if([](const std::optional<std::string>& b) { return !b; }),
  };
};

template <>
struct Codec<riskview::BookResult> : WriteOnlyRecord<riskview::BookResult> {
  using T = riskview::BookResult;
  // The keys are camelCase while the members use underscores, so pct_of_capital is written as
  // pctOfCapital; the front end depends on the key, not on the member name.
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("pnl", &T::pnl),
      required<FiniteOrNull>("pctOfCapital", &T::pct_of_capital),
      required<FiniteOrNull>("btcSharePct", &T::btc_share_pct),
      required("top", &T::top),
      required("included", &T::included),
      required("excluded", &T::excluded),
      required("estimated", &T::estimated),
  };
};

template <>
struct Codec<riskview::Scenario> : WriteOnlyRecord<riskview::Scenario> {
  using T = riskview::Scenario;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("btcMovePct", &T::btc_move_pct),
      required("book", &T::book),
  };
};

template <>
struct Codec<riskview::Concentration> : WriteOnlyRecord<riskview::Concentration> {
  using T = riskview::Concentration;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("sameDirectionPct", &T::same_direction_pct),
      required("dominant", &T::dominant),
      required("topCoin", &T::top_coin),
      required<FiniteOrNull>("topCoinPct", &T::top_coin_pct),
      required<FiniteOrNull>("avgBeta", &T::avg_beta),
      required("withBeta", &T::with_beta),
  };
};

template <>
struct Codec<riskview::Check> : WriteOnlyRecord<riskview::Check> {
  using T = riskview::Check;
  static constexpr auto kFields = std::tuple{
      required("key", &T::key),
      required<FiniteOrNull>("value", &T::value),
      required<FiniteOrNull>("threshold", &T::threshold),
      required("level", &T::level),
      required("sinceMs", &T::since_ms),
  };
};

// Nested records are written through their own codecs, which stand above the record that holds
// them.
template <>
struct Codec<riskview::BookStress> : WriteOnlyRecord<riskview::BookStress> {
  using T = riskview::BookStress;
  static constexpr auto kFields = std::tuple{
      required("live", &T::live),
      required("exposures", &T::exposures),
      required<FiniteOrNull>("capital", &T::capital),
      required("scenarios", &T::scenarios),
      required("concentration", &T::concentration),
      required("checks", &T::checks),
  };
};

template <>
struct Codec<riskview::RiskViewSnapshot> : WriteOnlyRecord<riskview::RiskViewSnapshot> {
  using T = riskview::RiskViewSnapshot;
  static constexpr auto kFields = std::tuple{
      required("computedAt", &T::computed_at),
      required("sample", &T::sample),
      required("betaDays", &T::beta_days),
      required("exposures", &T::exposures),
      required("paper", &T::paper),
      required("real", &T::real),
      required("thresholds", &T::thresholds),
      required("unpriced", &T::unpriced),
  };
};

template <>
struct Codec<riskview::WhatIfBook> : WriteOnlyRecord<riskview::WhatIfBook> {
  using T = riskview::WhatIfBook;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("pnl", &T::pnl),
      required<FiniteOrNull>("pctOfCapital", &T::pct_of_capital),
      required<FiniteOrNull>("capital", &T::capital),
      required("included", &T::included),
      required("excluded", &T::excluded),
  };
};

}  // namespace velmora::json
