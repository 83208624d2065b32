#include "bot/pinebot/manager.hpp"

#include <chrono>
#include <utility>

#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"

namespace velmora::bot::pinebot {
namespace {

platform::HttpClientOptions candle_client_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::seconds(10);
  return o;
}

std::shared_ptr<store::StoreManager> store_of(const lib::App& app) {
  if (!app.data_dir()) return nullptr;
  return app.state<store::StoreManager>();
}

std::optional<std::string> load_halt(const lib::App& app) {
  const auto store = store_of(app);
  if (!store) return std::nullopt;
  auto v = store::meta::get(*store, kHaltedKey);
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

Status save_halt(const lib::App& app, const std::optional<std::string>& record) {
  const auto store = store_of(app);
  return store ? store::meta::set(*store, kHaltedKey, record.value_or("")) : Status{};
}

// Writes the cached record; a failure leaves it marked for the next pass.
void store_cached(PineManager& manager, const lib::App& app) {
  const auto record = manager.with_state([](PineManager::State& s) { return s.halt.value_or(std::nullopt); });
  const Status written = save_halt(app, record);
  manager.with_state([&](PineManager::State& s) {
    // A record changed meanwhile is written by its own writer; marked anyway, the next pass writes it once more.
    s.halt_unsaved = !written || s.halt.value_or(std::nullopt) != record;
  });
  if (const auto bots = app.state<BotManager>()) bots->report_store_write(kHaltedKey, written);
}

}  // namespace

PineManager::PineManager() : http_(candle_client_options()) {}

PineSymbolRun& PineManager::entry(State& s, std::string_view symbol) {
  auto it = s.runs.find(symbol);
  if (it == s.runs.end()) it = s.runs.emplace(std::string(symbol), PineSymbolRun{.symbol = std::string(symbol)}).first;
  return it->second;
}

PineSymbolRun PineManager::symbol_state(std::string_view symbol) {
  std::lock_guard lk(mu_);
  return entry(state_, symbol);
}

void PineManager::record_run(std::string_view symbol, std::uint64_t at_ms, std::uint64_t bar_time,
                             std::uint64_t bars_used, std::uint64_t run_ms, std::vector<FiredTrigger> fired) {
  std::lock_guard lk(mu_);
  auto& r = entry(state_, symbol);
  r.last_run_at = at_ms;
  r.last_bar_time = bar_time;
  r.bars_used = bars_used;
  r.run_ms = run_ms;
  r.last_fired = std::move(fired);
  r.last_error.reset();
  r.last_note.reset();
}

void PineManager::record_failure(std::string_view symbol, PineDiagnostic diagnostic) {
  std::lock_guard lk(mu_);
  auto& r = entry(state_, symbol);
  r.last_run_at = diagnostic.at_ms;
  r.last_bar_time = diagnostic.bar_time;
  r.last_fired.clear();
  r.last_note.reset();
  r.last_error = std::move(diagnostic);
}

void PineManager::set_note(std::string_view symbol, std::string note) {
  std::lock_guard lk(mu_);
  entry(state_, symbol).last_note = std::move(note);
}

bool PineManager::is_handled(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close) const {
  std::lock_guard lk(mu_);
  const auto it = state_.handled.find(symbol);
  return it != state_.handled.end() && it->second.first == script_hash && it->second.second == bar_close;
}

void PineManager::mark_handled(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close) {
  std::lock_guard lk(mu_);
  state_.handled.insert_or_assign(std::string(symbol), std::pair(std::string(script_hash), bar_close));
}

std::string PineManager::trigger_title(std::string_view script_hash, std::string_view trigger_id) const {
  std::lock_guard lk(mu_);
  if (!state_.titles || state_.titles->first != script_hash) return {};
  const auto& map = state_.titles->second;
  const auto it = map.find(std::string(trigger_id));
  return it == map.end() ? std::string() : it->second;
}

std::uint32_t PineManager::failed_in_a_row() const {
  std::lock_guard lk(mu_);
  return state_.failed_in_a_row;
}

std::optional<std::string> read_halted(PineManager& manager, const lib::App& app) {
  if (auto cached = manager.with_state([](PineManager::State& s) { return s.halt; })) return *cached;
  // Read without the mutex; a failed first read stays "not halted" until the next write.
  auto record = load_halt(app);
  manager.with_state([&](PineManager::State& s) { s.halt = record; });
  return record;
}

void write_halted(PineManager& manager, const lib::App& app, std::optional<std::string> record) {
  manager.with_state([&](PineManager::State& s) {
    s.halt = record;
    if (!record) s.failed_in_a_row = 0;
  });
  store_cached(manager, app);
}

void flush_halted(PineManager& manager, const lib::App& app) {
  if (manager.with_state([](PineManager::State& s) { return s.halt_unsaved; })) store_cached(manager, app);
}

void clear_halt(const lib::App& app) {
  if (const auto manager = app.state<PineManager>()) {
    if (read_halted(*manager, app)) write_halted(*manager, app, std::nullopt);
    return;
  }
  // A process without the Pine bot's manager (tools, tests) still clears the stored record.
  // No cache holds the record here, so nothing is written again later.
  if (load_halt(app)) (void)save_halt(app, std::nullopt);
}

}  // namespace velmora::bot::pinebot
