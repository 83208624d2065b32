#include "bot/pinebot/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "bot/engine/journal.hpp"
#include "bot/engine/market.hpp"
#include "bot/engine/precheck_rules.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/manager.hpp"
#include "bot/strategy/symbol_minimum.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/pine.hpp"
#include "telegram/tasks.hpp"
#include "util/text.hpp"

namespace velmora::bot::pinebot::act {
namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

Result<std::filesystem::path> resolve_dir(const TradeOps& ops, const lib::App& app) {
  return ops.data_dir ? ops.data_dir(app) : app.data_dir();
}

Direction other(Direction d) { return d == Direction::Long ? Direction::Short : Direction::Long; }

struct Working {
  PineResult result;
  bool counted = false;
  std::optional<std::string> pending;
};

std::uint8_t pine_leverage(lib::App& app, const BotConfig& config) {
  if (config.kind == BotKind::Spot) return 1;
  std::uint8_t most = 1;
  if (const auto risk = app.state<risk::RiskManager>()) most = std::max<std::uint8_t>(risk->limits().max_leverage, 1);
  return std::clamp<std::uint8_t>(config.leverage, 1, most);
}

// Steps 8 to 16 of an open: the outcome text, with `w` filled as far as the open went.
std::string open_position(lib::App& app, const phase::BarAction& a, const TradeOps& ops, Direction side,
                          bool flipped, Working& w) {
  const BotConfig& config = a.config;
  const PineSettings& s = a.settings;
  const bool live = config.mode == TradeMode::Live;
  if (live && !s.stop_pct) return "pineLiveStopRequired";
  const double size = s.max_size_usdt;
  const std::uint8_t leverage = pine_leverage(app, config);

  const auto bots = app.state<BotManager>();
  const std::vector<engine::OpenPosition> book = bots ? bots->positions() : std::vector<engine::OpenPosition>{};
  PineUsage usage;
  for (const auto* p : pine_positions(book)) {
    ++usage.positions;
    usage.margin_in_use += p->capital;
  }
  const auto dir = resolve_dir(ops, app);
  const auto store = app.state<store::StoreManager>();
  if (!dir || !store) return "appDataDirUnavailable";
  const std::uint64_t now = app.clock().wall_ms();
  const auto today = store::pine::count_since(*store, now - now % kDayMs);
  if (!today) return today.error();
  usage.opens_today = *today;
  if (auto refused = check_capacity(config, s, size, leverage, usage)) return *refused;

  if (live) {
    // A TradingView position on the symbol does not block the Pine bot.
    std::vector<engine::OpenPosition> others;
    std::ranges::copy_if(book, std::back_inserter(others),
                         [](const auto& p) { return p.bot_kind != BotKind::TradingView; });
    if (const auto holder = bot::commands::holder_kind(others, a.symbol, BotKind::Pine))
      return fmt::format("pineSymbolHeldBy|{}", kind_name(*holder));
    if (ops.live_use(app, a.symbol)) return "pineSymbolHeldBy|strategy";
  }

  const std::optional<double> price = ops.price(app, config.exchange_id, a.symbol);
  if (!price || !std::isfinite(*price) || *price <= 0.0) return "priceUnavailable";
  if (auto moved = check_price_moved(a.last_bar.c, *price, s.price_guard_pct)) return *moved;

  if (config.exchange_id == "binance") {
    const auto rules = ops.rules(app, a.symbol);
    const std::optional<double> minimum = rules ? symbol_minimum_usdt(*rules, *price) : std::nullopt;
    if (auto below = engine::precheck_rules::check_symbol_minimum(a.symbol, size, s.max_size_usdt, minimum, true);
        !below)
      return below.error();
  }

  const auto levels = stop_and_target(s, a.run.numeric_inputs);
  if (!levels) return levels.error();
  const auto [stop, target] = *levels;
  w.result.stop_pct = stop;
  w.result.target_pct = target;
  const double p = *price;
  const bool is_long = side == Direction::Long;
  const TradeRequest request{
      .kind = BotKind::Pine,
      .symbol = a.symbol,
      .direction = side,
      .notional_usdt = s.max_size_usdt,
      .take_profit = is_long ? p * (1 + target / 100) : p * (1 - target / 100),
      .stop_loss = is_long ? p * (1 - stop / 100) : p * (1 + stop / 100),
      .mode = config.mode,
      .confirmation = std::nullopt,
      .confirmed_margin_usdt = std::nullopt,
  };
  const engine::user_entry::AlertLevels pct{.tp = {LevelKind::Pct, target}, .sl = {LevelKind::Pct, stop}};
  const auto entry = ops.entry(app, request, pct, w.result.key);
  if (entry) {
    w.counted = true;
    result_from_position(w.result, entry->position, entry->requested_qty);
    return flipped ? "flipped" : "opened";
  }
  if (entry.error().entry_sent) {
    w.counted = true;
    if (const auto& planned = entry.error().planned) {
      w.result.requested_qty = planned->qty;
      w.result.position_id = planned->signal_id;
      try {
        w.pending = json::write_text(PinePending{.planned = *planned, .tp = pct.tp, .sl = pct.sl, .sent_at = now});
      } catch (...) {
        w.pending.reset();
      }
    }
    return "livePending|" + entry.error().code;
  }
  return entry.error().code;
}

std::string act_on(lib::App& app, const phase::BarAction& a, const TradeOps& ops, Working& w) {
  const std::uint64_t now = app.clock().wall_ms();
  if ((now > a.bar_close_ms ? now - a.bar_close_ms : 0) > std::uint64_t{a.settings.stale_s} * 1000) return "pineStale";

  std::optional<engine::OpenPosition> current;
  if (const auto bots = app.state<BotManager>()) {
    for (auto& p : bots->positions())
      if (p.bot_kind == BotKind::Pine && text::ascii_iequal(p.symbol, a.symbol)) {
        current = std::move(p);
        break;
      }
  }
  const Decision d = decide(a.resolved, current ? std::optional(current->direction) : std::nullopt);
  if (d.open) w.result.side = *d.open;
  if (!d.close && !d.open) return d.outcome.value_or("pineNothingToClose");

  bool flipped = false;
  if (d.close) {
    w.result.position_id = current->signal_id;
    if (const auto closed = ops.close(app, current->signal_id, "trigger"); !closed)
      return d.open ? "pineFlipCloseFailed|" + closed.error() : closed.error();
    if (!d.open) {
      w.result.note = d.outcome;
      return "closed";
    }
    flipped = current->direction == other(*d.open);
  }
  std::string outcome = open_position(app, a, ops, *d.open, flipped, w);
  if (d.close && outcome != "opened" && outcome != "flipped" && !outcome.starts_with("livePending"))
    outcome = "pineFlipOpenRefused|" + outcome;
  return outcome;
}

}  // namespace

TradeOps default_trade_ops() {
  return TradeOps{
      .close = [](lib::App& app, std::string_view id, std::string_view reason) -> Status {
        const auto closed = bot::commands::close_position(app, id, BotKind::Pine, reason);
        if (!closed) return fail(closed.error());
        return {};
      },
      .entry =
          [](lib::App& app, const TradeRequest& request, const engine::user_entry::AlertLevels& levels,
             std::string_view key) {
            return engine::user_entry::open_alert_entry(BotKind::Pine, app, request, levels, key);
          },
      .price = [](lib::App& app, std::string_view exchange_id,
                  std::string_view symbol) { return engine::current_price(exchange_id, symbol, false, app); },
      .rules = [](lib::App& app,
                  std::string_view symbol) { return strategy::commands::symbol_minimum(app, symbol); },
      .live_use = [](const lib::App& app,
                     std::string_view symbol) { return strategy_live::symbol_in_live_use(app, symbol); },
      .adopt =
          [](lib::App& app, const engine::OpenPosition& planned, const Level& tp, const Level& sl,
             std::uint64_t age) {
            return engine::user_entry::adopt_late_fill(app, planned, tp, sl, age, BotKind::Pine);
          },
      .notify = [](lib::App& app,
                   std::string_view text) { telegram::notify(app, telegram::NoticeCategory::bot_error, text, true); },
      .data_dir = {},
  };
}

Decision decide(const ResolvedTriggers& t, std::optional<Direction> current) {
  if (t.any_buy && t.any_sell) {
    if (current && t.any_close) return {.close = true, .open = std::nullopt, .outcome = "pineConflict"};
    return {.close = false, .open = std::nullopt, .outcome = "pineConflict"};
  }
  if (!t.any_buy && !t.any_sell) {
    if (!t.any_close) return {};
    if (!current) return {.close = false, .open = std::nullopt, .outcome = "pineNothingToClose"};
    return {.close = true, .open = std::nullopt, .outcome = std::nullopt};
  }
  const Direction side = t.any_buy ? Direction::Long : Direction::Short;
  if (!current) return {.close = false, .open = side, .outcome = std::nullopt};
  if (*current != side) return {.close = true, .open = side, .outcome = std::nullopt};
  if (t.any_close) return {.close = true, .open = side, .outcome = std::nullopt};
  return {.close = false, .open = std::nullopt, .outcome = "pineAlreadyOpen"};
}

void apply_action(lib::App& app, PineManager& manager, const phase::BarAction& a, const TradeOps& ops) {
  const PineSettings& s = a.settings;
  const bool live = a.config.mode == TradeMode::Live;
  Working w;
  PineResult& r = w.result;
  r.key = action_key(s.script_hash, a.symbol, a.bar_close_ms);
  r.symbol = a.symbol;
  r.script_hash = s.script_hash;
  r.timeframe = std::string(text(s.timeframe));
  r.bar_time = a.last_bar.t;
  r.bar_close_ms = a.bar_close_ms;
  r.bar_close = a.last_bar.c;
  r.handled_at = app.clock().wall_ms();
  r.triggers = fired_with_titles(a.resolved.pairs, manager, s);
  r.outcome = "pineRunning";
  r.bot_name = s.name;
  r.mode = live ? "live" : "paper";

  // Claim the bar: a key that exists was handled before, maybe by an earlier run of the program.
  const auto dir = resolve_dir(ops, app);
  const auto store = app.state<store::StoreManager>();
  if (!dir || !store) return manager.set_note(a.symbol, "appDataDirUnavailable");
  std::string body;
  try {
    body = json::write_text(r);
  } catch (...) {
    body.clear();
  }
  const auto claimed = store::pine::record_action(*store, {.key = r.key,
                                                          .script_hash = s.script_hash,
                                                          .symbol = a.symbol,
                                                          .bar_close_ms = a.bar_close_ms,
                                                          .created_ms = app.clock().wall_ms(),
                                                          .body = body});
  if (!claimed) {
    manager.set_note(a.symbol, "storeWriteFailed");
    if (const auto bots = app.state<BotManager>()) bots->push_recent(a.symbol, "storeWriteFailed", claimed.error());
    return;
  }
  if (!*claimed) return;

  r.outcome = act_on(app, a, ops, w);
  r.handled_at = app.clock().wall_ms();
  record_result(app, r, w.counted, w.pending, ops.data_dir);
  notify_result(app, r, live, ops);
}

void notify_result(lib::App& app, const PineResult& result, bool notify, const TradeOps& ops) {
  if (!notify || !ops.notify) return;
  if (const auto text = notice_text(result)) ops.notify(app, *text);
}

}  // namespace velmora::bot::pinebot::act

namespace velmora::bot::pinebot::pending {

void note_unusable(lib::App& app) {
  const auto store = app.data_dir() ? app.state<store::StoreManager>() : nullptr;
  const auto bots = app.state<BotManager>();
  if (!store || !bots) return;
  const auto rows = store::pine::pending_actions(*store);
  if (!rows) return;
  for (const auto& row : *rows)
    if (!usable_pending(row.pending) || !json::read_text<PineResult>(row.body))
      bots->push_recent(kNoSymbol, "storedStateSetAside", "pine action " + row.key);
}

void sweep(lib::App& app, PineManager& manager, const act::TradeOps& ops) {
  const std::uint64_t started = app.clock().wall_ms();
  const bool due = manager.with_state([&](PineManager::State& s) {
    if ((started > s.last_pending_sweep ? started - s.last_pending_sweep : 0) < kSweepIntervalMs) return false;
    s.last_pending_sweep = started;
    return true;
  });
  if (!due) return;
  const auto dir = ops.data_dir ? ops.data_dir(app) : app.data_dir();
  const auto store = app.state<store::StoreManager>();
  if (!dir || !store) return;
  const auto rows = store::pine::pending_actions(*store);
  if (!rows) return;
  for (const auto& row : *rows) {
    const auto planned = usable_pending(row.pending);
    auto result = json::read_text<PineResult>(row.body);
    if (!planned || !result) continue;
    const std::uint64_t now = app.clock().wall_ms();
    const std::uint64_t age = now > planned->sent_at ? now - planned->sent_at : 0;
    const auto fate = ops.adopt(app, planned->planned, planned->tp, planned->sl, age);
    PineResult& r = *result;
    if (const auto* filled = std::get_if<engine::user_entry::LateFillFilled>(&fate)) {
      const engine::OpenPosition& p = planned->planned;
      r.position_id = p.signal_id;
      r.requested_qty = p.qty;
      r.filled_qty = filled->qty;
      r.fill_price = filled->avg_price;
      r.slippage_pct = std::isnormal(r.bar_close) ? act::slippage_pct(filled->avg_price, r.bar_close, p.direction)
                                                  : std::nullopt;
      r.outcome = "opened";
    } else if (std::holds_alternative<engine::user_entry::LateFillFailed>(fate)) {
      r.outcome = "liveOrderFailed";
    } else if (age >= kGiveUpAgeMs && !std::get<engine::user_entry::LateFillUnconfirmed>(fate).filled) {
      r.outcome = "liveOrderUnconfirmed";
    } else {
      continue;
    }
    // Settled for good, here and nowhere else: the entry journal lets it go with the pending action.
    engine::journal::remove(app, planned->planned.signal_id, BotKind::Pine);
    r.handled_at = app.clock().wall_ms();
    act::record_result(app, r, true, std::nullopt, ops.data_dir);
    act::notify_result(app, r, true, ops);
  }
}

}  // namespace velmora::bot::pinebot::pending
