#include "bot/pinebot/manager.hpp"

#include <utility>

namespace velmora::bot::pinebot {

PineSymbolRun& PineManager::entry(std::string_view symbol) {
  auto it = runs_.find(symbol);
  if (it == runs_.end()) it = runs_.emplace(std::string(symbol), PineSymbolRun{.symbol = std::string(symbol)}).first;
  return it->second;
}

PineSymbolRun PineManager::symbol_state(std::string_view symbol) {
  std::lock_guard lk(mu_);
  return entry(symbol);
}

void PineManager::record_run(std::string_view symbol, std::uint64_t at_ms, std::uint64_t bar_time,
                             std::uint64_t bars_used, std::uint64_t run_ms, std::vector<FiredTrigger> fired) {
  std::lock_guard lk(mu_);
  auto& r = entry(symbol);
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
  auto& r = entry(symbol);
  r.last_run_at = diagnostic.at_ms;
  r.last_bar_time = diagnostic.bar_time;
  r.last_fired.clear();
  r.last_note.reset();
  r.last_error = std::move(diagnostic);
}

void PineManager::set_note(std::string_view symbol, std::string note) {
  std::lock_guard lk(mu_);
  entry(symbol).last_note = std::move(note);
}

}  // namespace velmora::bot::pinebot
