/*
 * Pairs plain value structs with the JSON codecs that write them. bot_view fills StrategyBotView
 * and nests an OpenCycleView in it when a cycle is open; StopEstimate stands apart and is returned
 * by the validation code under its SlEstimate alias. The structs hold no references into the
 * manager, so a view can be kept and written after the lock is released. Several percentages are
 * divided by the budget without a test for 0, which is why the codecs pass doubles through
 * FiniteOrNull.
 */
#pragma once
// The pictures of a strategy bot that pages, commands and the assistant show. Written only; every
// member is always present, an absent value and a figure that is not finite as null.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "bot/strategy/records.hpp"
#include "json/shape.hpp"

namespace velmora::bot::strategy {

// One shape for both engines. Members that only one engine can supply are optional, and the others
// mean the same for DCA and grid unless noted.
struct OpenCycleView {
  std::uint32_t seq = 0;
  std::uint64_t opened_at = 0;
  double anchor_price = 0.0;
  // Absent while the cycle holds no position, so that a leftover average is not shown as an entry.
  std::optional<double> avg_entry;
  // Above 0 for a long position, below 0 for a short one; notional and margin carry no direction.
  double signed_qty = 0.0;
  double notional = 0.0;
  double margin = 0.0;
  // For DCA the amount the engine has committed so far; for a grid the whole budget of the cycle,
  // whatever its position.
  double reserved = 0.0;
  double cash_quote = 0.0;
  // Stays 0 when no mark is known, so a 0 here does not prove that the position is flat.
  double unrealized_quote = 0.0;
  double fees_quote = 0.0;
  double funding_quote = 0.0;
  // At most one of the two counters is set, according to the engine; a reader can't take null for
  // zero fills.
  std::optional<std::uint32_t> so_filled;
  std::optional<std::uint32_t> grid_closing_fills;
  std::optional<double> liq_price;
  // Percent of the bot's configured budget, not of the cycle's margin.
  double max_adverse_pct = 0.0;
  bool out_of_range = false;
  bool funding_unknown = false;
  // Compares member by member, so a view holding a NaN is unequal even to its own copy.
  bool operator==(const OpenCycleView&) const = default;
};

struct StrategyBotView {
  std::string id;
  StrategyKind kind = StrategyKind::Dca;
  std::string name;
  std::string exchange_id;
  std::string symbol;
  Side side = Side::Long;
  MarketKind market = MarketKind::Futures;
  // Copied from the configuration as it stands; a 0 there is treated as 1 when live terms are
  // worked out.
  std::uint8_t leverage = 0;
  bool paper = true;
  // One of dead, paused, stopped, inCycle or armed as bot_view sets it; dead takes precedence over
  // any pause reason.
  std::string run_state;
  // Follows the bot's run state alone, so it can be true while pause_reason or held_by is set.
  bool accepting_new_cycles = false;
  std::optional<std::string> held_by;
  std::optional<std::string> pause_reason;
  double budget = 0.0;
  double realized_quote = 0.0;
  double realized_pct = 0.0;
  // Equity less budget less realized result, in percent of the budget; add realized_pct for the
  // total change.
  double mtm_pct = 0.0;
  double equity = 0.0;
  // Zero or below, measured from the highest equity but divided by the budget, not by that peak.
  double drawdown_pct = 0.0;
  double max_drawdown_pct = 0.0;
  std::uint32_t cycles_done = 0;
  std::optional<ExitReason> dead_reason;
  std::int64_t created_at = 0;
  std::optional<std::string> preset_id;
  // The price and its time are set together or both left absent.
  std::optional<double> mark_price;
  std::optional<std::int64_t> mark_ts;
  std::optional<OpenCycleView> open_cycle;
  std::optional<StrategyNote> last_note;
  // Both utilisation figures are fractions of the budget averaged over the counted bars, and 0
  // before any bar is counted.
  double utilisation_in_position = 0.0;
  double utilisation_committed = 0.0;
  bool operator==(const StrategyBotView&) const = default;
};

// The loss if a DCA configuration's stop-loss fires on its full ladder.
struct StopEstimate {
  std::optional<double> stop_price;
  std::optional<double> avg_entry;
  // The two losses are plain numbers and so have a value even when the prices above are absent.
  double loss_quote = 0.0;
  double loss_pct_of_budget = 0.0;
  bool operator==(const StopEstimate&) const = default;
};
using SlEstimate = StopEstimate;

}  // namespace velmora::bot::strategy

namespace velmora::json {

// A member missing from this tuple is not written, so a new one has to be added both to the struct
// and here.
template <>
struct Codec<bot::strategy::OpenCycleView> : WriteOnlyRecord<bot::strategy::OpenCycleView> {
  using T = bot::strategy::OpenCycleView;
  static constexpr auto kFields = std::tuple{
      required("seq", &T::seq),
      required("openedAt", &T::opened_at),
      required<FiniteOrNull>("anchorPrice", &T::anchor_price),
      required<FiniteOrNull>("avgEntry", &T::avg_entry),
      required<FiniteOrNull>("signedQty", &T::signed_qty),
      required<FiniteOrNull>("notional", &T::notional),
      required<FiniteOrNull>("margin", &T::margin),
      required<FiniteOrNull>("reserved", &T::reserved),
      required<FiniteOrNull>("cashQuote", &T::cash_quote),
      required<FiniteOrNull>("unrealizedQuote", &T::unrealized_quote),
      required<FiniteOrNull>("feesQuote", &T::fees_quote),
      required<FiniteOrNull>("fundingQuote", &T::funding_quote),
      required("soFilled", &T::so_filled),
      required("gridClosingFills", &T::grid_closing_fills),
      required<FiniteOrNull>("liqPrice", &T::liq_price),
      required<FiniteOrNull>("maxAdversePct", &T::max_adverse_pct),
      required("outOfRange", &T::out_of_range),
      required("fundingUnknown", &T::funding_unknown),
  };
};

template <>
struct Codec<bot::strategy::StrategyBotView> : WriteOnlyRecord<bot::strategy::StrategyBotView> {
  using T = bot::strategy::StrategyBotView;
  // Only the doubles go through FiniteOrNull; text, integers and flags have no non-finite value.
  // The nested cycle is written by its own codec above.
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("name", &T::name),
      required("exchangeId", &T::exchange_id),
      required("symbol", &T::symbol),
      required("side", &T::side),
      required("market", &T::market),
      required("leverage", &T::leverage),
      required("paper", &T::paper),
      required("runState", &T::run_state),
      required("acceptingNewCycles", &T::accepting_new_cycles),
      required("heldBy", &T::held_by),
      required("pauseReason", &T::pause_reason),
      required<FiniteOrNull>("budget", &T::budget),
      required<FiniteOrNull>("realizedQuote", &T::realized_quote),
      required<FiniteOrNull>("realizedPct", &T::realized_pct),
      required<FiniteOrNull>("mtmPct", &T::mtm_pct),
      required<FiniteOrNull>("equity", &T::equity),
      required<FiniteOrNull>("drawdownPct", &T::drawdown_pct),
      required<FiniteOrNull>("maxDrawdownPct", &T::max_drawdown_pct),
      required("cyclesDone", &T::cycles_done),
      required("deadReason", &T::dead_reason),
      required("createdAt", &T::created_at),
      required("presetId", &T::preset_id),
      required<FiniteOrNull>("markPrice", &T::mark_price),
      required("markTs", &T::mark_ts),
      required("openCycle", &T::open_cycle),
      required("lastNote", &T::last_note),
      required<FiniteOrNull>("utilisationInPosition", &T::utilisation_in_position),
      required<FiniteOrNull>("utilisationCommitted", &T::utilisation_committed),
  };
};

template <>
struct Codec<bot::strategy::StopEstimate> : WriteOnlyRecord<bot::strategy::StopEstimate> {
  using T = bot::strategy::StopEstimate;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("stopPrice", &T::stop_price),
      required<FiniteOrNull>("avgEntry", &T::avg_entry),
      required<FiniteOrNull>("lossQuote", &T::loss_quote),
      required<FiniteOrNull>("lossPctOfBudget", &T::loss_pct_of_budget),
  };
};

}  // namespace velmora::json
