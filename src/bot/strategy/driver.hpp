#pragma once
// Moves one DCA or grid strategy bot forward bar by bar: deciding whether a cycle opens, walking
// the bar's path through the open cycle, booking ended cycles and keeping the bot's counters.
// Holds no state of its own; the paper engine, the backtester and the risk view share it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/bar.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy/fills.hpp"
#include "bot/strategy/manager.hpp"

namespace velmora::bot::strategy {

struct DriverNote {
  std::string key;
  std::optional<std::string> detail;
  bool operator==(const DriverNote&) const = default;
};

struct EquityRow {
  std::uint64_t ts = 0;
  double equity = 0.0;
  double margin = 0.0;
  double reserved = 0.0;
  bool operator==(const EquityRow&) const = default;
};

struct CycleFill {
  std::uint32_t seq = 0;
  Fill fill;
};

struct BarStep {
  std::optional<EquityRow> equity;
  std::optional<CycleState> closed;
  std::vector<CycleFill> fills;
  std::vector<DriverNote> notes;
  std::optional<std::uint32_t> opened;  // seq of the cycle opened on this bar
};

// The codes of the driver's notes; a stall note (the caller's pause reason) counts under Paused.
enum class NoteCode : std::uint8_t {
  StrategyDataGap,
  FundingUnknown,
  PriceBandWait,
  DdStop,
  MaxCyclesReached,
  EndReached,
  SizeDownDead,
  SizeDownBelowMin,
  Cooldown,
  NeutralDca,
  LadderExceedsBudget,
  LadderBelowZero,
  GridBadRange,
  GridStartOutsideBand,
  GridLiqInsideBand,
  Paused,
};
inline constexpr std::size_t kNoteCodes = 16;
// The note key of a code; Paused has none of its own (the stall note is its key).
std::string_view note_code_name(NoteCode code);

// Where one step writes what it produced: buffers the caller owns and reuses from bar to bar, so a
// replay allocates nothing per bar once they have grown.
struct StepSink {
  // Fills of the bar, appended; null: fills are never built (the core's record_events is off).
  std::vector<CycleFill>* fills = nullptr;
  // Notes with their detail texts, appended; null: notes are only counted, no text is formatted.
  std::vector<DriverNote>* notes = nullptr;
  std::array<std::uint32_t, kNoteCodes> note_counts{};
  // Lets a bar whose range cannot reach any trigger of the open cycle skip the intrabar walk; the
  // result is the same as the walk's. Off, every bar takes the full walk.
  bool quiet_bars = false;
  // Trigger levels of the open cycle, kept while its engine state is unchanged (quiet bars only).
  std::optional<TriggerBand> band;
  // The configuration's drawdown limit, worked out on the first step: a sink serves one configuration.
  std::optional<std::optional<double>> drawdown_limit;
};

// What one step did besides its fills and notes.
struct StepResult {
  std::optional<EquityRow> equity;
  std::optional<std::uint32_t> opened;  // seq of the cycle opened on this bar
  bool closed = false;                  // the cycle that ended on this bar was moved into `closed`
};

struct DriveResult {
  std::vector<CycleState> closed;
  std::vector<CycleFill> fills;
  std::vector<EquityRow> equity;
  std::vector<DriverNote> notes;
  bool opened = false;
  std::uint64_t cursor = 0;  // close time of the last bar processed
};

// What a new cycle is built from.
struct OpenPlan {
  std::string bot_id;
  std::uint32_t seq = 0;
  Side side = Side::Long;
  double budget = 0.0;  // configured; scaled by size_factor into the cycle
  double leverage = 1.0;
  double size_factor = 1.0;
  CostModel costs;
  std::optional<std::uint32_t> max_duration_min;
  bool record_fills = true;  // off: the cycle builds no fill records (a replay that keeps none)
};

inline constexpr std::uint64_t kGridRetryMs = 3'600'000;

const CostModel& costs_of(MarketKind market);

std::expected<CycleState, std::string> open_dca_cycle(const OpenPlan& plan, const DcaParams& params,
                                                      const StrategyBar& bar);
std::expected<CycleState, std::string> open_grid_cycle(const OpenPlan& plan, const GridParams& params,
                                                       const StrategyBar& bar);

// Walks one bar through an open cycle and returns the fills it made (none for a closed cycle).
std::vector<Fill> step_cycle(CycleState& cycle, const StrategyBar& bar, bool just_opened);
// The same, leaving the fills in the cycle's events; with `sink.quiet_bars` a bar that cannot reach
// a trigger only does the bookkeeping of the walk.
void step_cycle_into(CycleState& cycle, const StrategyBar& bar, bool just_opened, StepSink& sink);

// The intrabar path: the gap from `prev_close`, funding, then three legs, with the pessimistic copy.
void walk_bar(CycleState& cycle, const StrategyBar& bar, bool use_gap, double prev_close);

// One bar through the bot into caller-owned buffers; a cycle that ends is moved into `closed`.
StepResult drive_bar_into(StrategyBot& bot, std::optional<CycleState>& slot, const StrategyBar& bar,
                          const std::optional<std::string_view>& pause_reason, StepSink& sink,
                          std::optional<CycleState>& closed);

BarStep drive_bar(StrategyBot& bot, std::optional<CycleState>& slot, const StrategyBar& bar,
                  std::optional<std::string_view> pause_reason);

// Bars of one interval in contiguous columns, none of them carrying funding; a bar's close time is
// its open time + interval − 1.
struct ColumnBars {
  std::uint64_t interval_ms = 0;
  const std::uint64_t* open_time = nullptr;
  const double* open = nullptr;
  const double* high = nullptr;
  const double* low = nullptr;
  const double* close = nullptr;
};

// Bars [from, to) through the bot as drive_bar_into would take them one by one, unpaused, with the
// replay's loop kept in one place so the bar step inlines into it. Each bar's equity (the step's,
// else budget + realized) goes to `equity[i − from]`. Stops after a bar on which a cycle ended
// (moved into `closed`); returns the index after the last bar driven.
std::size_t drive_columns(StrategyBot& bot, std::optional<CycleState>& slot, const ColumnBars& bars,
                          std::size_t from, std::size_t to, StepSink& sink, std::optional<CycleState>& closed,
                          double* equity);

// Passes every bar closing after the cursor to drive_bar, in order.
DriveResult drive_bars(StrategyBot& bot, std::optional<CycleState>& slot, std::span<const StrategyBar> bars,
                       std::optional<std::string_view> pause_reason, std::uint64_t cursor);

// Ends the open cycle at once from outside the bar loop and books it; nothing for an empty slot.
std::optional<CycleState> close_cycle(StrategyBot& bot, std::optional<CycleState>& slot, double price,
                                      std::uint64_t time, ExitReason reason);

// Engine-neutral figures of a cycle.
double cycle_signed_position(const CycleState& cycle);
double cycle_margin(const CycleState& cycle);
double cycle_notional(const CycleState& cycle);
double cycle_committed(const CycleState& cycle);
// cash + the unrealized result at `price` (cash alone once closed).
double cycle_result(const CycleState& cycle, double price);
// Ends an open cycle at `price` with `reason` through its engine's close at market.
void end_cycle_at(CycleState& cycle, double price, ExitReason reason);
// The orders an open cycle rests; empty once closed.
std::vector<PlannedOrder> planned_orders(const CycleState& cycle);

}  // namespace velmora::bot::strategy
