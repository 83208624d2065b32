/*
 * Holds the live records of all strategies in memory, keyed by strategy id. Readers get copies, so
 * a caller changes its own LiveState and writes it back whole; the last writer wins, except for
 * the pilot count in put_from_step. The armed ids have their own lock, and a third one covers what
 * is remembered about refused stops, refused cancels and failed stores.
 */
#include "bot/strategy_live/state.hpp"

#include <algorithm>

namespace velmora::bot::strategy_live {

LiveState empty_state() {
  LiveState s;
  s.venue.clear();
  return s;
}

std::optional<LiveState> StrategyLiveManager::get(std::string_view id) const {
  std::lock_guard lk(map_mu_);
  auto it = states_.find(std::string(id));
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void StrategyLiveManager::put(std::string_view id, LiveState state) {
  std::lock_guard lk(map_mu_);
  states_.insert_or_assign(std::string(id), std::move(state));
}

void StrategyLiveManager::put_from_step(std::string_view id, LiveState state) {
  std::lock_guard lk(map_mu_);
  // Passes a copy, so state is still whole for the merge below when the id exists. If the step
  // copied a pilot count of 3 and the map was lowered to 2 meanwhile, 2 stays; a step can
  // therefore lower the count but not raise it.
  auto [it, added] = states_.try_emplace(std::string(id), state);
  if (added) return;
  state.pilot_cycles_left = std::min(state.pilot_cycles_left, it->second.pilot_cycles_left);
  it->second = std::move(state);
}

std::unordered_map<std::string, LiveState> StrategyLiveManager::snapshot() const {
  std::lock_guard lk(map_mu_);
  return states_;
}

std::vector<std::string> StrategyLiveManager::enabled_ids() const {
  std::lock_guard lk(map_mu_);
  std::vector<std::string> ids;
  for (const auto& [id, s] : states_)
    if (s.enabled) ids.push_back(id);
  return ids;
}

bool StrategyLiveManager::any_live() const {
  std::lock_guard lk(map_mu_);
  return std::ranges::any_of(states_, [](const auto& e) { return engaged(e.second); });
}

LiveCounts StrategyLiveManager::live_counts() const {
  std::lock_guard lk(map_mu_);
  LiveCounts c;
  for (const auto& [id, s] : states_) {
    if (s.enabled) ++c.enabled;
    if (s.halted) ++c.halted;
  }
  return c;
}

std::vector<std::pair<std::string, std::int64_t>> StrategyLiveManager::live_stops() const {
  std::lock_guard lk(map_mu_);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& [id, s] : states_)
    if (s.symbol && s.stop_algo_id) out.emplace_back(*s.symbol, *s.stop_algo_id);
  return out;
}

void StrategyLiveManager::arm(std::string_view id) {
  std::lock_guard lk(armed_mu_);
  armed_.emplace(id);
}

void StrategyLiveManager::disarm(std::string_view id) {
  std::lock_guard lk(armed_mu_);
  if (auto it = armed_.find(id); it != armed_.end()) armed_.erase(it);
}

bool StrategyLiveManager::is_armed(std::string_view id) const {
  std::lock_guard lk(armed_mu_);
  return armed_.contains(id);
}

// The set holds the ids whose last store failed. Fail, fail, success, fail answers true, false,
// false, true.
bool StrategyLiveManager::first_store_failure(std::string_view id, bool failed) {
  std::lock_guard lk(refusals_mu_);
  if (!failed) {
    if (const auto it = store_failures_.find(id); it != store_failures_.end()) store_failures_.erase(it);
    return false;
  }
  return store_failures_.emplace(id).second;
}

StopMemory StrategyLiveManager::stop_memory(std::string_view id) {
  std::lock_guard lk(refusals_mu_);
  const auto it = stop_memories_.find(id);
  if (it == stop_memories_.end()) return {};
  return it->second;
}

void StrategyLiveManager::set_stop_memory(std::string_view id, StopMemory memory) {
  std::lock_guard lk(refusals_mu_);
  // A memory with nothing in it is erased instead of kept, which reads the same, since stop_memory
  // answers an unknown id with an empty one.
  if (memory.refusal || memory.lost || memory.cancel_refused_at) {
    stop_memories_.insert_or_assign(std::string(id), std::move(memory));
  } else if (const auto it = stop_memories_.find(id); it != stop_memories_.end()) {
    stop_memories_.erase(it);
  }
}

bool StrategyLiveManager::first_cancel_refusal(std::int64_t stop_id) {
  std::lock_guard lk(refusals_mu_);
  return refused_cancels_.insert(stop_id).second;
}

}  // namespace velmora::bot::strategy_live
