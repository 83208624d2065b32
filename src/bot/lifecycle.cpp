// Starting and stopping kinds, the daily stop, the one engine loop and the resume at set-up.
#include <atomic>
#include <charconv>

#include "bot/commands.hpp"
#include "bot/engine/vault_reset.hpp"
#include "bot/engine_loops.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/validate.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "store/trades.hpp"
#include "util/clock.hpp"

namespace velmora::bot {
namespace {

constexpr std::uint64_t kWeekMs = 604'800'000;

// Digits only, one leading "+" allowed, within 64 bits; anything else is none.
std::optional<std::uint64_t> parse_day(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

void BotManager::set_engine_tick(Tick tick) {
  std::lock_guard lk(engine_mu_);
  tick_ = std::move(tick);
}

void BotManager::set_engine_pause(std::chrono::milliseconds pause) {
  std::lock_guard lk(engine_mu_);
  engine_pause_ = pause;
}

bool BotManager::running(BotKind kind) const {
  std::lock_guard lk(running_mu_);
  return running_[at(kind)];
}

bool BotManager::daily_stop_tripped() const { return tripped_day() == utc_day_start(clock_->wall_ms()); }

Status BotManager::start(lib::App& app, BotKind kind) {
  if (daily_stop_tripped()) return fail("botDailyLossTripped");
  const auto cfg = config(kind);
  if (!cfg) return fail("botNotConfigured");
  if (cfg->mode == TradeMode::Live && !cfg->live) return fail("liveArmRequired");
  if (auto r = risk::ensure_config_readable(app); !r) return r;
  if (auto v = validate_config(*cfg); !v) return v;
  const auto rm = app.state<risk::RiskManager>();
  if (auto c = check_capital_cap(rm ? rm->status().max_capital_quote : 0.0, cfg->capital); !c) return c;
  if (kind == BotKind::Pine) pinebot::clear_halt(app);
  {
    std::lock_guard lk(running_mu_);
    running_[at(kind)] = true;
  }
  persist_running(app);
  ensure_engine(app);
  return {};
}

void BotManager::mark_stopped(const lib::App& app, BotKind kind) {
  {
    std::lock_guard lk(running_mu_);
    running_[at(kind)] = false;
  }
  persist_running(app);
}

bool BotManager::stop_and_disarm(const lib::App& app, BotKind kind) {
  const bool was = running(kind);
  if (was) mark_stopped(app, kind);
  disarm_live(kind);
  return was;
}

void BotManager::disarm_live(BotKind kind) {
  if (auto c = config(kind)) {
    c->live = false;
    put_config(std::move(*c));
  }
  std::lock_guard lk(terms_mu_);
  terms_[at(kind)].reset();
}

void BotManager::persist_running(const lib::App& app) {
  std::string names;
  {
    std::lock_guard lc(configs_mu_);
    std::lock_guard lr(running_mu_);
    for (BotKind k : kAllBotKinds) {
      const auto& c = configs_[at(k)];
      if (!running_[at(k)] || !c || c->live || c->mode != TradeMode::Paper) continue;
      if (!names.empty()) names += ',';
      names += kind_name(k);
    }
  }
  write_meta(app, "running_kinds", names);
}

void BotManager::trip_daily_stop(const lib::App& app) {
  const std::uint64_t day = utc_day_start(clock_->wall_ms());
  set_tripped_day(day);
  {
    std::lock_guard lk(running_mu_);
    running_.fill(false);
  }
  persist_running(app);
  write_meta(app, "tripped_day", std::to_string(day));
}

namespace {
std::atomic<std::size_t> loops_started{0};
}  // namespace

std::size_t engine_loops_started() { return loops_started.load(std::memory_order_relaxed); }

void BotManager::ensure_engine(lib::App& app) {
  {
    std::lock_guard lk(engine_mu_);
    if (engine_started_) return;
    engine_started_ = true;
  }
  // Nothing stops the loop but the end of the process: stopping bots only changes the running set,
  // and the tick keeps managing open positions.
  loops_started.fetch_add(1, std::memory_order_relaxed);
  app.runtime().spawn_loop("bot-engine", [this, &app](std::stop_token st) { engine_loop(app, st); });
}

bool BotManager::engine_started() const {
  std::lock_guard lk(engine_mu_);
  return engine_started_;
}

void BotManager::engine_loop(lib::App& app, std::stop_token stop) {
  while (!stop.stop_requested()) {
    Tick tick;
    std::chrono::milliseconds pause;
    {
      std::lock_guard lk(engine_mu_);
      tick = tick_;
      pause = engine_pause_;
    }
    if (tick) {
      tick(app);
      engine_ticks_.fetch_add(1);
    }
    if (!platform::Runtime::sleep_for(stop, pause)) return;
  }
}

void BotManager::resume(lib::App& app) {
  const auto store = app.state<store::StoreManager>();
  if (!store) return;
  const std::uint64_t now = clock_->wall_ms();
  if (app.data_dir()) {
    auto traded = store::trades::recent_keys(*store, now > kWeekMs ? now - kWeekMs : 0);
    if (!traded) {
      push_recent(kNoSymbol, "storeReadFailed", traded.error());
    } else {
      std::lock_guard lk(memory_mu_);
      for (const auto& [signal_id, kind] : *traded)
        if (auto k = kind_from_name(kind)) memory_.mark_handled(*k, signal_id, std::nullopt);
    }
    auto day = store::meta::get(*store, "tripped_day");
    if (!day) push_recent(kNoSymbol, "storeReadFailed", day.error());
    else if (*day) set_tripped_day(parse_day(**day).value_or(0));
  }
  set_vault_reset_live_at(engine::read_vault_reset_live_at(app));
  if (!app.data_dir()) return;

  RestoreOutcome out = restore(*store);
  for (auto& n : out.notes) push_recent(n.symbol, n.reason, std::move(n.detail));
  for (auto& c : out.configs) put_config(std::move(c));
  {
    std::lock_guard lk(memory_mu_);
    for (const auto& p : out.positions) memory_.mark_handled(p.bot_kind, p.signal_id, std::nullopt);
  }
  const bool any_position = !out.positions.empty();
  {
    std::lock_guard lk(book_mu_);
    book_ = std::move(out.positions);
    ++book_version_;
  }
  set_live_unreadable(std::move(out.blocked_keys));

  auto listed = store::meta::get(*store, "running_kinds");
  if (listed && *listed) {
    for (BotKind kind : kinds_from_names(**listed)) {
      const std::string name(kind_name(kind));
      if (out.blocked_kinds.contains(kind)) {
        push_recent(kNoSymbol, "botNotResumed", name + " restoreLiveBlocked");
      } else if (auto s = start(app, kind); !s) {
        push_recent(kNoSymbol, "botNotResumed", name + " " + s.error());
      }
    }
  }
  if (any_position) ensure_engine(app);
}

}  // namespace velmora::bot
