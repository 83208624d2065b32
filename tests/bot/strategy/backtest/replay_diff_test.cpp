// The fast replay (columns, quiet bars, streamed curve, ring of cycles) against the plain one, on
// seeded random series with gaps, jumps, doji bars, funding, crashes and an unreadable price.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bot/strategy/backtest/run.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy::backtest {
namespace {

constexpr std::uint64_t kMin = 60'000;

std::vector<StrategyBar> series(unsigned seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<StrategyBar> bars;
  std::uint64_t t = 1'766'000'000'000 / kMin * kMin;
  double price = 100;
  double drift = 0;
  std::size_t trend_left = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (trend_left == 0 && u(rng) < 0.002) {
      drift = (u(rng) < 0.6 ? -1 : 1) * 0.002;
      trend_left = 300;
    }
    if (trend_left > 0 && --trend_left == 0) drift = 0;
    if (u(rng) < 0.003) t += kMin * (1 + rng() % 12);  // missing bars
    double open = price;
    if (u(rng) < 0.01) open = price * std::exp(normal(rng) * 0.01);  // a jump from the previous close
    double close = open * std::exp(drift + normal(rng) * 0.003);
    const double r = u(rng);
    if (r < 0.05) close = open;  // doji
    double high = std::max(open, close) * (1 + std::abs(normal(rng)) * 0.0015);
    double low = std::min(open, close) * (1 - std::abs(normal(rng)) * 0.0015);
    if (r < 0.01) high = low = close = open;  // a bar without range
    StrategyBar b{.open_time = t, .close_time = t + kMin - 1, .open = open, .high = high, .low = low, .close = close};
    if (i % 480 == 479) b.funding_rate = (u(rng) < 0.5 ? -1 : 1) * 0.0001;
    if (i == n / 2) b.funding_unknown = true;
    if (i == n - 5) b.open = std::nan("");  // an unreadable price near the end
    bars.push_back(b);
    price = close;
    t += kMin;
  }
  return bars;
}

struct Named {
  const char* name;
  StrategyConfig config;
};

StrategyConfig base(double budget, std::uint8_t leverage, StrategyParams params, Side side = Side::Long) {
  StrategyConfig c;
  c.symbol = "BTCUSDT";
  c.budget = budget;
  c.leverage = leverage;
  c.side = side;
  c.params = std::move(params);
  return c;
}

DcaParams classic() {
  return DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5, .step_scale = 1.3,
                   .volume_scale = 1.4, .tp_pct = 2};
}

GridParams band(double pct, std::uint16_t n, GridSpacing spacing = GridSpacing::Geom) {
  return GridParams{.range = RelativeRange{pct, pct}, .n_grids = n, .spacing = spacing};
}

std::vector<Named> configs() {
  std::vector<Named> out;
  out.push_back({"dca classic", base(1000, 1, classic())});
  DcaParams trail = classic();
  trail.tp_pct = 1;
  trail.trailing_pct = 0.4;
  out.push_back({"dca trailing", base(1000, 2, trail)});
  DcaParams sl = classic();
  sl.max_so = 4;
  sl.sl_pct = 6;
  out.push_back({"dca stop-loss", base(1000, 1, sl)});
  StrategyConfig liq = base(1000, 20, classic());
  liq.restart.after_liquidation = true;
  out.push_back({"dca liquidation", liq});
  DcaParams deadline = classic();
  deadline.max_duration_min = 90;
  out.push_back({"dca timeout", base(1000, 1, deadline)});
  StrategyConfig dd = base(1000, 3, classic());
  dd.max_drawdown_pct = 4;
  out.push_back({"dca drawdown stop", dd});
  StrategyConfig tiny = base(20, 1, DcaParams{.base_order = 5.2, .safety_order = 5.2, .max_so = 1, .so_step_pct = 1,
                                              .step_scale = 1, .volume_scale = 1, .tp_pct = 3, .sl_pct = 2});
  out.push_back({"dca size-down", tiny});
  DcaParams short_sl = classic();
  short_sl.max_so = 3;
  short_sl.tp_pct = 1.5;
  short_sl.sl_pct = 10;
  out.push_back({"dca short", base(1000, 2, short_sl, Side::Short)});
  StrategyConfig spot = base(1000, 1, classic());
  spot.market = MarketKind::Spot;
  out.push_back({"dca spot", spot});

  GridParams g = band(8, 16);
  g.stop_out_pct = 3;
  out.push_back({"grid default", base(1000, 1, g, Side::Neutral)});
  StrategyConfig gliq = base(1000, 10, band(4, 10, GridSpacing::Arith));
  gliq.restart.after_liquidation = true;
  out.push_back({"grid long liquidation", gliq});
  GridParams tp = band(3, 12);
  tp.take_profit_pct = 0.5;
  out.push_back({"grid take-profit", base(1000, 2, tp, Side::Neutral)});
  GridParams up = band(2, 10);
  up.trailing_up = true;
  up.trail_up_limit = 150;
  up.stop_out_pct = 2;
  out.push_back({"grid trailing up", base(1000, 1, up, Side::Long)});
  StrategyConfig gdd = base(1000, 3, band(5, 20), Side::Short);
  gdd.max_drawdown_pct = 3;
  out.push_back({"grid drawdown stop", gdd});
  GridParams dense = band(5, 100);
  dense.stop_out_pct = 3;
  dense.max_duration_min = 2000;
  out.push_back({"grid dense", base(1000, 1, dense, Side::Neutral)});
  return out;
}

TEST(BacktestReplay, FastEqualsPlainBitForBit) {
  std::set<std::string> exits;
  std::set<std::string> dead;
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<StrategyBar> bars = series(seed, 6000);
    for (const Named& c : configs()) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const auto fast = run(c.config, bars);
      const auto plain = run_reference(c.config, bars);
      ASSERT_TRUE(fast.has_value()) << fast.error();
      ASSERT_TRUE(plain.has_value()) << plain.error();
      // The written form carries every member with each float's shortest exact digits.
      EXPECT_EQ(json::write_text(*fast), json::write_text(*plain));
      for (const auto& [k, v] : fast->exits) exits.insert(k);
      if (fast->open_at_end) exits.insert("end");
      if (fast->dead_reason) dead.insert(*fast->dead_reason);
    }
  }
  for (const char* e : {"tp", "trail", "sl", "liq", "stop", "gridTp", "timeout", "ddstop", "end"})
    EXPECT_TRUE(exits.contains(e)) << e;
  EXPECT_TRUE(dead.contains("sizeDown"));
}

}  // namespace
}  // namespace velmora::bot::strategy::backtest
