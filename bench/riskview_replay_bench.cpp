// The crash replay's computation once every history is in the cache: 50 exposures (40 positions, 10 DCA and
// grid cycles), half along their own window histories and half along BTC by their betas, through the five
// windows of 24 to 96 hours for both books. The collection and the cache lookups are left out; they copy a few
// hundred bars. Target: 1 s or less for the whole replay.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bot/strategy/commands.hpp"
#include "riskview/collect.hpp"
#include "riskview/replay.hpp"
#include "riskview/whatif.hpp"

namespace {

using namespace velmora;
using namespace velmora::riskview;

constexpr std::uint64_t kHourStart = 1'797'566'400'000;

// A crash: a fall of `depth` to the middle of the window, half of it won back by the end, with wicks.
Bars crash(std::uint64_t start, std::size_t hours, double first, double depth) {
  Bars out;
  for (std::size_t i = 0; i < hours; ++i) {
    const auto at = [&](std::size_t k) {
      const double x = static_cast<double>(k) / static_cast<double>(hours);
      const double fall = x < 0.5 ? depth * 2 * x : depth * (1.5 - x);
      return first * (1 - fall) * (1 + 0.004 * std::sin(static_cast<double>(k)));
    };
    const double o = at(i), c = at(i + 1);
    out.push_back({.open_time = start + i * kHourMs, .close_time = start + (i + 1) * kHourMs - 1, .open = o,
                   .high = std::max(o, c) * 1.003, .low = std::min(o, c) * 0.997, .close = c});
  }
  return out;
}

struct Book {
  std::vector<ExposureEntry> entries;
  BetaMap betas;
};

Book make_book() {
  Book b;
  for (int i = 0; i < 40; ++i) {
    TradeCandidate t{.bot_kind = i % 4 == 0 ? bot::BotKind::Spot : bot::BotKind::Futures,
                     .symbol = "C" + std::to_string(i) + "USDT",
                     .direction = i % 3 == 0 ? bot::Direction::Short : bot::Direction::Long,
                     .entry = 10.0 + i,
                     .take_profit = (10.0 + i) * (i % 3 == 0 ? 0.8 : 1.2),
                     .stop_loss = (10.0 + i) * (i % 3 == 0 ? 1.15 : 0.85),
                     .capital = 100,
                     .notional_usdt = 300,
                     .effective_leverage = 3,
                     .leverage = 3};
    auto e = whatif::simulate_candidate(Candidate{TradeCandidateVariant{t}}, 5, kHourStart);
    e->id = "pos:" + std::to_string(i);
    e->live = i % 2 == 0;
    b.entries.push_back(std::move(*e));
  }
  for (int i = 0; i < 10; ++i) {
    StrategyCandidate s;
    *s.config = bot::strategy::commands::default_config(i % 2 == 1, "binance", "S" + std::to_string(i) + "USDT");
    s.price = 50.0 + i;
    auto e = whatif::simulate_candidate(Candidate{std::move(s)}, 5, kHourStart);
    e->id = "sb:" + std::to_string(i);
    e->live = i % 2 == 0;
    b.entries.push_back(std::move(*e));
  }
  for (std::size_t i = 0; i < b.entries.size(); ++i)
    b.betas.emplace(beta_key(b.entries[i]),
                    BetaInfo{.beta = 0.6 + 0.05 * static_cast<double>(i), .r2 = 0.5, .samples = 700});
  return b;
}

void BM_ReplayFiveWindows50Exposures(benchmark::State& state) {
  const Book book = make_book();
  struct Window {
    Bars btc;
    replay::CoinHistories coins;
  };
  std::vector<Window> windows;
  for (const auto& spec : kReplayWindows) {
    const std::uint64_t start = replay::instant_ms(spec.start), end = replay::instant_ms(spec.end);
    const std::size_t hours = (end - start) / kHourMs;
    Window w{.btc = crash(start, hours, 30'000, 0.3)};
    for (std::size_t i = 0; i < book.entries.size(); ++i)
      w.coins.emplace(beta_key(book.entries[i]),
                      i % 2 == 0 ? std::optional(crash(start, hours, 5, 0.4)) : std::nullopt);
    windows.push_back(std::move(w));
  }
  for (auto _ : state) {
    const auto paper = book_items(book.entries, book.betas, false);
    const auto real = book_items(book.entries, book.betas, true);
    for (const auto& w : windows) {
      benchmark::DoNotOptimize(replay::replay_window(paper, w.btc, w.coins, kHourStart));
      benchmark::DoNotOptimize(replay::replay_window(real, w.btc, w.coins, kHourStart));
    }
  }
}
BENCHMARK(BM_ReplayFiveWindows50Exposures)->Unit(benchmark::kMillisecond);

}  // namespace
