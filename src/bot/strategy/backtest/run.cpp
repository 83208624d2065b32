#include "bot/strategy/backtest/run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "bot/strategy/driver.hpp"
#include "bot/strategy/manager.hpp"

namespace velmora::bot::strategy::backtest {
namespace {

constexpr std::size_t kChunks = (kKeptSamples - 2) / 2;  // 249 chunks of inner samples
constexpr std::size_t kExitReasons = json::Codec<ExitReason>::kNames.size();
// Bars driven between two passes over their equity samples.
constexpr std::size_t kBlock = 1024;

std::expected<void, std::string> check(std::size_t bars, double budget) {
  if (bars == 0) return std::unexpected("historyEmpty");
  if (!std::isfinite(budget) || !(budget > 0)) return std::unexpected("budgetInvalid");
  return {};
}

StrategyBot backtest_bot(const StrategyConfig& config, std::uint64_t first_open) {
  StrategyBot bot;
  bot.id = std::string(kBotId);
  bot.config = config;
  bot.run_state = RunState::Armed;
  bot.peak_equity = config.budget;
  bot.created_at = static_cast<std::int64_t>(first_open);
  bot.runtime.next_decision_ms = first_open;
  return bot;
}

double mark_equity(const StrategyBot& bot, const std::optional<CycleState>& slot, double close) {
  return bot.config.budget + bot.realized_quote + (slot ? cycle_result(*slot, close) : 0.0);
}

// The drawdown and time-under-water walk, one sample at a time.
struct DrawdownWalk {
  double peak;
  std::uint64_t peak_ts;
  Drawdown out;
  bool under = false;

  // Both arms as selects: whether a random walk's curve is under its peak is a branch that
  // mispredicts often.
  [[gnu::always_inline]] void add(const EquitySample& s) {
    const std::uint64_t span = s.ts >= peak_ts ? s.ts - peak_ts : 0;
    const bool below = peak > s.equity;
    const std::uint64_t longest = std::max(out.longest_ms, span);
    out.longest_ms = (below | under) ? longest : out.longest_ms;
    const double d = s.equity - peak;
    out.deepest = (below & (d < out.deepest)) ? d : out.deepest;
    peak = below ? peak : s.equity;
    peak_ts = below ? peak_ts : s.ts;
    under = below;
  }
};

// Sums and counts over the cycles of the run, each added once in closing order.
struct Tally {
  std::uint32_t closed = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  double closed_pnl = 0.0;
  std::uint32_t fills = 0;
  std::uint32_t liquidations = 0;
  double fees = 0.0;
  double funding = 0.0;
  std::uint8_t deepest_so = 0;
  std::uint32_t grid_closes = 0;
  std::array<std::uint32_t, kExitReasons> exits{};

  void add(const CycleState& c, bool is_closed) {
    const CycleCore& core = c.core;
    const ExitReason exit = core.exit.value_or(ExitReason::End);
    if (is_closed) {
      closed += 1;
      if (core.cash > 0) wins += 1;
      if (core.cash < 0) losses += 1;
      closed_pnl += core.cash;
      exits[static_cast<std::size_t>(exit)] += 1;
    }
    fills += core.fills;
    if (exit == ExitReason::Liq) liquidations += 1;
    fees += core.fees;
    funding += core.funding;
    if (const auto* d = std::get_if<DcaState>(&c.engine))
      deepest_so = std::max(deepest_so, d->nso);
    else
      grid_closes += std::get<GridState>(c.engine).closes;
  }
};

// Everything the replay leaves for the result besides the curve and the cycle list.
struct Replayed {
  StrategyBot bot;
  std::optional<CycleState> end_cycle;
  std::string end_state;
  Tally tally;
  CountMap notes;
};

BacktestResult assemble(const StrategyConfig& config, Replayed& r, std::size_t bars, std::uint64_t first_ms,
                        std::uint64_t last_ms, const Drawdown& dd) {
  const double budget = config.budget;
  BacktestResult out;
  out.budget = budget;
  out.bars = static_cast<std::uint32_t>(bars);
  out.first_bar_ms = first_ms;
  out.last_bar_ms = last_ms;
  const Tally& t = r.tally;
  out.closed_cycles = t.closed;
  out.wins = t.wins;
  out.losses = t.losses;
  out.closed_pnl_quote = t.closed_pnl;
  if (r.end_cycle) {
    out.open_at_end = to_backtest_cycle(*r.end_cycle, budget, true);
    out.open_at_end_pnl_quote = out.open_at_end->pnl_quote;
  }
  out.total_pnl_quote = out.closed_pnl_quote + out.open_at_end_pnl_quote;
  out.total_pnl_pct = out.total_pnl_quote / budget * 100.0;
  out.max_drawdown_quote = dd.deepest;
  out.max_drawdown_pct = dd.deepest / budget * 100.0;
  out.longest_underwater_ms = dd.longest_ms;
  if (std::holds_alternative<DcaParams>(config.params))
    out.deepest_so = t.deepest_so;
  else
    out.grid_closing_fills = t.grid_closes;
  out.total_fills = t.fills;
  out.liquidations = t.liquidations;
  out.fees_quote = t.fees;
  out.funding_quote = t.funding;
  for (std::size_t i = 0; i < kExitReasons; ++i)
    if (t.exits[i] > 0) out.exits.emplace(exit_reason_name(static_cast<ExitReason>(i)), t.exits[i]);
  out.end_state = std::move(r.end_state);
  if (r.bot.dead_reason) out.dead_reason = std::string(exit_reason_name(*r.bot.dead_reason));
  out.notes = std::move(r.notes);
  const Utilisation& u = r.bot.runtime.util;
  if (u.bars > 0) {
    out.utilisation_in_position = u.margin_bars / (u.bars * budget);
    out.utilisation_committed = u.commit_bars / (u.bars * budget);
  }
  return out;
}

// Closes a cycle still open after the last bar at its close; the state is read before.
void close_at_end(Replayed& r, std::optional<CycleState>& slot, double close, std::uint64_t close_time) {
  r.end_state = std::string(run_state_name(r.bot.run_state));
  r.end_cycle = close_cycle(r.bot, slot, close, close_time, ExitReason::End);
  if (r.end_cycle) r.tally.add(*r.end_cycle, false);
}

// Thins a curve of known length as its samples arrive, equal to thin_equity over the whole list.
class StreamThinning {
 public:
  explicit StreamThinning(std::size_t n) : n_(n), chunk_(n > kKeptSamples ? (n - 2 + kChunks - 1) / kChunks : 0) {
    kept_.reserve(std::min(n, kKeptSamples));
  }

  [[gnu::always_inline]] void add(const EquitySample& s) {
    const std::size_t i = seen_++;
    if (chunk_ == 0 || i == 0 || i == n_ - 1) {
      kept_.push_back(s);
      return;
    }
    const std::size_t at = at_;
    at_ = at_ + 1 == chunk_ ? 0 : at_ + 1;
    if (at == 0) {
      lo_ = hi_ = s;
      lo_i_ = hi_i_ = i;
    } else {
      if (s.equity < lo_.equity) {
        lo_ = s;
        lo_i_ = i;
      }
      if (s.equity > hi_.equity) {
        hi_ = s;
        hi_i_ = i;
      }
    }
    if (at == chunk_ - 1 || i == n_ - 2) {
      if (lo_i_ == hi_i_) {
        kept_.push_back(lo_);
      } else if (lo_i_ < hi_i_) {
        kept_.push_back(lo_);
        kept_.push_back(hi_);
      } else {
        kept_.push_back(hi_);
        kept_.push_back(lo_);
      }
    }
  }

  std::vector<EquitySample> take() { return std::move(kept_); }

 private:
  std::size_t n_;
  std::size_t chunk_;
  std::size_t seen_ = 0;
  std::size_t at_ = 0;  // position of the next inner sample in its chunk
  std::vector<EquitySample> kept_;
  EquitySample lo_, hi_;
  std::size_t lo_i_ = 0, hi_i_ = 0;
};

// The last closed cycles, converted as they close, oldest overwritten first.
class CycleRing {
 public:
  void add(BacktestCycle c) {
    if (ring_.size() < kKeptCycles) {
      ring_.push_back(std::move(c));
    } else {
      ring_[count_ % kKeptCycles] = std::move(c);
    }
    ++count_;
  }
  std::vector<BacktestCycle> take() {
    if (count_ > kKeptCycles) std::rotate(ring_.begin(), ring_.begin() + count_ % kKeptCycles, ring_.end());
    return std::move(ring_);
  }
  bool truncated() const { return count_ > kKeptCycles; }

 private:
  std::vector<BacktestCycle> ring_;
  std::size_t count_ = 0;
};

StrategyBar bar_at(const BarColumns& cols, std::size_t i) {
  return StrategyBar{.open_time = cols.open_time[i], .close_time = cols.close_time(i), .open = cols.open[i],
                     .high = cols.high[i], .low = cols.low[i], .close = cols.close[i]};
}

CountMap note_map(const std::array<std::uint32_t, kNoteCodes>& counts) {
  CountMap out;
  for (std::size_t i = 0; i < kNoteCodes; ++i)
    if (counts[i] > 0 && !note_code_name(static_cast<NoteCode>(i)).empty())
      out.emplace(note_code_name(static_cast<NoteCode>(i)), counts[i]);
  return out;
}

}  // namespace

void BarColumns::reserve(std::size_t n) {
  open_time.reserve(n);
  open.reserve(n);
  high.reserve(n);
  low.reserve(n);
  close.reserve(n);
}

void BarColumns::push_back(const StrategyBar& bar) {
  if (bar.funding_rate || bar.funding_unknown)
    funding.push_back(Funding{.index = size(), .rate = bar.funding_rate, .unknown = bar.funding_unknown});
  open_time.push_back(bar.open_time);
  open.push_back(bar.open);
  high.push_back(bar.high);
  low.push_back(bar.low);
  close.push_back(bar.close);
}

std::optional<BarColumns> to_columns(std::span<const StrategyBar> bars) {
  BarColumns cols;
  if (bars.empty()) return cols;
  if (bars.front().close_time < bars.front().open_time) return std::nullopt;
  cols.interval_ms = bars.front().close_time - bars.front().open_time + 1;
  cols.reserve(bars.size());
  for (const StrategyBar& b : bars) {
    if (b.close_time < b.open_time || b.close_time - b.open_time + 1 != cols.interval_ms) return std::nullopt;
    cols.push_back(b);
  }
  return cols;
}

Drawdown drawdown_of(std::span<const EquitySample> samples, double budget, std::uint64_t first_bar_ms) {
  DrawdownWalk walk{.peak = budget, .peak_ts = first_bar_ms};
  for (const EquitySample& s : samples) walk.add(s);
  return walk.out;
}

std::vector<EquitySample> thin_equity(std::span<const EquitySample> samples) {
  const std::size_t n = samples.size();
  if (n <= kKeptSamples) return {samples.begin(), samples.end()};
  const std::size_t chunk = (n - 2 + kChunks - 1) / kChunks;
  std::vector<EquitySample> out{samples.front()};
  for (std::size_t start = 1; start < n - 1; start += chunk) {
    const std::size_t end = std::min(start + chunk, n - 1);
    std::size_t lo = start;
    std::size_t hi = start;
    for (std::size_t i = start + 1; i < end; ++i) {
      if (samples[i].equity < samples[lo].equity) lo = i;
      if (samples[i].equity > samples[hi].equity) hi = i;
    }
    out.push_back(samples[std::min(lo, hi)]);
    if (lo != hi) out.push_back(samples[std::max(lo, hi)]);
  }
  out.push_back(samples.back());
  return out;
}

BacktestCycle to_backtest_cycle(const CycleState& cycle, double budget, bool open_at_end) {
  const CycleCore& core = cycle.core;
  BacktestCycle out{.seq = core.seq, .opened_at = core.opened_at, .closed_at = core.now_ms,
                    .exit = std::string(exit_reason_name(core.exit.value_or(ExitReason::End))),
                    .anchor_price = core.anchor_price, .fills = core.fills, .fees_quote = core.fees,
                    .funding_quote = core.funding, .pnl_quote = core.cash,
                    .pnl_pct_budget = core.cash / budget * 100.0,
                    .max_adverse_pct = core.max_adverse_quote / budget * 100.0, .open_at_end = open_at_end};
  if (const auto* d = std::get_if<DcaState>(&cycle.engine)) {
    if (d->q > 0) out.avg_entry = d->a;
    out.so_filled = d->nso;
  } else {
    const GridState& g = std::get<GridState>(cycle.engine);
    if (g.pos != 0.0) out.avg_entry = g.a;
    out.grid_closing_fills = g.closes;
  }
  return out;
}

std::expected<BacktestResult, std::string> run(const StrategyConfig& config, std::span<const StrategyBar> bars) {
  if (auto ok = check(bars.size(), config.budget); !ok) return std::unexpected(std::move(ok.error()));
  auto cols = to_columns(bars);
  if (!cols) return run_reference(config, bars);
  return run(config, *cols);
}

std::expected<BacktestResult, std::string> run(const StrategyConfig& config, const BarColumns& bars) {
  const std::size_t n = bars.size();
  if (auto ok = check(n, config.budget); !ok) return std::unexpected(std::move(ok.error()));
  Replayed r{.bot = backtest_bot(config, bars.open_time.front())};
  std::optional<CycleState> slot;
  std::optional<CycleState> closed;
  StepSink sink{.quiet_bars = true};
  StreamThinning thinning(n);
  DrawdownWalk walk{.peak = config.budget, .peak_ts = bars.open_time.front()};
  CycleRing ring;
  std::size_t next_funding = 0;
  EquitySample last;
  const std::optional<std::string_view> no_pause;
  const ColumnBars view{.interval_ms = bars.interval_ms, .open_time = bars.open_time.data(), .open = bars.open.data(),
                        .high = bars.high.data(), .low = bars.low.data(), .close = bars.close.data()};
  std::array<double, kBlock> equity;
  for (std::size_t i = 0; i < n;) {
    std::size_t stop = 0;
    if (next_funding < bars.funding.size() && bars.funding[next_funding].index == i) {
      StrategyBar bar = bar_at(bars, i);
      bar.funding_rate = bars.funding[next_funding].rate;
      bar.funding_unknown = bars.funding[next_funding].unknown;
      ++next_funding;
      const StepResult step = drive_bar_into(r.bot, slot, bar, no_pause, sink, closed);
      equity[0] = step.equity ? step.equity->equity : mark_equity(r.bot, slot, bar.close);
      stop = i + 1;
    } else {
      std::size_t to = std::min(n, i + kBlock);
      if (next_funding < bars.funding.size()) to = std::min(to, bars.funding[next_funding].index);
      stop = drive_columns(r.bot, slot, view, i, to, sink, closed, equity.data());
    }
    if (closed) {
      r.tally.add(*closed, true);
      ring.add(to_backtest_cycle(*closed, config.budget, false));
      closed.reset();
    }
    // The last sample waits for the end close, which may replace its equity.
    const std::size_t inner = std::min(stop, n - 1);
    for (std::size_t j = i; j < inner; ++j) {
      const EquitySample sample{bars.close_time(j), equity[j - i]};
      walk.add(sample);
      thinning.add(sample);
    }
    if (stop == n) last = EquitySample{bars.close_time(n - 1), equity[n - 1 - i]};
    i = stop;
  }
  close_at_end(r, slot, bars.close[n - 1], last.ts);
  if (r.end_cycle) last.equity = config.budget + r.bot.realized_quote;
  walk.add(last);
  thinning.add(last);
  r.notes = note_map(sink.note_counts);
  BacktestResult out = assemble(config, r, n, bars.open_time.front(), last.ts, walk.out);
  out.equity = thinning.take();
  out.cycles_truncated = ring.truncated();
  out.cycles = ring.take();
  if (out.open_at_end) out.cycles.push_back(*out.open_at_end);
  return out;
}

std::expected<BacktestResult, std::string> run_reference(const StrategyConfig& config,
                                                         std::span<const StrategyBar> bars) {
  if (auto ok = check(bars.size(), config.budget); !ok) return std::unexpected(std::move(ok.error()));
  Replayed r{.bot = backtest_bot(config, bars.front().open_time)};
  std::optional<CycleState> slot;
  std::vector<CycleState> closed;
  std::vector<EquitySample> samples;
  samples.reserve(bars.size() + 1);
  for (const StrategyBar& bar : bars) {
    BarStep step = drive_bar(r.bot, slot, bar, std::nullopt);
    for (const DriverNote& note : step.notes) r.notes[note.key] += 1;
    if (step.closed) closed.push_back(std::move(*step.closed));
    samples.push_back({bar.close_time, step.equity ? step.equity->equity : mark_equity(r.bot, slot, bar.close)});
  }
  const StrategyBar& end = bars.back();
  for (const CycleState& c : closed) r.tally.add(c, true);
  close_at_end(r, slot, end.close, end.close_time);
  if (r.end_cycle) samples.back().equity = config.budget + r.bot.realized_quote;
  BacktestResult out =
      assemble(config, r, bars.size(), bars.front().open_time, end.close_time,
               drawdown_of(samples, config.budget, bars.front().open_time));
  out.equity = thin_equity(samples);
  out.cycles_truncated = closed.size() > kKeptCycles;
  for (std::size_t i = closed.size() > kKeptCycles ? closed.size() - kKeptCycles : 0; i < closed.size(); ++i)
    out.cycles.push_back(to_backtest_cycle(closed[i], config.budget, false));
  if (out.open_at_end) out.cycles.push_back(*out.open_at_end);
  return out;
}

}  // namespace velmora::bot::strategy::backtest
