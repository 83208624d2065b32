#include "exchange/protective_ids.hpp"

#include <algorithm>
#include <atomic>

#include "exchange/providers/binance_http.hpp"

namespace velmora::exchange::protective_ids {
namespace {

namespace bh = providers::binance_http;

constexpr std::int64_t kStep = 10;
constexpr std::int64_t kAheadMs = 366LL * 86'400'000LL;

// The step (the id less its kind digit) of the last id made or seen.
std::atomic<std::int64_t> g_last{0};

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

void reset() { g_last.store(0); }

}  // namespace velmora::exchange::protective_ids
