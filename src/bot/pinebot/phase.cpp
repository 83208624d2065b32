#include "bot/pinebot/phase.hpp"

#include <fmt/format.h>

#include <future>
#include <map>
#include <memory>
#include <optional>

#include "bot/manager.hpp"
#include "bot/pinebot/apply.hpp"
#include "bot/pinebot/bars.hpp"
#include "lib/app.hpp"
#include "pine/host.hpp"
#include "pine/runtime.hpp"
#include "telegram/tasks.hpp"

namespace velmora::bot::pinebot::phase {
namespace {

struct Pass {
  lib::App& app;
  PineManager& manager;
  const PhaseIo& io;
  const BotConfig& config;
  const PineSettings& settings;
  std::uint64_t bar_ms;
  std::uint64_t bar_close;
};

pine::PineErrorInfo phase_error(std::string kind, std::string message) {
  return {.kind = std::move(kind), .message = std::move(message), .line = 0, .col = 0};
}

// The run on the blocking pool, waited for a bounded time; a late result is dropped with its task.
BarRunOutcome run_bounded(const Pass& p, const std::vector<pine::PineBar>& bars, const std::string& symbol) {
  std::future<BarRunOutcome> task;
  try {
    task = p.app.runtime().run_blocking(
        [run = p.io.run, settings = p.settings, bars, bar_close = p.bar_close, symbol] {
          return run(settings, bars, bar_close, symbol);
        });
  } catch (...) {
    return phase_error("runtime", "pineRunAborted");
  }
  if (task.wait_for(p.io.run_timeout) != std::future_status::ready) return phase_error("timeout", "pineRunTimeout");
  try {
    return task.get();
  } catch (...) {
    return phase_error("runtime", "pineRunAborted");
  }
}

void ran(const Pass& p, const std::string& symbol, const pine::RunOutcome& outcome,
         const std::vector<pine::PineBar>& bars) {
  const std::string& hash = p.settings.script_hash;
  p.manager.mark_handled(hash, symbol, p.bar_close);
  p.manager.with_state([](PineManager::State& s) { s.failed_in_a_row = 0; });
  const act::ResolvedTriggers resolved = act::map_triggers(p.settings.triggers, outcome.fired);
  std::vector<FiredTrigger> fired;
  fired.reserve(resolved.pairs.size());
  for (const auto& [id, action] : resolved.pairs)
    fired.push_back({.id = id, .title = p.manager.trigger_title(hash, id), .action = action});
  p.manager.record_run(symbol, p.app.clock().wall_ms(), bars.back().t, outcome.bars, outcome.run_ms,
                       std::move(fired));
  if (!resolved.any() || !p.io.apply_action) return;
  p.io.apply_action(p.app, BarAction{.config = p.config, .settings = p.settings, .symbol = symbol, .run = outcome,
                                     .resolved = resolved, .bar_close_ms = p.bar_close, .last_bar = bars.back()});
}

void failed(const Pass& p, const std::string& symbol, const pine::PineErrorInfo& error,
            const std::vector<pine::PineBar>& bars) {
  p.manager.mark_handled(p.settings.script_hash, symbol, p.bar_close);
  const std::uint64_t now = p.app.clock().wall_ms();
  p.manager.record_failure(symbol, PineDiagnostic{.kind = error.kind, .message = error.message, .line = error.line,
                                                  .col = error.col, .bar_time = bars.back().t, .at_ms = now});
  const bool live = p.config.mode == TradeMode::Live;
  struct Decision {
    std::uint32_t count = 0;
    bool halt = false;
    bool notice = false;
  };
  const Decision d = p.manager.with_state([&](PineManager::State& s) {
    Decision out;
    out.count = ++s.failed_in_a_row;
    // At the third failure or any later one: a count that passed 3 on paper must not leave a live bot without
    // its breaker. A bot halted already (earlier in this pass) is not halted twice.
    const bool halted = s.halt && *s.halt;
    out.halt = live && out.count >= kHaltCount && !halted;
    out.notice = live && (!s.last_failure_notice || (now > *s.last_failure_notice ? now - *s.last_failure_notice : 0) >
                                                        kNoticeSpacingMs);
    if (out.notice) s.last_failure_notice = now;
    return out;
  });
  const auto notify = [&](const std::string& text) {
    if (p.io.notify) p.io.notify(p.app, telegram::NoticeCategory::bot_error, text, live);
  };
  if (d.notice)
    notify(fmt::format("Pine bot run failed: {} {} ({}) \u00b7 {}: {}{}", symbol, text(p.settings.timeframe),
                       p.settings.name, error.kind, error.message,
                       error.line != 0 ? fmt::format(" (line {})", error.line) : std::string()));
  if (!d.halt) return;
  const std::string count = std::to_string(d.count);
  write_halted(p.manager, p.app, "pineHalted|" + count);
  if (const auto bots = p.app.state<BotManager>()) {
    bots->mark_stopped(p.app, BotKind::Pine);
    bots->push_recent("\u2014", "pineHalted", count);
  }
  notify(fmt::format("Pine bot stopped new entries after {} failed runs in a row ({}). Open positions keep their "
                     "stops.",
                     d.count, p.settings.name));
}

void symbol_step(const Pass& p, const std::string& symbol) {
  const std::string& hash = p.settings.script_hash;
  if (p.manager.is_handled(hash, symbol, p.bar_close)) return;
  const std::uint64_t t = p.app.clock().wall_ms();
  if ((t > p.bar_close ? t - p.bar_close : 0) > std::uint64_t{p.settings.stale_s} * 1000) {
    p.manager.mark_handled(hash, symbol, p.bar_close);
    p.manager.set_note(symbol, "pineStale");
    return;
  }
  auto bars = p.io.bars(p.manager, symbol, p.settings.timeframe, p.settings.warmup_bars, p.app.clock().wall_ms());
  if (!bars) return p.manager.set_note(symbol, bars.error());
  if (bars->empty()) return p.manager.set_note(symbol, "pineBarMissing");
  const BarRunOutcome outcome = run_bounded(p, *bars, symbol);
  if (std::holds_alternative<BarMissing>(outcome)) return p.manager.set_note(symbol, "pineBarMissing");
  if (const auto* error = std::get_if<pine::PineErrorInfo>(&outcome)) return failed(p, symbol, *error, *bars);
  ran(p, symbol, std::get<pine::RunOutcome>(outcome), *bars);
}

}  // namespace

PhaseIo default_io() {
  return PhaseIo{
      .sweep =
          [](lib::App& app) {
            static const act::TradeOps ops = act::default_trade_ops();
            if (const auto manager = app.state<PineManager>()) pending::sweep(app, *manager, ops);
          },
      .bars =
          [](PineManager& m, std::string_view symbol, PineTimeframe tf, std::uint32_t warmup, std::uint64_t now) {
            return bars::closed_bars(m.http(), symbol, tf, warmup, now);
          },
      .run = run_for_bar,
      .compile = [](const std::string& source) { return pine::runtime::compile(source); },
      .apply_action =
          [](lib::App& app, const BarAction& action) {
            static const act::TradeOps ops = act::default_trade_ops();
            if (const auto manager = app.state<PineManager>()) act::apply_action(app, *manager, action, ops);
          },
      .notify = [](lib::App& app, telegram::NoticeCategory category, std::string_view text,
                   bool live) { telegram::notify(app, category, text, live); },
      .run_timeout = kRunTimeout,
  };
}

BarRunOutcome run_for_bar(const PineSettings& settings, const std::vector<pine::PineBar>& bars,
                          std::uint64_t bar_close, const std::string& symbol) {
  const std::uint64_t length = bar_ms(settings.timeframe);
  if (bars.empty() || bars.back().t + length != bar_close) return BarMissing{};
  auto outcome = pine::host::run(settings.script, bars, settings.inputs, symbol, length);
  if (!outcome) return std::move(outcome.error());
  return std::move(*outcome);
}

void refresh_titles(lib::App& app, PineManager& manager, const PineSettings& settings, const PhaseIo& io) {
  const bool current = manager.with_state(
      [&](PineManager::State& s) { return s.titles && s.titles->first == settings.script_hash; });
  if (current) return;
  std::map<std::string, std::string> titles;
  try {
    // Compiled once per script hash, without a time limit: the engine's own limits end it.
    const auto outcome = app.runtime().run_blocking([&] { return io.compile(settings.script); }).get();
    for (const auto& t : outcome.triggers) titles.insert_or_assign(t.id, t.title);
  } catch (...) {
    titles.clear();
  }
  manager.with_state(
      [&](PineManager::State& s) { s.titles.emplace(settings.script_hash, std::move(titles)); });
}

void step_bar(lib::App& app) {
  static const PhaseIo io = default_io();
  step_bar(app, io);
}

void step_bar(lib::App& app, const PhaseIo& io) {
  const auto manager = app.state<PineManager>();
  if (!manager) return;
  const auto run_lock = manager->try_run_lock();
  if (!run_lock.owns_lock()) return;
  flush_halted(*manager, app);
  if (io.sweep) io.sweep(app);

  const auto bots = app.state<BotManager>();
  if (!bots) return;
  const auto config = bots->running_config(BotKind::Pine);
  if (!config || !config->pine) return;
  const PineSettings settings = *config->pine;
  if (bots->daily_stop_tripped()) return;
  if (read_halted(*manager, app)) return;
  const std::uint64_t length = bar_ms(settings.timeframe);
  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t bar_close = now - now % length;
  if (now < bar_close + kCloseGraceMs) return;

  refresh_titles(app, *manager, settings, io);
  const Pass pass{app, *manager, io, *config, settings, length, bar_close};
  const std::uint64_t started = app.clock().mono_ms();
  for (const auto& symbol : settings.symbols) {
    const std::uint64_t now_mono = app.clock().mono_ms();
    if ((now_mono > started ? now_mono - started : 0) / 1000 > kPassBudgetS) break;
    symbol_step(pass, symbol);
  }
}

}  // namespace velmora::bot::pinebot::phase
