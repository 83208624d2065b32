#include "telegram/tasks.hpp"

#include <fmt/format.h>

#include "app/foreign_fill.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/tasks.hpp"
#include "portfolio/snapshot.hpp"
#include "risk/risk.hpp"
#include "store/strategy/queries.hpp"
#include "store/trades.hpp"
#include "telegram/api.hpp"
#include "telegram/command_bot.hpp"
#include "telegram/official.hpp"
#include "tvlink/notify.hpp"

namespace velmora::telegram {

namespace {

constexpr std::uint32_t kScanTrades = 200;
constexpr std::uint64_t kDayMs = 86'400'000;

struct OwnTarget {
  platform::SecretString token;
  std::int64_t chat_id = 0;
};

// No target: nullopt; official: an OwnTarget-less engaged value.
struct Target {
  std::optional<OwnTarget> own;
};

std::optional<Target> resolve_target(const State& s) {
  if (!s.settings.enabled) return std::nullopt;
  if (s.mode() == Mode::own) {
    if (!s.token || !s.settings.chat_id) return std::nullopt;
    return Target{OwnTarget{s.token->clone(), *s.settings.chat_id}};
  }
  if (s.settings.official_linked && !s.official_blocked) return Target{};
  return std::nullopt;
}

bool category_on(const Categories& c, NoticeCategory n) {
  return !tasks::keep_enabled({Notice{{n}, {}, 0, false}}, c).empty();
}

void save_or_record(lib::App& app, const std::optional<Settings>& copy) {
  if (!copy) return;
  if (auto saved = save_settings(app, *copy); !saved) set_last_error(app, saved.error(), false);
}

NoticeCategory category_named(std::string_view name) {
  if (name == "killSwitch") return NoticeCategory::kill_switch;
  if (name == "stopLoss") return NoticeCategory::stop_loss;
  if (name == "dealClosed") return NoticeCategory::deal_closed;
  return NoticeCategory::bot_error;
}

}  // namespace

namespace tasks {

Result<EventScan> collect_events(lib::App& app) {
  if (!app.data_dir()) return fail("appDataDirUnavailable");
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("appDataDirUnavailable");
  EventScan scan;

  auto trades = store::trades::list(*store, kScanTrades);
  if (!trades) return std::unexpected(trades.error());
  scan.closed_trades = std::move(*trades);

  // Strategies trading live, or whose stored live state cannot be read, are left out of the paper events.
  const auto live_ids = bot::strategy_live::stored_live_ids(app).value_or(store::strategy::BotIdSet{});
  auto cycles = store::strategy::recent_closed_cycles(*store, live_ids);
  if (!cycles) return std::unexpected(cycles.error());
  scan.closed_cycles = std::move(*cycles);

  const auto strategies = app.state<bot::strategy::StrategyManager>();
  if (strategies)
    for (const auto& b : strategies->list_bots()) {
      if (b.run_state != bot::strategy::RunState::Dead || b.archived_at) continue;
      scan.dead_bots.push_back(
          {b.id, b.config.name, std::string(bot::strategy::kind_name(b.config.params.kind())),
           b.dead_reason ? std::optional<std::string>(bot::strategy::exit_reason_name(*b.dead_reason)) : std::nullopt,
           live_ids.contains(b.id)});
    }

  const std::uint64_t now = app.clock().wall_ms();
  scan.now_ms = static_cast<std::int64_t>(now);

  const auto bots = app.state<bot::BotManager>();
  scan.live = bots && bots->has_live_exposure();
  if (!scan.live)
    if (const auto live = app.state<portfolio::LiveStrategies>())
      for (const auto& s : live->states()) scan.live = scan.live || s.enabled;

  if (bots) {
    scan.recent_skips = bots->recent_skips();
    scan.daily_stop_tripped = bots->tripped_day() != 0 && bots->tripped_day() == now - now % kDayMs;
  }
  if (const auto risk = app.state<risk::RiskManager>()) scan.daily_loss_limit_pct = risk->effective_daily_loss_pct();
  if (strategies) {
    scan.portfolio_tripped = strategies->is_portfolio_tripped();
    scan.portfolio_dd_limit_pct = strategies->risk().portfolio_dd_pct;
  }
  for (const auto& alarm : app::foreign_fill::lock_state(app))
    scan.foreign_fills.push_back(ForeignFill{alarm.symbol, alarm.side, alarm.qty, alarm.price,
                                             std::to_string(alarm.trade_id), alarm.detected_ms});
  return scan;
}

Status rebaseline(lib::App& app, State& state) {
  auto scan = collect_events(app);
  if (!scan) return std::unexpected(scan.error());
  auto [cursors, seen] = texts::baseline_of(*scan);
  state.settings.cursors = cursors;
  state.seen_state = std::move(seen);
  ++state.generation;
  return {};
}

namespace {

void official_pass(lib::App& app, TelegramManager& tg) {
  const auto account = app.state<membership::MembershipManager>();
  const bool signed_in = account && account->access_token().has_value();
  std::optional<Settings> copy;
  bool empty_queue = false;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    s.official_signed_in = signed_in;
    if (!signed_in) {
      empty_queue = !s.official_paused;
      s.official_paused = true;
      s.official_queued = 0;
    } else if (s.official_paused) {
      s.official_paused = false;
      if (auto base = rebaseline(app, s); base) {
        copy = s.settings;
      } else {
        s.last_error = base.error();
        s.last_error_from_poll = false;
      }
      lk.unlock();
      save_or_record(app, copy);
      return;
    }
  }
  if (!signed_in) {
    if (empty_queue) {
      auto q = tg.queue_lock();
      queue_empty(tg.queue());
    }
    return;
  }

  auto scan = collect_events(app);
  if (!scan) return set_last_error(app, scan.error(), false);
  std::vector<std::string> messages;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    auto built = texts::build_messages(*scan, s.settings.cursors, s.seen_state);
    const bool moved = built.cursors != s.settings.cursors;
    s.settings.cursors = built.cursors;
    s.seen_state = std::move(built.seen);
    messages = texts::add_headers(keep_enabled(std::move(built.notices), s.settings.categories));
    if (moved) copy = s.settings;
  }
  save_or_record(app, copy);
  deliver_official(app, messages);
}

void own_pass(lib::App& app, TelegramManager& tg, const OwnTarget& target) {
  auto scan = collect_events(app);
  if (!scan) return set_last_error(app, scan.error(), false);
  Built built;
  Categories categories;
  std::uint64_t generation = 0;
  {
    auto lk = tg.lock();
    const State& s = tg.state();
    built = texts::build_messages(*scan, s.settings.cursors, s.seen_state);
    categories = s.settings.categories;
    generation = s.generation;
  }
  const auto messages = texts::add_headers(keep_enabled(std::move(built.notices), categories));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!send_message_paced(app, target.token, target.chat_id, messages[i])) {
      if (i == 0) return;  // nothing committed: the same notices come again next pass
      break;
    }
  }
  std::optional<Settings> copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    if (s.generation != generation || !resolve_target(s)) return;
    const bool moved = built.cursors != s.settings.cursors;
    s.settings.cursors = built.cursors;
    s.seen_state = std::move(built.seen);
    if (moved) copy = s.settings;
  }
  save_or_record(app, copy);
}

}  // namespace

void dispatch_pass(lib::App& app) {
  const auto tg = app.state<TelegramManager>();
  if (!tg) return;
  std::optional<Target> target;
  {
    auto lk = tg->lock();
    target = resolve_target(tg->state());
  }
  if (!target) return;
  if (target->own)
    own_pass(app, *tg, *target->own);
  else
    official_pass(app, *tg);
}

void start(lib::App& app) {
  restore_state(app);
  app.runtime().spawn_loop("telegram-dispatch", [&app](std::stop_token st) {
    while (platform::Runtime::sleep_for(st, std::chrono::milliseconds(kDispatchEveryMs))) dispatch_pass(app);
  });
  if (const auto tg = app.state<TelegramManager>())
    app.runtime().spawn_loop("telegram-poll", [&app, tg](std::stop_token st) { poll_loop(app, *tg, st); });
  if (const auto notifier = app.state<tvlink::Notifier>())
    notifier->set_sender([](lib::App& a, const tvlink::Notice& n) {
      telegram::notify(a, category_named(n.category), n.text, n.live);
    });
}

}  // namespace tasks

void notify(lib::App& app, NoticeCategory category, std::string_view text, bool live) {
  const auto tg = app.state<TelegramManager>();
  if (!tg) return;
  std::optional<Target> target;
  {
    auto lk = tg->lock();
    target = resolve_target(tg->state());
    if (target && !category_on(tg->state().settings.categories, category)) return;
  }
  if (!target) return;
  const std::string message = fmt::format("{} \u00b7 {}\n{}", kProductName, live ? "LIVE" : "Paper", text);
  if (target->own)
    (void)tasks::send_message_paced(app, target->own->token, target->own->chat_id, message);
  else
    tasks::deliver_official(app, {message});
}

}  // namespace velmora::telegram
