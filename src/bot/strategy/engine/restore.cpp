#include "bot/strategy/engine/restore.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "bot/manager.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/engine/persist.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/load.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy {
namespace {

constexpr const char* kRiskKey = "strategy_risk";
constexpr const char* kNoSymbol = "—";

std::optional<std::string> meta_text(store::StoreManager& store, std::string_view key) {
  auto v = store::meta::get(store, key);
  if (!v || !*v) return std::nullopt;
  return **v;
}

double read_peak(const std::optional<std::string>& text) {
  if (!text) return 0.0;
  double v = 0.0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, v);
  return ec == std::errc{} && ptr == end ? v : 0.0;
}

void restore_portfolio(StrategyManager& manager, store::StoreManager& store) {
  StrategyRisk risk;
  if (auto text = meta_text(store, kRiskKey))
    if (auto read = json::read_text<StrategyRisk>(*text)) risk = *read;
  std::uint64_t tripped = 0;
  if (auto text = meta_text(store, engine::kPortfolioTrippedDayKey)) tripped = text::parse_unsigned(*text).value_or(0);
  manager.restore_risk(risk, tripped, read_peak(meta_text(store, engine::kPortfolioPeakKey)));
}

bool resume_refused(lib::App& app, StrategyManager& manager, const StrategyBot& bot, std::string& code) {
  Status checks = risk::ensure_config_readable(app);
  if (checks) checks = commands::revalidate(app, bot.config);
  if (checks) checks = commands::start_checks(app, manager, bot);
  if (checks) return false;
  code = checks.error();
  return true;
}

void restore_pending_closes(const lib::App& app, StrategyManager& manager, store::StoreManager& store) {
  const auto text = meta_text(store, engine::kPendingCloseKey);
  if (!text) return;
  std::map<std::string, ExitReason> queued;
  if (auto read = json::read_text<std::map<std::string, ExitReason>>(*text)) queued = std::move(*read);
  for (const auto& [id, reason] : queued)
    if (manager.has_open_cycle(id)) manager.queue_pending_close(id, reason);
  engine::persist_pending_closes(app);
}

void restore_bots(lib::App& app, StrategyManager& manager, store::StoreManager& store) {
  const std::uint64_t now = app.clock().wall_ms();
  auto loaded = store::strategy::load_active(store);
  if (!loaded) {
    manager.push_note("", kNoSymbol, "storeReadFailed", loaded.error(), now);
    return;
  }
  struct Former {
    std::string id;
    std::int64_t created_at = 0;
    RunState state = RunState::Stopped;
  };
  std::vector<Former> former;
  for (const auto& b : loaded->bots)
    if (is_active(b.run_state)) former.push_back(Former{b.id, b.created_at, b.run_state});

  const auto live_ids = strategy_live::stored_live_ids(app);

  std::vector<std::pair<MarkKey, StrategyMark>> marks;
  for (const auto& c : loaded->cursors)
    marks.emplace_back(MarkKey{c.market, c.symbol},
                       StrategyMark{.close_ms = c.last_close_ms, .close = c.last_close, .fetched_ms = 0});
  manager.restore(std::move(loaded->bots), std::move(loaded->cycles), std::move(loaded->orders), std::move(marks));

  auto bots = app.state<BotManager>();
  const auto symbol_of = [&](std::string_view id) {
    auto snap = manager.bot_snapshot(id);
    return snap ? snap->config.symbol : std::string();
  };
  for (const auto& id : loaded->unreadable.bots)
    if (bots) bots->push_recent(kNoSymbol, "restoreRowUnreadable", id + " config");
  std::set<std::string, std::less<>> broken;
  for (const auto& [id, seq] : loaded->unreadable.cycles) {
    const std::string symbol = symbol_of(id);
    manager.push_note(id, symbol, "cycleRestoreFailed", std::to_string(seq), now);
    if (bots)
      bots->push_recent(symbol.empty() ? kNoSymbol : symbol, "restoreRowUnreadable",
                        id + " cycle " + std::to_string(seq));
    broken.insert(id);
  }
  if (!live_ids)
    for (const auto& f : former) manager.push_note(f.id, symbol_of(f.id), "liveStateUnreadable", std::nullopt, now);

  std::vector<Former> candidates;
  if (live_ids)
    for (const auto& f : former)
      if (!live_ids->contains(f.id) && !broken.contains(f.id)) candidates.push_back(f);
  std::stable_sort(candidates.begin(), candidates.end(), [](const Former& a, const Former& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  for (const auto& c : candidates) {
    const auto snap = manager.bot_snapshot(c.id);
    if (!snap) continue;
    std::string code;
    if (resume_refused(app, manager, *snap, code))
      manager.push_note(c.id, snap->config.symbol, "resumeRefused", std::move(code), now);
    else
      manager.resume_run_state(c.id, c.state);
  }
  // The store shows the run state each formerly running bot has now, resumed or stopped.
  for (const auto& f : former)
    if (auto snap = manager.bot_snapshot(f.id)) engine::persist_bot(app, *snap);

  restore_pending_closes(app, manager, store);
}

}  // namespace

void restore_at_start(lib::App& app) {
  if (!app.data_dir()) return;
  auto manager = app.state<StrategyManager>();
  auto store = store::strategy_store(app);
  if (!manager || !store) return;
  restore_portfolio(*manager, **store);
  restore_bots(app, *manager, **store);

  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t today = now - now % engine::kDayMs;
  if (auto text = meta_text(**store, engine::civil_date(today)))
    if (auto day = engine::read_day_equity(*text)) manager->roll_day(today, std::move(*day));

  if (manager->has_active_work())
    if (auto bots = app.state<BotManager>()) bots->ensure_engine(app);
}

}  // namespace velmora::bot::strategy
