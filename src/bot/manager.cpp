#include "bot/manager.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace velmora::bot {

namespace {

constexpr std::array<std::string_view, 25> kFinalSkips{
    "tooOld", "expired", "invalidated", "spotLongOnly", "comboFiltered", "notPumpSignal", "symbolFiltered",
    "engineFiltered", "vetoedByRegime", "belowConfidence", "liveOrderFailed", "tpCustomInvalid", "tpNotBeyondFill",
    "spotOnlyExchange", "fillCrossedLevel", "directionFiltered", "sizingInvalidStop", "incoherentGeometry",
    "liveQtyBelowMinimum", "liveOrderUnconfirmed", "liveLeverageRejected", "liveSymbolNotTrading",
    "liveMarginTypeRejected", "liveProtectiveStopFailed", "liveStopBeyondLiquidation"};

// Final reasons that a new configuration may answer differently.
constexpr std::array<std::string_view, 11> kConfigDependent{
    "tooOld", "comboFiltered", "symbolFiltered", "engineFiltered", "belowConfidence", "tpCustomInvalid",
    "tpNotBeyondFill", "spotOnlyExchange", "directionFiltered", "sizingInvalidStop", "liveStopBeyondLiquidation"};

bool listed(std::string_view reason, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), reason) != list.end();
}

std::string skip_key(std::string_view id, std::string_view reason) {
  std::string k(id);
  k.push_back('\0');
  k.append(reason);
  return k;
}

constexpr const char* kInsertSkip =
    "INSERT OR IGNORE INTO signal_skips (at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kTrimSkips = "DELETE FROM signal_skips WHERE id <= (SELECT MAX(id) FROM signal_skips) - ?1";

// Whether the row was added; the trim runs only then, so an ignored repeat costs no delete.
Result<bool> insert_skip(store::Connection& c, std::uint64_t at_ms, BotKind kind, const SkipSubject& s,
                         std::string_view reason, std::string_view detail) {
  auto ins = c.prepare(kInsertSkip);
  if (!ins) return fail(store::code::kWriteFailed);
  if (!ins->bind_all(at_ms, kind_name(kind), s.signal_id, s.symbol, s.direction, s.market, s.combo, reason, detail) ||
      ins->step() != store::Statement::Step::done)
    return fail(store::code::kWriteFailed);
  if (sqlite3_changes(c.handle()) == 0) return false;
  auto trim = c.prepare(kTrimSkips);
  if (!trim || !trim->bind_all(kSkipRowsKept) || trim->step() != store::Statement::Step::done)
    return fail(store::code::kWriteFailed);
  return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

}  // namespace

bool is_final_skip(std::string_view reason) { return listed(reason, kFinalSkips); }

// ---- SignalMemory ------------------------------------------------------------------------------

bool SignalMemory::mark_handled(BotKind kind, std::string_view signal_id, std::optional<std::string_view> reason) {
  PerKind& k = kinds_[static_cast<std::size_t>(kind)];
  if (k.handled_ids.contains(std::string(signal_id))) return false;
  if (k.handled.size() >= kHandledMax) {
    k.handled_ids.erase(k.handled.front().id);
    k.handled.pop_front();
    ++removals_;
  }
  k.handled.push_back({std::string(signal_id), reason ? std::optional<std::string>(*reason) : std::nullopt});
  k.handled_ids.emplace(signal_id);
  return true;
}

bool SignalMemory::was_handled(BotKind kind, std::string_view signal_id) const {
  return kinds_[static_cast<std::size_t>(kind)].handled_ids.contains(std::string(signal_id));
}

bool SignalMemory::remember_skip(BotKind kind, std::string_view signal_id, std::string_view reason) {
  PerKind& k = kinds_[static_cast<std::size_t>(kind)];
  std::string key = skip_key(signal_id, reason);
  if (k.skipped_keys.contains(key)) return false;
  if (k.skipped.size() >= kSkippedMax) {
    k.skipped_keys.erase(skip_key(k.skipped.front().first, k.skipped.front().second));
    k.skipped.pop_front();
    ++removals_;
  }
  k.skipped.emplace_back(std::string(signal_id), std::string(reason));
  k.skipped_keys.insert(std::move(key));
  return true;
}

void SignalMemory::forget_config_outcomes(BotKind kind) {
  PerKind& k = kinds_[static_cast<std::size_t>(kind)];
  ++removals_;
  std::unordered_set<std::string> forgotten;
  std::erase_if(k.handled, [&](const Handled& h) {
    if (!h.reason || !listed(*h.reason, kConfigDependent)) return false;
    forgotten.insert(h.id);
    k.handled_ids.erase(h.id);
    return true;
  });
  std::erase_if(k.skipped, [&](const auto& pair) {
    if (!forgotten.contains(pair.first)) return false;
    k.skipped_keys.erase(skip_key(pair.first, pair.second));
    return true;
  });
}

std::size_t SignalMemory::handled_count(BotKind kind) const { return kinds_[static_cast<std::size_t>(kind)].handled.size(); }
std::size_t SignalMemory::skipped_count(BotKind kind) const { return kinds_[static_cast<std::size_t>(kind)].skipped.size(); }

// ---- BotManager --------------------------------------------------------------------------------

BotManager::BotManager(const platform::Clock* clock) : clock_(clock ? clock : &platform::SystemClock::instance()) {}

std::vector<engine::OpenPosition> BotManager::positions() const {
  std::lock_guard lk(book_mu_);
  return book_;
}

std::size_t BotManager::position_count() const {
  std::lock_guard lk(book_mu_);
  return book_.size();
}

std::size_t BotManager::position_count_of(BotKind kind) const {
  std::lock_guard lk(book_mu_);
  return static_cast<std::size_t>(std::count_if(book_.begin(), book_.end(), [&](const auto& p) { return p.bot_kind == kind; }));
}

void BotManager::push_position(engine::OpenPosition p) {
  std::lock_guard lk(book_mu_);
  book_.push_back(std::move(p));
  ++book_version_;
}

std::optional<engine::Skip> BotManager::push_position_if(engine::OpenPosition p, const BookCheck& check) {
  std::lock_guard lk(book_mu_);
  if (check)
    if (auto refused = check(book_)) return refused;
  book_.push_back(std::move(p));
  ++book_version_;
  return std::nullopt;
}

bool BotManager::replace_position(const engine::OpenPosition& p) {
  std::lock_guard lk(book_mu_);
  for (auto& q : book_)
    if (q.signal_id == p.signal_id && q.bot_kind == p.bot_kind) {
      q = p;
      ++book_version_;
      return true;
    }
  return false;
}

void BotManager::remove_position(std::string_view signal_id, BotKind kind) {
  {
    std::lock_guard lk(book_mu_);
    std::erase_if(book_, [&](const auto& p) { return p.signal_id == signal_id && p.bot_kind == kind; });
    ++book_version_;
  }
  forget_opened(signal_id, kind);
}

bool BotManager::has_position(std::string_view signal_id, BotKind kind) const {
  std::lock_guard lk(book_mu_);
  return std::any_of(book_.begin(), book_.end(),
                     [&](const auto& p) { return p.signal_id == signal_id && p.bot_kind == kind; });
}

bool BotManager::has_symbol_position(BotKind kind, std::string_view symbol,
                                     std::optional<std::string_view> timeframe) const {
  std::lock_guard lk(book_mu_);
  return std::any_of(book_.begin(), book_.end(), [&](const auto& p) {
    if (p.bot_kind != kind || p.symbol != symbol) return false;
    return timeframe ? p.timeframe && *p.timeframe == *timeframe : !p.timeframe;
  });
}

bool BotManager::holds_symbol(BotKind kind, std::string_view symbol) const {
  std::lock_guard lk(book_mu_);
  return std::any_of(book_.begin(), book_.end(),
                     [&](const auto& p) { return p.bot_kind == kind && ascii_iequal(p.symbol, symbol); });
}

bool BotManager::add_position_unless_held(engine::OpenPosition p) {
  std::lock_guard lk(book_mu_);
  for (const auto& q : book_)
    if (q.bot_kind == p.bot_kind && (q.signal_id == p.signal_id || ascii_iequal(q.symbol, p.symbol))) return false;
  book_.push_back(std::move(p));
  ++book_version_;
  return true;
}

bool BotManager::claim_open_position(std::string_view signal_id, BotKind kind) {
  if (!claim_close(signal_id, kind)) return false;
  if (has_position(signal_id, kind)) return true;
  release_close(signal_id, kind);
  return false;
}

bool BotManager::claim_open_position_within(std::string_view signal_id, BotKind kind, std::chrono::milliseconds wait,
                                            std::stop_token stop) {
  {
    std::unique_lock lk(claims_mu_);
    Key k = key(signal_id, kind);
    ++claim_waiters_;
    const bool free = claims_released_.wait_for(lk, stop, wait, [&] { return !close_claims_.contains(k); });
    --claim_waiters_;
    if (!free) return false;
    close_claims_.insert(std::move(k));
  }
  if (has_position(signal_id, kind)) return true;
  release_close(signal_id, kind);
  return false;
}

std::size_t BotManager::claim_waiters() const {
  std::lock_guard lk(claims_mu_);
  return claim_waiters_;
}

std::optional<BotConfig> BotManager::config(BotKind kind) const {
  std::lock_guard lk(configs_mu_);
  return configs_[at(kind)];
}

void BotManager::put_config(BotConfig config) {
  std::lock_guard lk(configs_mu_);
  const auto i = at(config.kind);
  configs_[i] = std::move(config);
  ++config_version_;
}

void BotManager::save_config(const lib::App& app, BotConfig config) {
  // Held across the write so two saves of one kind land in memory in the order they were stored.
  std::lock_guard lk(configs_mu_);
  persist_config(app, config);
  const auto i = at(config.kind);
  configs_[i] = std::move(config);
  ++config_version_;
}

void BotManager::persist_config(const lib::App& app, const BotConfig& config) {
  write_meta(app, "bot_config." + std::string(kind_name(config.kind)), config.serialize());
}

std::optional<BotConfig> BotManager::running_config(BotKind kind) const {
  {
    std::lock_guard lk(running_mu_);
    if (!running_[at(kind)]) return std::nullopt;
  }
  return config(kind);
}

bool BotManager::any_running() const {
  std::lock_guard lk(running_mu_);
  return std::any_of(running_.begin(), running_.end(), [](bool r) { return r; });
}

void BotManager::note_opened(std::string_view signal_id, BotKind kind, std::uint64_t at_ms) {
  std::lock_guard lk(opened_mu_);
  opened_at_[key(signal_id, kind)] = at_ms;
}

void BotManager::forget_opened(std::string_view signal_id, BotKind kind) {
  std::lock_guard lk(opened_mu_);
  opened_at_.erase(key(signal_id, kind));
}

bool BotManager::opened_within_minute(std::string_view signal_id, BotKind kind, std::uint64_t now_ms) const {
  std::lock_guard lk(opened_mu_);
  auto it = opened_at_.find(key(signal_id, kind));
  if (it == opened_at_.end()) return false;
  const std::uint64_t age = now_ms > it->second ? now_ms - it->second : 0;
  return age <= 60'000;
}

void BotManager::set_mark(std::string_view signal_id, BotKind kind, double price, std::uint64_t at_ms) {
  if (!(std::isfinite(price) && price > 0.0)) return;
  std::lock_guard lk(marks_mu_);
  marks_[key(signal_id, kind)] = {price, at_ms};
}

std::optional<std::pair<double, std::uint64_t>> BotManager::mark(std::string_view signal_id, BotKind kind) const {
  std::lock_guard lk(marks_mu_);
  auto it = marks_.find(key(signal_id, kind));
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<double, std::uint64_t>> BotManager::cached_balance() const {
  std::lock_guard lk(balance_mu_);
  return balance_cache_;
}

void BotManager::set_cached_balance(double balance, std::uint64_t at_ms) {
  std::lock_guard lk(balance_mu_);
  balance_cache_ = {balance, at_ms};
}

std::uint32_t BotManager::pilot_left(BotKind kind) const {
  std::lock_guard lk(pilots_mu_);
  return pilots_[at(kind)].value_or(0);
}

void BotManager::set_pilot_left(BotKind kind, std::uint32_t count) {
  std::lock_guard lk(pilots_mu_);
  pilots_[at(kind)] = count;
}

void BotManager::consume_pilot(BotKind kind) {
  std::lock_guard lk(pilots_mu_);
  if (auto& p = pilots_[at(kind)]; p && *p > 0) --*p;
}

void BotManager::persist_pilot_left(const lib::App& app, BotKind kind) {
  write_meta(app, "pilot_left." + std::string(kind_name(kind)), std::to_string(pilot_left(kind)));
}

std::optional<std::uint32_t> BotManager::read_pilot_left(const lib::App& app, BotKind kind) const {
  auto store = app.state<store::StoreManager>();
  if (!store || !app.data_dir()) return std::nullopt;
  auto v = store::meta::get(*store, "pilot_left." + std::string(kind_name(kind)));
  if (!v || !*v || !text::is_valid_utf8(**v)) return std::nullopt;
  std::string_view s = text::trim_ws(**v);
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint32_t n = 0;
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<LiveTerms> BotManager::live_terms(BotKind kind) const {
  std::lock_guard lk(terms_mu_);
  return terms_[at(kind)];
}

void BotManager::set_live_terms(BotKind kind, LiveTerms terms) {
  std::lock_guard lk(terms_mu_);
  terms_[at(kind)] = std::move(terms);
}

BtcRegime BotManager::btc_regime() const {
  std::lock_guard lk(regime_mu_);
  return regime_;
}

void BotManager::set_btc_regime(BtcRegime regime) {
  std::lock_guard lk(regime_mu_);
  regime_ = regime;
}

bool BotManager::has_live_exposure() const {
  {
    std::lock_guard lk(book_mu_);
    if (std::any_of(book_.begin(), book_.end(), [](const auto& p) { return p.live; })) return true;
  }
  {
    std::lock_guard lk(configs_mu_);
    if (std::any_of(configs_.begin(), configs_.end(), [](const auto& c) { return c && c->live; })) return true;
  }
  std::lock_guard lk(unreadable_mu_);
  return !live_unreadable_.empty();
}

std::vector<std::string> BotManager::live_unreadable() const {
  std::lock_guard lk(unreadable_mu_);
  return live_unreadable_;
}

void BotManager::set_live_unreadable(std::vector<std::string> keys) {
  std::lock_guard lk(unreadable_mu_);
  live_unreadable_ = std::move(keys);
}

bool BotManager::claim_close(std::string_view signal_id, BotKind kind) {
  std::lock_guard lk(claims_mu_);
  return close_claims_.insert(key(signal_id, kind)).second;
}

void BotManager::release_close(std::string_view signal_id, BotKind kind) {
  {
    std::lock_guard lk(claims_mu_);
    close_claims_.erase(key(signal_id, kind));
  }
  claims_released_.notify_all();
}

void BotManager::mark_handled(BotKind kind, std::string_view signal_id) {
  std::lock_guard lk(memory_mu_);
  memory_.mark_handled(kind, signal_id, std::nullopt);
}

bool BotManager::was_handled(BotKind kind, std::string_view signal_id) const {
  std::lock_guard lk(memory_mu_);
  return memory_.was_handled(kind, signal_id);
}

void BotManager::record_skip(const lib::App& app, BotKind kind, const signal::Signal& signal,
                             const engine::Skip& skip) {
  record_skip(app, kind,
              SkipSubject{signal.id, signal.symbol, std::string(json::Codec<Direction>::name(signal.direction)),
                          signal.market_type.value_or(""), signal.combo.value_or("")},
              skip.reason, skip.detail);
}

void BotManager::record_skip(const lib::App& app, BotKind kind, const SkipSubject& signal, std::string_view reason,
                             const std::optional<std::string>& detail) {
  bool added;
  {
    std::lock_guard lk(memory_mu_);
    added = is_final_skip(reason) ? memory_.mark_handled(kind, signal.signal_id, reason)
                                  : memory_.remember_skip(kind, signal.signal_id, reason);
  }
  if (!added) return;
  // Without a data folder the skip is remembered and shown but not stored.
  auto store = app.state<store::StoreManager>();
  if (app.data_dir() && store) {
    auto row = store->run([&](store::Connection& c) {
      return insert_skip(c, clock_->wall_ms(), kind, signal, reason, detail.value_or(""));
    });
    if (!row) {
      push_recent(signal.symbol, store::code::kWriteFailed, row.error());
    } else if (!*row) {
      return;  // stored before this process started: shown then
    }
  }
  push_recent(signal.symbol, reason, detail);
}

void BotManager::record_skip_once(BotKind kind, std::string_view signal_id, std::string_view symbol,
                                  std::string_view reason, std::optional<std::string> detail) {
  bool added;
  {
    std::lock_guard lk(memory_mu_);
    added = memory_.remember_skip(kind, signal_id, reason);
  }
  if (added) push_recent(symbol, reason, std::move(detail));
}

void BotManager::push_recent(std::string_view symbol, std::string_view reason, std::optional<std::string> detail) {
  RecentSkip s{clock_->wall_ms(), std::string(symbol), std::string(reason), std::move(detail)};
  std::lock_guard lk(ring_mu_);
  if (recent_skips_.size() >= kRecentSkipsMax) recent_skips_.pop_front();
  recent_skips_.push_back(std::move(s));
}

void BotManager::report_store_write(std::string_view what, const Status& outcome) {
  {
    std::lock_guard lk(ring_mu_);
    const auto it = std::ranges::find(failing_writes_, what);
    if (outcome) {
      if (it != failing_writes_.end()) failing_writes_.erase(it);
      return;
    }
    if (it != failing_writes_.end()) return;
    failing_writes_.emplace_back(what);
  }
  push_recent(kNoSymbol, store::code::kWriteFailed, std::string(what) + ": " + outcome.error());
}

std::vector<RecentSkip> BotManager::recent_skips() const {
  std::lock_guard lk(ring_mu_);
  return {recent_skips_.begin(), recent_skips_.end()};
}

void BotManager::forget_config_outcomes(BotKind kind) {
  std::lock_guard lk(memory_mu_);
  memory_.forget_config_outcomes(kind);
}

std::size_t BotManager::handled_for_kind(BotKind kind) const {
  std::lock_guard lk(memory_mu_);
  return memory_.handled_count(kind) + memory_.skipped_count(kind);
}

void BotManager::write_meta(const lib::App& app, std::string_view key, std::string_view value) {
  Status s;
  auto store = app.state<store::StoreManager>();
  if (!app.data_dir()) s = fail("appDataDirUnavailable");
  else if (!store) s = fail(store::code::kDirFailed);
  else s = store::meta::set(*store, key, value);
  if (!s) push_recent(kNoSymbol, store::code::kWriteFailed, s.error());
}

namespace close_claim {
bool claim(BotManager& bots, std::string_view signal_id, BotKind kind) { return bots.claim_close(signal_id, kind); }
void release(BotManager& bots, std::string_view signal_id, BotKind kind) { bots.release_close(signal_id, kind); }
}  // namespace close_claim

namespace commands {
// Skips only the asking kind's own positions: a position of any other kind on the symbol,
// a TradingView one included, is a conflict on a shared account.
std::optional<BotKind> holder_kind(const std::vector<engine::OpenPosition>& positions, std::string_view symbol,
                                   BotKind asking) {
  for (const auto& p : positions)
    if (p.bot_kind != asking && ascii_iequal(p.symbol, symbol)) return p.bot_kind;
  return std::nullopt;
}
}  // namespace commands

}  // namespace velmora::bot
