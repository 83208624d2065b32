// The strategy list page polls every 4 s: list_bots, then one bot_view per bot. With 200 bots in
// open cycles, measured alone and while a tick thread checks every cycle out and back in, marks
// symbols and leaves notes. "max_call_us" and "p99_call_us" are the longest and the 99th percentile
// single manager call of the poller: alone, that bounds the hold of the state lock it caused (the
// maximum includes preemption of a loaded machine); contended, it adds the wait for the tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bot/strategy/manager.hpp"

namespace {

using namespace velmora::bot::strategy;
using Clock = std::chrono::steady_clock;

constexpr int kBots = 200;

std::string symbol_of(int i) { return "SYM" + std::to_string(i % 40) + "USDT"; }

CycleState cycle_for(const std::string& id, int i) {
  CycleState c;
  c.core.bot_id = id;
  c.core.seq = 3;
  c.core.open = true;
  c.core.budget = 1000;
  c.core.leverage = 3;
  c.core.cash = -1.25;
  if (i % 2 == 0) {
    DcaState d{.s = 1, .q = 0.5, .n = 50, .m = 16.7, .a = 100, .tp = 101.5, .sl = 90, .liq = 67, .max_so = 8, .nso = 3};
    for (int k = 1; k <= 8; ++k) {
      d.so_px.push_back(100 * (1 - 0.02 * k));
      d.so_not.push_back(25.0 * k);
    }
    c.engine = d;
  } else {
    GridState g{.n = 100, .lower = 90, .upper = 110, .pos = 0.4, .a = 99.5, .closes = 12};
    for (int k = 0; k <= 100; ++k) {
      g.levels.push_back(90 + 0.2 * k);
      g.side.push_back(static_cast<std::int8_t>(k < 50 ? 1 : -1));
      g.qty.push_back(0.01);
      g.order_no.push_back(static_cast<std::uint32_t>(k));
      g.placed_leg.push_back(static_cast<std::uint32_t>(k));
    }
    c.engine = g;
  }
  return c;
}

void fill(StrategyManager& m) {
  for (int i = 0; i < kBots; ++i) {
    StrategyBot b;
    b.id = "sb_" + std::to_string(100000000000 + i);
    b.created_at = 1'700'000'000'000 + i / 3;
    b.run_state = RunState::InCycle;
    b.config.name = "Bot " + std::to_string(i);
    b.config.exchange_id = "binance";
    b.config.symbol = symbol_of(i);
    b.config.budget = 1000;
    b.config.leverage = 3;
    if (i % 2 == 1) b.config.params = GridParams{};
    OpenOrders orders;
    for (int k = 0; k < 10; ++k) orders.emplace(b.id + "-" + std::to_string(k), PlannedOrder{.client_id = b.id});
    m.put_cycle(b, cycle_for(b.id, i), std::move(orders));
    m.set_mark(MarketKind::Futures, b.config.symbol, StrategyMark{1, 100.5, 1});
    m.push_note(b.id, b.config.symbol, "opened", std::nullopt, 1);
  }
}

// The tick: every bot checked out, stepped (nothing changes) and checked in; marks and notes.
void tick_loop(StrategyManager& m, const std::vector<std::string>& ids, std::atomic<bool>& stop) {
  std::uint64_t t = 2;
  while (!stop.load(std::memory_order_relaxed)) {
    std::lock_guard op(m.op_lock());
    for (const auto& id : ids) {
      auto taken = m.take_cycle(id);
      if (!taken) continue;
      m.set_mark(MarketKind::Futures, taken->bot.config.symbol, StrategyMark{static_cast<std::int64_t>(t), 100.5, 1});
      m.put_cycle(std::move(taken->bot), std::move(taken->cycle), taken->orders.value_or(OpenOrders{}));
      m.push_note(id, "S", t % 2 ? "a" : "b", std::nullopt, t);
    }
    ++t;
  }
}

void poll(benchmark::State& state, bool contended) {
  StrategyManager m;
  fill(m);
  std::vector<std::string> ids;
  for (const auto& b : m.list_bots()) ids.push_back(b.id);
  std::atomic<bool> stop{false};
  std::thread tick;
  if (contended) tick = std::thread([&] { tick_loop(m, ids, stop); });

  std::vector<double> calls;
  calls.reserve(1 << 20);
  auto timed = [&](auto t0) { calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count()); };
  std::size_t views = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto bots = m.list_bots();
    timed(t0);
    for (const auto& b : bots) {
      t0 = Clock::now();
      auto v = m.bot_view(b.id);
      timed(t0);
      benchmark::DoNotOptimize(v);
      ++views;
    }
  }
  stop = true;
  if (tick.joinable()) tick.join();
  state.counters["views"] = benchmark::Counter(static_cast<double>(views), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::ranges::sort(calls);
  if (!calls.empty()) {
    state.counters["max_call_us"] = calls.back();
    state.counters["p99_call_us"] = calls[calls.size() * 99 / 100];
  }
}

void BM_PollAlone(benchmark::State& state) { poll(state, false); }
void BM_PollWhileTicking(benchmark::State& state) { poll(state, true); }

// One view's hold of the lock, alone.
void BM_OneView(benchmark::State& state) {
  StrategyManager m;
  fill(m);
  const std::string id = m.list_bots()[kBots / 2].id;
  for (auto _ : state) benchmark::DoNotOptimize(m.bot_view(id));
}

BENCHMARK(BM_PollAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollWhileTicking)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OneView);

}  // namespace
