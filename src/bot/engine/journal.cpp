#include "bot/engine/journal.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "bot/engine/alert_entry.hpp"
#include "bot/engine/late_fill.hpp"
#include "bot/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::journal {
namespace {

// One writer of the meta value at a time; the store's own lock is taken inside and nothing else is.
std::mutex& journal_mutex() {
  static std::mutex mu;
  return mu;
}

struct UnderWay {
  std::mutex mu;
  std::set<std::string, std::less<>> keys;  // "<kind> <position id>"
};
UnderWay& under_way() {
  static UnderWay u;
  return u;
}

std::string key_of(std::string_view id, BotKind kind) { return std::string(kind_name(kind)) + " " + std::string(id); }

bool same(const JournalEntry& e, std::string_view id, BotKind kind) {
  return e.position.signal_id == id && e.position.bot_kind == kind;
}

bool finite(double v) { return std::isfinite(v); }

// What the recovery sizes and prices its orders from.
bool usable(const JournalEntry& e) {
  const OpenPosition& p = e.position;
  return finite(p.entry) && p.entry >= 0 && finite(p.qty) && p.qty >= 0 && finite(p.tp) && finite(p.sl) &&
         !p.signal_id.empty() && !p.exchange_id.empty() && !p.symbol.empty();
}

// The stored list, or "storeReadFailed" when the store does not answer and "restoreLiveBlocked" when the value
// cannot be read or holds an entry the recovery could not act on: such a value is never written over.
Result<std::vector<JournalEntry>> read_stored(store::StoreManager& store, std::string* raw = nullptr) {
  const auto stored = store::meta::get(store, kMetaKey);
  if (!stored) return fail("storeReadFailed");
  if (!*stored || (*stored)->empty()) return std::vector<JournalEntry>{};
  auto list = json::read_text<std::vector<JournalEntry>>(**stored);
  if (!list || !std::ranges::all_of(*list, usable)) {
    if (raw) *raw = std::move(**stored);
    return fail("restoreLiveBlocked");
  }
  return std::move(*list);
}

std::vector<JournalEntry> read(store::StoreManager& store) {
  return read_stored(store).value_or(std::vector<JournalEntry>{});
}

Status write(store::StoreManager& store, const std::vector<JournalEntry>& list) {
  auto done = store::meta::set(store, kMetaKey, json::write_text(list));
  if (!done) return fail("storeWriteFailed");
  return {};
}

bool is_under_way(std::string_view id, BotKind kind) {
  auto& u = under_way();
  std::lock_guard lk(u.mu);
  return u.keys.contains(key_of(id, kind));
}

}  // namespace

Status file(lib::App& app, const JournalEntry& entry) {
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("storeWriteFailed");
  {
    std::lock_guard lk(journal_mutex());
    auto stored = read_stored(*store);
    if (!stored) return fail("storeWriteFailed");
    std::vector<JournalEntry> list = std::move(*stored);
    const OpenPosition& p = entry.position;
    std::erase_if(list, [&](const JournalEntry& e) { return same(e, p.signal_id, p.bot_kind); });
    list.push_back(entry);
    if (auto written = write(*store, list); !written) return written;
  }
  auto& u = under_way();
  std::lock_guard lk(u.mu);
  u.keys.insert(key_of(entry.position.signal_id, entry.position.bot_kind));
  return {};
}

void hand_over(std::string_view position_id, BotKind kind) {
  auto& u = under_way();
  std::lock_guard lk(u.mu);
  u.keys.erase(key_of(position_id, kind));
}

void remove(lib::App& app, std::string_view position_id, BotKind kind) {
  if (const auto store = app.state<store::StoreManager>()) {
    std::lock_guard lk(journal_mutex());
    auto list = read_stored(*store);
    if (list && std::erase_if(*list, [&](const JournalEntry& e) { return same(e, position_id, kind); }) > 0)
      (void)write(*store, *list);
  }
  hand_over(position_id, kind);
}

std::vector<JournalEntry> entries(lib::App& app) {
  const auto store = app.state<store::StoreManager>();
  if (!store) return {};
  std::lock_guard lk(journal_mutex());
  return read(*store);
}

void set_aside_unreadable(lib::App& app) {
  const auto store = app.data_dir() ? app.state<store::StoreManager>() : nullptr;
  if (!store) return;
  std::lock_guard lk(journal_mutex());
  std::string raw;
  if (auto stored = read_stored(*store, &raw); stored || stored.error() != "restoreLiveBlocked") return;
  // Kept beside before the list starts afresh; if either write fails the value stays and no entry is filed.
  const auto aside = store::meta::set_aside(*store, kMetaKey, raw, app.clock().wall_ms());
  if (!aside || !write(*store, {})) return;
  if (const auto bots = app.state<BotManager>()) bots->push_recent(kNoSymbol, "restoreLiveBlocked", *aside);
}

bool holds_symbol(lib::App& app, std::string_view exchange_id, std::string_view symbol) {
  for (const JournalEntry& e : entries(app))
    if (e.position.exchange_id == exchange_id && e.position.symbol == symbol) return true;
  return false;
}

void recover(lib::App& app, const live::Pacing& pacing) {
  const auto bots = app.state<BotManager>();
  const auto vault = app.state<vault::VaultManager>();
  if (!bots) return;
  for (const JournalEntry& e : entries(app)) {
    const OpenPosition& p = e.position;
    if (is_under_way(p.signal_id, p.bot_kind)) continue;
    // One owner per entry: a queued alert or pending action settles its own, and takes it out of here.
    if (user_entry::pending_with_caller(app, p.signal_id, p.bot_kind)) continue;
    if (bots->has_position(p.signal_id, p.bot_kind)) {
      remove(app, p.signal_id, p.bot_kind);
      continue;
    }
    if (!vault || !vault->peek_credential(p.exchange_id)) {
      bots->record_skip_once(p.bot_kind, p.signal_id, p.symbol, "liveVaultLocked", {});
      continue;
    }
    const std::uint64_t now = app.clock().wall_ms();
    const std::uint64_t since = now > e.sent_at ? now - e.sent_at : 0;
    const auto outcome = user_entry::adopt_late_fill(app, p, e.take_profit, e.stop, since, p.bot_kind,
                                                     user_entry::AdoptionRules{.journaled = true}, pacing);
    if (!std::holds_alternative<user_entry::LateFillUnconfirmed>(outcome)) remove(app, p.signal_id, p.bot_kind);
  }
}

}  // namespace velmora::bot::engine::journal
