#include "exchange/protective_ids.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "exchange/providers/binance_http.hpp"

namespace velmora::exchange::protective_ids {
namespace {

namespace bh = providers::binance_http;

constexpr std::int64_t kStep = 10;
constexpr std::int64_t kAheadMs = 366LL * 86'400'000LL;

// The step (the id less its kind digit) of the last id made or seen.
std::atomic<std::int64_t> g_last{0};

std::mutex g_slots_mu;
// Per slot: the level it was last asked at and the id it got then.
std::map<std::string, std::pair<std::string, std::int64_t>, std::less<>> g_slots;

void raise_to(std::int64_t step) {
  std::int64_t last = g_last.load();
  while (last < step && !g_last.compare_exchange_weak(last, step)) {
  }
}

}  // namespace

std::int64_t next(bool take_profit) {
  const std::int64_t now = static_cast<std::int64_t>(bh::now_ms()) * kStep;
  std::int64_t last = g_last.load();
  std::int64_t step = 0;
  do {
    step = std::max(now, last + kStep);
  } while (!g_last.compare_exchange_weak(last, step));
  return step + (take_profit ? 1 : 0);
}

void seen(std::int64_t id) {
  if (id <= 0) return;
  const std::int64_t step = id - id % kStep;
  const std::int64_t now_ms = static_cast<std::int64_t>(bh::now_ms());
  if (step / kStep > now_ms + kAheadMs) return;
  raise_to(step);
}

std::int64_t slot_id(std::string_view slot, std::string_view level, bool take_profit) {
  std::string key(slot);
  key += take_profit ? "/tp" : "/sl";
  std::lock_guard lk(g_slots_mu);
  auto it = g_slots.find(key);
  if (it != g_slots.end() && it->second.first == level) return it->second.second;
  const std::int64_t id = next(take_profit);
  g_slots.insert_or_assign(std::move(key), std::pair{std::string(level), id});
  return id;
}

void reset() {
  g_last.store(0);
  std::lock_guard lk(g_slots_mu);
  g_slots.clear();
}

}  // namespace velmora::exchange::protective_ids
