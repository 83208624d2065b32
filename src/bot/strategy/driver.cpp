#include "bot/strategy/driver.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "bot/strategy/dca.hpp"
#include "bot/strategy/fills.hpp"
#include "bot/strategy/grid.hpp"
#include "bot/strategy/validate.hpp"

namespace velmora::bot::strategy {
namespace {

constexpr std::uint64_t kMinuteMs = 60'000;
constexpr std::uint64_t kDataGapMs = 300'001;
constexpr double kFlatGrid = 1e-15;
constexpr double kMinOrderQuote = 5.0;
constexpr double kMinSizeFactor = 0.01;

const DcaState* dca_of(const CycleState& c) { return std::get_if<DcaState>(&c.engine); }

// Engine figures for the per-bar path, where the engine is known.
double margin_of(const CycleCore&, const DcaState& d) { return d.m; }
double margin_of(const CycleCore& core, const GridState& g) { return std::abs(g.pos) * g.a / core.leverage; }
double notional_of(const DcaState& d) { return d.n; }
double notional_of(const GridState& g) { return std::abs(g.pos) * g.a; }
double committed_of(const CycleCore&, const DcaState& d) { return d.committed; }
double committed_of(const CycleCore& core, const GridState&) { return core.budget; }
double result_of(const CycleCore& core, const DcaState& d, double price) { return dca::result_at(core, d, price); }
double result_of(const CycleCore& core, const GridState& g, double price) { return grid::result_at(core, g, price); }

CycleCore new_core(const OpenPlan& plan, StrategyKind kind, const StrategyBar& bar) {
  CycleCore core{.bot_id = plan.bot_id, .seq = plan.seq, .kind = kind, .side = plan.side,
                 .opened_at = bar.open_time, .anchor_price = bar.open, .size_factor = plan.size_factor,
                 .budget = plan.budget * plan.size_factor, .leverage = plan.leverage, .costs = plan.costs,
                 .open = true, .now_ms = bar.open_time, .bar_open_ms = bar.open_time};
  core.record_events = plan.record_fills;
  if (plan.max_duration_min) core.deadline_ms = bar.open_time + std::uint64_t{*plan.max_duration_min} * kMinuteMs;
  return core;
}

// Builds the core at the bar's open, then the engine; a build error discards the cycle.
template <class Build>
std::expected<CycleState, std::string> open_cycle(const OpenPlan& plan, StrategyKind kind, const StrategyBar& bar,
                                                  Build build) {
  CycleCore core = new_core(plan, kind, bar);
  auto engine = build(core);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return CycleState{std::move(core), Engine{std::move(*engine)}};
}

void walk_segment(CycleState& c, double from, double to, bool gap) {
  if (auto* d = std::get_if<DcaState>(&c.engine))
    dca::walk_segment(c.core, *d, from, to, gap);
  else
    grid::walk_segment(c.core, std::get<GridState>(c.engine), from, to, gap);
}

// The two inner points of a path; open → first → second → close.
struct Path {
  double first;
  double second;
  bool operator==(const Path&) const = default;
};

// Adverse-first side of the cycle: +1 long, −1 short, 0 a flat grid.
int adverse_side(const CycleState& c) {
  if (const auto* d = dca_of(c)) return d->s > 0 ? 1 : -1;
  const double pos = std::get<GridState>(c.engine).pos;
  if (std::abs(pos) <= kFlatGrid) return 0;
  return pos > 0 ? 1 : -1;
}

void walk_path(CycleState& c, const StrategyBar& bar, bool use_gap, double prev_close, Path path) {
  CycleCore& core = c.core;
  if (use_gap && prev_close != bar.open) {
    core.legs += 1;
    walk_segment(c, prev_close, bar.open, true);
  }
  charge_funding(core, bar, cycle_signed_position(c));
  const double points[4] = {bar.open, path.first, path.second, bar.close};
  for (int i = 0; i < 3 && core.open; ++i) {
    core.legs += 1;
    walk_segment(c, points[i], points[i + 1], false);
  }
}

bool stopped_out(std::optional<ExitReason> e) {
  return e == ExitReason::Sl || e == ExitReason::Liq || e == ExitReason::Stop || e == ExitReason::Ddstop;
}

bool can_stop_out(const CycleState& c) {
  const DcaState* d = dca_of(c);
  return d == nullptr || d->sl || d->liq || c.core.drawdown_floor;
}

double equity_at(const StrategyBot& bot, const std::optional<CycleState>& slot, double price) {
  return bot.config.budget + bot.realized_quote + (slot ? cycle_result(*slot, price) : 0.0);
}

[[gnu::always_inline]] inline void track_equity(StrategyBot& bot, double equity) {
  if (equity > bot.peak_equity)
    bot.peak_equity = equity;
  else if (equity - bot.peak_equity < bot.runtime.max_dd_quote)
    bot.runtime.max_dd_quote = equity - bot.peak_equity;
}

std::optional<double> drawdown_limit(const StrategyConfig& cfg) {
  if (cfg.max_drawdown_pct && *cfg.max_drawdown_pct > 0) return *cfg.max_drawdown_pct / 100.0 * cfg.budget;
  return std::nullopt;
}

constexpr std::array<std::string_view, kNoteCodes> kNoteNames{
    "strategyDataGap",  "fundingUnknown",   "priceBandWait",   "ddStop",
    "maxCyclesReached", "endReached",       "sizeDownDead",    "sizeDownBelowMin",
    "cooldown",         "neutralDca",       "ladderExceedsBudget", "ladderBelowZero",
    "gridBadRange",     "gridStartOutsideBand", "gridLiqInsideBand", ""};

// Counts the note; its detail is formatted only for a caller that keeps the texts.
template <class Detail>
void note(StepSink& sink, NoteCode code, Detail&& detail) {
  sink.note_counts[static_cast<std::size_t>(code)] += 1;
  if (sink.notes) sink.notes->push_back(DriverNote{std::string(note_code_name(code)), detail()});
}
void note(StepSink& sink, NoteCode code) {
  note(sink, code, [] { return std::optional<std::string>{}; });
}

// The cycle builders' refusals are note keys of their own.
NoteCode build_error_code(std::string_view error) {
  const auto first = static_cast<std::size_t>(NoteCode::NeutralDca);
  for (std::size_t i = first; i < static_cast<std::size_t>(NoteCode::Paused); ++i)
    if (kNoteNames[i] == error) return static_cast<NoteCode>(i);
  return NoteCode::GridBadRange;
}

void restart(StrategyBot& bot, StepSink& out) {
  const RestartPolicy& r = bot.config.restart;
  if (r.max_cycles && bot.runtime.chain_cycles >= *r.max_cycles) {
    note(out, NoteCode::MaxCyclesReached);
    bot.run_state = RunState::Stopped;
    return;
  }
  bot.run_state = RunState::Armed;
  if (r.cooldown_min > 0)
    note(out, NoteCode::Cooldown, [&] { return std::optional<std::string>(std::to_string(r.cooldown_min)); });
}

void die(StrategyBot& bot, ExitReason reason) {
  bot.run_state = RunState::Dead;
  bot.dead_reason = reason;
}

// The run state after a cycle ended with `exit`.
void after_exit(StrategyBot& bot, std::optional<ExitReason> exit, StepSink& out) {
  if (bot.run_state == RunState::Dead) return;
  const bool active = is_active(bot.run_state);
  const RestartPolicy& r = bot.config.restart;
  switch (exit.value_or(ExitReason::End)) {
    case ExitReason::Tp:
    case ExitReason::Trail:
    case ExitReason::GridTp:
    case ExitReason::Timeout:
    case ExitReason::SizeDown:
      if (active) restart(bot, out);
      return;
    case ExitReason::Sl:
    case ExitReason::Stop:
      if (active && r.after_stop)
        restart(bot, out);
      else
        bot.run_state = RunState::Stopped;
      return;
    case ExitReason::Liq:
      if (!r.after_liquidation)
        die(bot, ExitReason::Liq);
      else if (active)
        restart(bot, out);
      return;
    case ExitReason::Ddstop:
      note(out, NoteCode::DdStop);
      bot.run_state = RunState::Stopped;
      return;
    default:
      bot.run_state = RunState::Stopped;
      return;
  }
}

void count_idle_bar(StrategyBot& bot) {
  if (bot.cycles_done > 0 && is_active(bot.run_state)) bot.runtime.util.bars += 1;
}

// The decisions of a bar without a cycle; true when a cycle opened into the slot.
bool decide_open(StrategyBot& bot, std::optional<CycleState>& slot, const StrategyBar& bar,
                 const std::optional<std::string_view>& pause_reason, StepSink& out, StepResult& result) {
  const StrategyConfig& cfg = bot.config;
  Runtime& rt = bot.runtime;
  if (bot.run_state == RunState::Stopped || bot.run_state == RunState::Dead) return false;
  if (bar.open_time < rt.next_decision_ms) {
    count_idle_bar(bot);
    return false;
  }
  if (const auto* cross = std::get_if<StartPriceCross>(&cfg.start); cross && !rt.start_triggered) {
    const bool fired = cross->direction == CrossDirection::Up ? bar.high >= cross->price : bar.low <= cross->price;
    if (fired) {
      rt.start_triggered = true;
      rt.next_decision_ms = bar.close_time + 1;
    }
    return false;
  }
  const RestartPolicy& r = cfg.restart;
  const double settled = cfg.budget + bot.realized_quote;
  if (r.end_at_ms && bar.open_time >= *r.end_at_ms) {
    bot.run_state = RunState::Stopped;
    note(out, NoteCode::EndReached);
  } else if (r.max_cycles && rt.chain_cycles >= *r.max_cycles) {
    bot.run_state = RunState::Stopped;
    note(out, NoteCode::MaxCyclesReached);
  } else if (pause_reason) {
    out.note_counts[static_cast<std::size_t>(NoteCode::Paused)] += 1;
    if (out.notes) out.notes->push_back(DriverNote{std::string(*pause_reason), std::nullopt});
  } else if (r.price_band && (bar.open < r.price_band->first || bar.open > r.price_band->second)) {
    note(out, NoteCode::PriceBandWait);
  } else if (const auto limit = drawdown_limit(cfg); limit && std::max(bot.peak_equity, settled) - settled >= *limit) {
    bot.run_state = RunState::Stopped;
    note(out, NoteCode::DdStop);
  } else {
    const double f = cfg.budget > 0 ? std::min(1.0, settled / cfg.budget) : 0.0;
    if (f < kMinSizeFactor) {
      die(bot, ExitReason::SizeDown);
      note(out, NoteCode::SizeDownDead);
    } else if (validate::min_order_notional(cfg) * f < kMinOrderQuote) {
      die(bot, ExitReason::SizeDown);
      note(out, NoteCode::SizeDownBelowMin);
    } else {
      const OpenPlan plan{.bot_id = bot.id, .seq = bot.cycles_done + 1, .side = cfg.side, .budget = cfg.budget,
                          .leverage = std::max(1.0, static_cast<double>(cfg.leverage)), .size_factor = f,
                          .costs = costs_of(cfg.market), .record_fills = out.fills != nullptr};
      std::expected<CycleState, std::string> built;
      if (const auto* d = std::get_if<DcaParams>(&cfg.params)) {
        OpenPlan p = plan;
        p.max_duration_min = d->max_duration_min;
        built = open_dca_cycle(p, *d, bar);
      } else {
        const auto& g = std::get<GridParams>(cfg.params);
        OpenPlan p = plan;
        p.max_duration_min = g.max_duration_min;
        built = open_grid_cycle(p, g, bar);
        if (built && !validate::grid_liq_outside_band(cfg, g, bar.open)) built = std::unexpected("gridLiqInsideBand");
      }
      if (built) {
        rt.chain_cycles += 1;
        bot.run_state = RunState::InCycle;
        result.opened = built->core.seq;
        slot = std::move(*built);
        return true;
      }
      if (built.error() == "gridLiqInsideBand" || built.error() == "gridStartOutsideBand") {
        rt.next_decision_ms = bar.open_time + kGridRetryMs;
      } else {
        bot.run_state = RunState::Stopped;
      }
      const NoteCode code = build_error_code(built.error());
      out.note_counts[static_cast<std::size_t>(code)] += 1;
      if (out.notes) out.notes->push_back(DriverNote{std::move(built.error()), std::nullopt});
    }
  }
  count_idle_bar(bot);
  return false;
}

// Moves the cycle's recorded fills into the sink, keeping the events' buffer for the next bar.
[[gnu::always_inline]] inline void drain_fills(CycleCore& core, StepSink& out) {
  if (core.events.empty()) return;
  if (out.fills)
    for (Fill& f : core.events) out.fills->push_back(CycleFill{core.seq, std::move(f)});
  core.events.clear();
}

// Whether no trigger of the open cycle lies within the bar's path, the gap from the previous close
// included, and the bar books no funding: then the walk would only count its legs.
template <class State>
[[gnu::always_inline]] inline bool quiet_bar(const CycleCore& core, const State& st, const StrategyBar& bar,
                                             bool use_gap, double prev_close, std::optional<TriggerBand>& band) {
  if (bar.funding_unknown || (bar.funding_rate && *bar.funding_rate != 0.0)) return false;
  // min and max would pass over a not-a-number price, which the walk does not.
  if (!std::isfinite(bar.open + bar.high + bar.low + bar.close + (use_gap ? prev_close : 0.0))) return false;
  double lo = std::min({bar.low, bar.open, bar.close});
  double hi = std::max({bar.high, bar.open, bar.close});
  if (use_gap) {
    lo = std::min(lo, prev_close);
    hi = std::max(hi, prev_close);
  }
  if (!(lo > 0)) return false;
  if (!band) {
    if constexpr (std::is_same_v<State, DcaState>)
      band = dca::trigger_band(st);
    else
      band = grid::trigger_band(st);
  }
  if (!band->clear_of(lo, hi)) return false;
  const double below = lo * (1.0 - TriggerBand::kQuietMargin);
  const double above = hi * (1.0 + TriggerBand::kQuietMargin);
  if constexpr (std::is_same_v<State, DcaState>)
    return dca::drawdown_clear_of(core, st, below, above);
  else
    return grid::drawdown_clear_of(core, st, below, above);
}

// Inlined into the bar step: the per-bar path of a replay.
template <class State>
[[gnu::always_inline]] inline void step_cycle_as(CycleState& cycle, State& st, const StrategyBar& bar,
                                                 bool just_opened, StepSink& sink) {
  CycleCore& core = cycle.core;
  if (!core.open) return;
  core.now_ms = bar.open_time;
  core.bar_open_ms = bar.open_time;
  const bool use_gap = !just_opened && core.prev_close.has_value();
  const double prev_close = core.prev_close.value_or(bar.open);
  if (sink.quiet_bars && quiet_bar(core, st, bar, use_gap, prev_close, sink.band)) {
    core.legs += (use_gap && prev_close != bar.open ? 1 : 0) + 3;
  } else {
    walk_bar(cycle, bar, use_gap, prev_close);
    sink.band.reset();
  }
  core.max_margin = std::max(core.max_margin, margin_of(core, st));
  core.max_notional = std::max(core.max_notional, notional_of(st));
  core.now_ms = bar.close_time;
  if constexpr (std::is_same_v<State, GridState>) {
    if (core.open && st.tp_total && (bar.close - st.a) * st.pos + core.cash >= *st.tp_total * core.budget / 100.0)
      end_cycle_at(cycle, bar.close, ExitReason::GridTp);
  }
  if (core.open && core.deadline_ms && bar.close_time + 1 >= *core.deadline_ms)
    end_cycle_at(cycle, bar.close, ExitReason::Timeout);
  core.max_adverse_quote = std::min(core.max_adverse_quote, result_of(core, st, bar.close));
  core.prev_close = bar.close;
  core.last_bar_close_ms = bar.close_time;
}

template <class State>
[[gnu::always_inline]] inline void step_slot(StrategyBot& bot, std::optional<CycleState>& slot, State& st,
                                             const StrategyBar& bar, bool just_opened, StepSink& out,
                                             StepResult& result, std::optional<CycleState>& closed) {
  CycleState& c = *slot;
  CycleCore& core = c.core;
  const StrategyConfig& cfg = bot.config;
  if (!just_opened && core.last_bar_close_ms != 0 && bar.open_time > core.last_bar_close_ms + kDataGapMs)
    note(out, NoteCode::StrategyDataGap, [&] {
      return std::optional<std::string>(std::to_string((bar.open_time - core.last_bar_close_ms - 1) / kMinuteMs));
    });
  if (!out.drawdown_limit) out.drawdown_limit = drawdown_limit(cfg);
  const std::optional<double> limit = *out.drawdown_limit;
  if (limit)
    core.drawdown_floor = bot.peak_equity - cfg.budget - bot.realized_quote - *limit;
  else
    core.drawdown_floor.reset();

  const bool funding_known = !core.funding_unknown;
  step_cycle_as(c, st, bar, just_opened, out);
  if (funding_known && core.funding_unknown) note(out, NoteCode::FundingUnknown);

  std::optional<double> open_equity;  // the equity at the close while the cycle stays open
  if (core.open && limit) {
    const double e = cfg.budget + bot.realized_quote + result_of(core, st, bar.close);
    if (std::max(bot.peak_equity, e) - e >= *limit) {
      core.now_ms = bar.close_time;
      end_cycle_at(c, bar.close, ExitReason::Ddstop);
    } else {
      open_equity = e;
    }
  }
  drain_fills(core, out);

  Runtime& rt = bot.runtime;
  const double margin = core.open ? margin_of(core, st) : 0.0;
  const double committed = core.open ? committed_of(core, st) : 0.0;
  rt.util.bars += 1;
  rt.util.margin_bars += margin;
  rt.util.commit_bars += committed;

  double e = 0.0;
  if (!core.open) {
    bot.realized_quote += core.cash;
    bot.cycles_done += 1;
    const std::optional<ExitReason> exit = core.exit;
    closed = std::move(*slot);
    slot.reset();
    out.band.reset();
    result.closed = true;
    after_exit(bot, exit, out);
    rt.next_decision_ms = bar.close_time + std::uint64_t{cfg.restart.cooldown_min} * kMinuteMs + 1;
    e = equity_at(bot, slot, bar.close);
  } else {
    e = open_equity ? *open_equity : cfg.budget + bot.realized_quote + result_of(core, st, bar.close);
  }
  track_equity(bot, e);
  result.equity = EquityRow{.ts = bar.close_time, .equity = e, .margin = margin, .reserved = committed};
}

[[gnu::always_inline]] inline StrategyBar bar_of(const ColumnBars& bars, std::size_t i) {
  return StrategyBar{.open_time = bars.open_time[i], .close_time = bars.open_time[i] + bars.interval_ms - 1,
                     .open = bars.open[i], .high = bars.high[i], .low = bars.low[i], .close = bars.close[i]};
}

// A run of quiet bars of an open cycle: the same bookkeeping as step_slot does for them, with the
// running figures held in locals and written back once. Stops at the first bar that needs the full
// step (a trigger within reach, a data gap, the deadline, the grid's take-profit, the drawdown
// stop, an unreadable price); returns its index.
template <class State>
[[gnu::always_inline]] inline std::size_t quiet_run(StrategyBot& bot, CycleCore& core, const State& st,
                                                    const ColumnBars& bars, std::size_t i, std::size_t to,
                                                    StepSink& sink, double* equity) {
  if (!sink.quiet_bars || !sink.drawdown_limit || !core.open || !core.prev_close) return i;
  if (!sink.band) {
    if constexpr (std::is_same_v<State, DcaState>)
      sink.band = dca::trigger_band(st);
    else
      sink.band = grid::trigger_band(st);
  }
  const TriggerBand band = *sink.band;
  const StrategyConfig& cfg = bot.config;
  const std::optional<double> limit = *sink.drawdown_limit;
  const double margin = margin_of(core, st);
  const double committed = committed_of(core, st);
  const double settled = cfg.budget + bot.realized_quote;
  Runtime& rt = bot.runtime;
  double prev = *core.prev_close;
  std::uint32_t legs = core.legs;
  double adverse = core.max_adverse_quote;
  double peak = bot.peak_equity;
  double max_dd = rt.max_dd_quote;
  double margin_bars = rt.util.margin_bars;
  double commit_bars = rt.util.commit_bars;
  std::uint64_t last_close_ms = core.last_bar_close_ms;
  std::size_t j = i;
  for (; j < to; ++j) {
    const std::uint64_t open_time = bars.open_time[j];
    const std::uint64_t close_time = open_time + bars.interval_ms - 1;
    if (open_time > last_close_ms + kDataGapMs) break;
    if (core.deadline_ms && close_time + 1 >= *core.deadline_ms) break;
    const double o = bars.open[j];
    const double h = bars.high[j];
    const double l = bars.low[j];
    const double c = bars.close[j];
    if (!std::isfinite(o + h + l + c + prev)) break;
    const double lo = std::min(std::min({l, o, c}), prev);
    const double hi = std::max(std::max({h, o, c}), prev);
    if (!(lo > 0) || !band.clear_of(lo, hi)) break;
    if (limit) {
      core.drawdown_floor = peak - cfg.budget - bot.realized_quote - *limit;
      const double below = lo * (1.0 - TriggerBand::kQuietMargin);
      const double above = hi * (1.0 + TriggerBand::kQuietMargin);
      bool clear = false;
      if constexpr (std::is_same_v<State, DcaState>)
        clear = dca::drawdown_clear_of(core, st, below, above);
      else
        clear = grid::drawdown_clear_of(core, st, below, above);
      if (!clear) break;
    }
    if constexpr (std::is_same_v<State, GridState>) {
      if (st.tp_total && (c - st.a) * st.pos + core.cash >= *st.tp_total * core.budget / 100.0) break;
    }
    const double result = result_of(core, st, c);
    const double e = settled + result;
    if (limit && std::max(peak, e) - e >= *limit) break;
    legs += (prev != o ? 1 : 0) + 3;
    adverse = std::min(adverse, result);
    prev = c;
    last_close_ms = close_time;
    margin_bars += margin;
    commit_bars += committed;
    if (e > peak)
      peak = e;
    else if (e - peak < max_dd)
      max_dd = e - peak;
    equity[j - i] = e;
  }
  if (j == i) return j;
  core.bar_open_ms = bars.open_time[j - 1];
  core.now_ms = last_close_ms;
  core.legs = legs;
  core.max_margin = std::max(core.max_margin, margin);
  core.max_notional = std::max(core.max_notional, notional_of(st));
  core.max_adverse_quote = adverse;
  core.prev_close = prev;
  core.last_bar_close_ms = last_close_ms;
  bot.peak_equity = peak;
  rt.max_dd_quote = max_dd;
  rt.util.bars += static_cast<double>(j - i);  // whole numbers: exact as one sum
  rt.util.margin_bars = margin_bars;
  rt.util.commit_bars = commit_bars;
  return j;
}

// The bars of one open cycle whose engine is known; stops when the cycle ends.
template <class State>
std::size_t drive_cycle_bars(StrategyBot& bot, std::optional<CycleState>& slot, State& st, const ColumnBars& bars,
                             std::size_t i, std::size_t to, StepSink& sink, std::optional<CycleState>& closed,
                             double* equity) {
  const std::size_t first = i;
  while (i < to) {
    i = quiet_run(bot, slot->core, st, bars, i, to, sink, equity + (i - first));
    if (i == to) break;
    const StrategyBar bar = bar_of(bars, i);
    StepResult result;
    step_slot(bot, slot, st, bar, false, sink, result, closed);
    equity[i - first] = result.equity->equity;
    ++i;
    if (result.closed) break;
  }
  return i;
}

}  // namespace

const CostModel& costs_of(MarketKind market) { return market == MarketKind::Spot ? kSpotCosts : kFuturesCosts; }

std::expected<CycleState, std::string> open_dca_cycle(const OpenPlan& plan, const DcaParams& params,
                                                      const StrategyBar& bar) {
  return open_cycle(plan, StrategyKind::Dca, bar,
                    [&](CycleCore& core) { return dca::build_ladder(core, params, bar.open); });
}

std::expected<CycleState, std::string> open_grid_cycle(const OpenPlan& plan, const GridParams& params,
                                                       const StrategyBar& bar) {
  return open_cycle(plan, StrategyKind::Grid, bar,
                    [&](CycleCore& core) { return grid::build_grid(core, params, bar.open); });
}

double cycle_signed_position(const CycleState& c) {
  if (const auto* d = dca_of(c)) return dca::signed_position(*d);
  return std::get<GridState>(c.engine).pos;
}

double cycle_margin(const CycleState& c) {
  if (const auto* d = dca_of(c)) return margin_of(c.core, *d);
  return margin_of(c.core, std::get<GridState>(c.engine));
}

double cycle_notional(const CycleState& c) {
  if (const auto* d = dca_of(c)) return notional_of(*d);
  return notional_of(std::get<GridState>(c.engine));
}

double cycle_committed(const CycleState& c) {
  if (const auto* d = dca_of(c)) return committed_of(c.core, *d);
  return committed_of(c.core, std::get<GridState>(c.engine));
}

double cycle_result(const CycleState& c, double price) {
  if (const auto* d = dca_of(c)) return result_of(c.core, *d, price);
  return result_of(c.core, std::get<GridState>(c.engine), price);
}

void end_cycle_at(CycleState& c, double price, ExitReason reason) {
  if (!c.core.open) return;
  if (auto* d = std::get_if<DcaState>(&c.engine))
    dca::close_position(c.core, *d, price, reason);
  else
    grid::close_at(c.core, std::get<GridState>(c.engine), price, reason);
}

std::vector<PlannedOrder> planned_orders(const CycleState& c) {
  if (!c.core.open) return {};
  if (const auto* d = dca_of(c)) return dca::planned_orders(c.core, *d);
  const GridState& g = std::get<GridState>(c.engine);
  if (g.side.empty()) return {};
  return grid::resting_orders(g, client_prefix(c.core.bot_id, c.core.seq), 0, g.side.size() - 1);
}

void walk_bar(CycleState& cycle, const StrategyBar& bar, bool use_gap, double prev_close) {
  const bool readable = !std::isnan(bar.open) && !std::isnan(bar.close);
  const Path low_first{bar.low, bar.high};
  const Path high_first{bar.high, bar.low};
  const int side = adverse_side(cycle);
  const bool doji = !readable || bar.open == bar.close;
  // A flat grid has no adverse side and follows the bar's own path; a doji goes low first.
  const Path own = doji ? (side < 0 ? high_first : low_first) : (bar.open > bar.close ? high_first : low_first);
  const Path adverse = side > 0 ? low_first : side < 0 ? high_first : own;
  if ((own != adverse || !readable) && can_stop_out(cycle)) {
    // Copy-assigning into a kept scratch state reuses its buffers, so the copy costs no allocation
    // once the scratch has grown to the cycle's size.
    thread_local CycleState copy;
    copy = cycle;
    walk_path(copy, bar, use_gap, prev_close, adverse);
    if (stopped_out(copy.core.exit)) {
      std::swap(cycle, copy);
      return;
    }
  }
  walk_path(cycle, bar, use_gap, prev_close, own);
}

std::vector<Fill> step_cycle(CycleState& cycle, const StrategyBar& bar, bool just_opened) {
  if (!cycle.core.open) return {};
  StepSink sink;
  step_cycle_into(cycle, bar, just_opened, sink);
  return take_fills(cycle.core);
}

void step_cycle_into(CycleState& cycle, const StrategyBar& bar, bool just_opened, StepSink& sink) {
  if (auto* d = std::get_if<DcaState>(&cycle.engine))
    step_cycle_as(cycle, *d, bar, just_opened, sink);
  else
    step_cycle_as(cycle, std::get<GridState>(cycle.engine), bar, just_opened, sink);
}

std::string_view note_code_name(NoteCode code) { return kNoteNames[static_cast<std::size_t>(code)]; }

StepResult drive_bar_into(StrategyBot& bot, std::optional<CycleState>& slot, const StrategyBar& bar,
                          const std::optional<std::string_view>& pause_reason, StepSink& sink,
                          std::optional<CycleState>& closed) {
  StepResult result;
  bool just_opened = false;
  if (!slot) {
    if (!decide_open(bot, slot, bar, pause_reason, sink, result)) return result;
    sink.band.reset();
    just_opened = true;
  }
  if (auto* d = std::get_if<DcaState>(&slot->engine))
    step_slot(bot, slot, *d, bar, just_opened, sink, result, closed);
  else
    step_slot(bot, slot, std::get<GridState>(slot->engine), bar, just_opened, sink, result, closed);
  return result;
}

BarStep drive_bar(StrategyBot& bot, std::optional<CycleState>& slot, const StrategyBar& bar,
                  std::optional<std::string_view> pause_reason) {
  BarStep out;
  StepSink sink{.fills = &out.fills, .notes = &out.notes};
  std::optional<CycleState> closed;
  StepResult r = drive_bar_into(bot, slot, bar, pause_reason, sink, closed);
  out.equity = r.equity;
  out.opened = r.opened;
  out.closed = std::move(closed);
  return out;
}

DriveResult drive_bars(StrategyBot& bot, std::optional<CycleState>& slot, std::span<const StrategyBar> bars,
                       std::optional<std::string_view> pause_reason, std::uint64_t cursor) {
  DriveResult out;
  out.cursor = slot ? slot->core.last_bar_close_ms : cursor;
  for (const StrategyBar& bar : bars) {
    if (bar.close_time <= out.cursor) continue;
    out.cursor = bar.close_time;
    BarStep step = drive_bar(bot, slot, bar, pause_reason);
    if (step.closed) out.closed.push_back(std::move(*step.closed));
    std::move(step.fills.begin(), step.fills.end(), std::back_inserter(out.fills));
    if (step.equity) out.equity.push_back(*step.equity);
    std::move(step.notes.begin(), step.notes.end(), std::back_inserter(out.notes));
    out.opened = out.opened || step.opened.has_value();
  }
  return out;
}

std::optional<CycleState> close_cycle(StrategyBot& bot, std::optional<CycleState>& slot, double price,
                                      std::uint64_t time, ExitReason reason) {
  if (!slot) return std::nullopt;
  slot->core.now_ms = time;
  end_cycle_at(*slot, price, reason);
  CycleState closed = std::move(*slot);
  slot.reset();
  bot.realized_quote += closed.core.cash;
  bot.cycles_done += 1;
  if (bot.run_state != RunState::Dead) bot.run_state = RunState::Stopped;
  track_equity(bot, bot.config.budget + bot.realized_quote);
  return closed;
}

std::size_t drive_columns(StrategyBot& bot, std::optional<CycleState>& slot, const ColumnBars& bars,
                          std::size_t from, std::size_t to, StepSink& sink, std::optional<CycleState>& closed,
                          double* equity) {
  const std::optional<std::string_view> no_pause;
  std::size_t i = from;
  while (i < to) {
    if (slot) {
      if (auto* d = std::get_if<DcaState>(&slot->engine))
        i = drive_cycle_bars(bot, slot, *d, bars, i, to, sink, closed, equity + (i - from));
      else
        i = drive_cycle_bars(bot, slot, std::get<GridState>(slot->engine), bars, i, to, sink, closed,
                             equity + (i - from));
      if (!slot) return i;
      continue;
    }
    if (bot.run_state == RunState::Stopped || bot.run_state == RunState::Dead) {
      // A bot that no longer opens cycles leaves every later bar at its settled equity.
      std::fill(equity + (i - from), equity + (to - from), bot.config.budget + bot.realized_quote + 0.0);
      return to;
    }
    const StrategyBar bar = bar_of(bars, i);
    const StepResult step = drive_bar_into(bot, slot, bar, no_pause, sink, closed);
    equity[i - from] = step.equity ? step.equity->equity : bot.config.budget + bot.realized_quote + 0.0;
    ++i;
    if (step.closed) return i;
  }
  return i;
}

}  // namespace velmora::bot::strategy
