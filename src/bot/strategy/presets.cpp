#include "bot/strategy/presets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "bot/strategy/validate.hpp"

namespace velmora::bot::strategy::presets {
namespace {

constexpr double kOrderMinimum = 5.0;
constexpr std::array<const char*, 7> kExcluded{"USDCUSDT", "BTCDOMUSDT", "FDUSDUSDT", "TUSDUSDT",
                                               "BUSDUSDT", "USDPUSDT",   "DEFIUSDT"};
constexpr const char* kNegativeSplit = "negativeSplit";
constexpr const char* kCiIncludesZero = "ciIncludesZero";
constexpr const char* kMonthsNotAllPositive = "monthsNotAllPositive";
constexpr const char* kLiquidations = "liquidations";

DcaParams classic_params() {
  DcaParams p;
  p.base_weight = 1.0;
  p.safety_weight = 1.0;
  p.max_so = 8;
  p.so_step_pct = 2.5;
  p.step_scale = 1.3;
  p.volume_scale = 1.4;
  p.tp_pct = 2.0;
  return p;
}

GridParams grid(double lower_pct, double upper_pct, std::uint16_t n, double stop_out, bool trailing_up,
                std::uint32_t max_duration_min) {
  GridParams g;
  g.range = RelativeRange{lower_pct, upper_pct};
  g.n_grids = n;
  g.spacing = GridSpacing::Geom;
  g.stop_out_pct = stop_out;
  g.trailing_up = trailing_up;
  g.max_duration_min = max_duration_min;
  return g;
}

// mean [low, high] positive/months for train, valid and test.
struct SplitRow {
  double mean, low, high;
  std::uint32_t positive, months;
};

struct TestRow {
  std::uint32_t bots;
  double share_positive, worst_drawdown, sign_test_p, bonferroni;
  std::uint32_t max_deal_days, open_deals, liquidations, stopped;
};

PresetHistory history(std::array<SplitRow, 3> splits, TestRow t) {
  PresetHistory h;
  constexpr std::array<const char*, 3> kNames{"train", "valid", "test"};
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const auto& s = splits[i];
    h.splits.push_back(PresetSplit{kNames[i], s.mean, s.low, s.high, s.positive, s.months, std::nullopt});
  }
  h.test_bots = t.bots;
  h.test_share_bots_positive = t.share_positive;
  h.test_worst_bot_drawdown_pct = t.worst_drawdown;
  h.test_sign_test_p = t.sign_test_p;
  h.bonferroni_bar = t.bonferroni;
  h.max_deal_days = t.max_deal_days;
  h.open_deals_at_data_end = t.open_deals;
  h.liquidations = t.liquidations;
  h.stopped_deals = t.stopped;
  return h;
}

StrategyPreset make(std::string id, std::string name, Side side, std::string situation,
                    std::vector<std::string> fail_reasons, StrategyParams params, PresetHistory h) {
  StrategyPreset p;
  p.config = preset_config(std::move(name), id, side, std::move(params));
  p.id = std::move(id);
  p.verdict = fail_reasons.empty() ? kReady : "failed";
  p.fail_reasons = std::move(fail_reasons);
  p.situation = std::move(situation);
  p.universe.exclude.assign(kExcluded.begin(), kExcluded.end());
  p.history = std::move(h);
  return p;
}

PresetRecheck october_recheck(double partial_month_mean_pct) {
  return PresetRecheck{"2026-10-09", "2026-09-27", "2026-10", 8.5, partial_month_mean_pct, "2026-11-01"};
}

}  // namespace

StrategyConfig preset_config(std::string name, std::string id, Side side, StrategyParams params) {
  StrategyConfig c;
  c.schema_version = StrategyConfig::kSchemaVersion;
  c.name = std::move(name);
  c.exchange_id = "binance";
  c.market = MarketKind::Futures;
  c.side = side;
  c.budget = 1000.0;
  c.leverage = 1;
  c.start = StartImmediately{};
  c.restart = RestartPolicy{};
  c.pause_on_btc_break = false;
  c.pause_in_btc_downtrend = false;
  c.portfolio_breaker = false;
  c.params = std::move(params);
  c.preset_id = std::move(id);
  return c;
}

std::vector<StrategyPreset> all() {
  const std::vector<std::string> neg{kNegativeSplit};
  const std::vector<std::string> neg_ci_months{kNegativeSplit, kCiIncludesZero, kMonthsNotAllPositive};
  const std::vector<std::string> neg_ci_months_liq{kNegativeSplit, kCiIncludesZero, kMonthsNotAllPositive,
                                                   kLiquidations};
  std::vector<StrategyPreset> out;
  out.reserve(12);

  {
    auto h = history({SplitRow{2.93, 2.34, 3.44, 7, 7}, {1.86, 0.82, 2.96, 7, 7}, {1.9, 1.38, 2.44, 8, 8}},
                     {40, 1, -20.7, 0.0039, 0.00625, 329, 5, 0, 0});
    h.splits[0].one_bot_return_per_day_pct = 0.054;
    h.splits[1].one_bot_return_per_day_pct = 0.022;
    h.splits[2].one_bot_return_per_day_pct = 0.038;
    h.test_mean_at_taker010_pct = 1.95;
    h.one_bot_worst_drawdown_pct = -46.8;
    h.one_bot_median_drawdown_pct = -16.6;
    h.recheck = october_recheck(-0.44);
    out.push_back(make(kClassicId, "DCA Long Classic", Side::Long, "bullMajors", {}, classic_params(), h));
  }
  {
    auto p = classic_params();
    p.max_so = 10, p.step_scale = 1.2, p.volume_scale = 1.3, p.tp_pct = 1.5;
    auto h = history({SplitRow{2.19, 1.74, 2.57, 7, 7}, {1.69, 1.24, 2.17, 7, 7}, {1.45, 1.08, 1.84, 8, 8}},
                     {40, 1, -15.8, 0.0039, 0.00417, 330, 3, 0, 0});
    h.recheck = october_recheck(-0.14);
    out.push_back(make("dca_long_safe", "DCA Long Safe", Side::Long, "uncertainMajors", {}, p, h));
  }
  {
    auto p = classic_params();
    p.max_so = 5, p.so_step_pct = 1.5, p.step_scale = 1.2, p.volume_scale = 1.5, p.tp_pct = 1.0;
    out.push_back(
        make("dca_long_quick", "DCA Long Quick", Side::Long, "quickMajors", neg, p,
             history({SplitRow{-0.24, -5.93, 5.32, 4, 7}, {-6.84, -21.01, 3.16, 3, 7}, {5.63, 4.28, 7.01, 8, 8}},
                     {40, 0.975, -38.2, 0.0039, 0.00417, 654, 17, 0, 0})));
  }
  {
    auto p = classic_params();
    p.max_so = 6, p.so_step_pct = 2.0, p.tp_pct = 1.5;
    auto preset = make("dca_long_btc", "DCA Long BTC", Side::Long, kBtcOnly, neg, p,
                       history({SplitRow{3.04, 2.26, 3.86, 7, 7}, {-0.58, -4.99, 1.89, 6, 7}, {1.94, 1.33, 2.55, 8, 8}},
                               {8, 1, -16, 0.0039, 0.00417, 339, 2, 0, 0}));
    preset.universe.rule = kBtcOnly;
    preset.universe.top_n = 1;
    out.push_back(std::move(preset));
  }
  {
    auto p = classic_params();
    p.so_step_pct = 3.0, p.tp_pct = 3.0;
    auto preset =
        make("dca_long_alts", "DCA Long Alts", Side::Long, "volatileAlts", neg_ci_months, p,
             history({SplitRow{1.28, -5.61, 5.18, 6, 7}, {0.16, -3.87, 3.4, 5, 7}, {-2.89, -6.38, 0.47, 2, 8}},
                     {80, 0.887, -97.2, 0.9648, 0.00417, 663, 26, 0, 0}));
    preset.universe.rank_from = 6;
    preset.universe.top_n = 15;
    out.push_back(std::move(preset));
  }
  {
    auto p = classic_params();
    p.max_so = 6, p.sl_pct = 25.0;
    out.push_back(make("dca_long_stop", "DCA Long Stop", Side::Long, "limitedLoss",
                       {kNegativeSplit, kMonthsNotAllPositive}, p,
                       history({SplitRow{2.82, 0.27, 5.27, 6, 7}, {-2.87, -10.18, 3.31, 4, 7}, {2.06, 0.12, 3.7, 6, 8}},
                               {40, 0.925, -26.9, 0.1445, 0.00417, 106, 4, 0, 16})));
  }
  {
    auto p = classic_params();
    p.max_so = 6;
    out.push_back(make("dca_short_classic", "DCA Short Classic", Side::Short, "bearMajors", neg_ci_months_liq, p,
                       history({SplitRow{1.7, -6.58, 8.8, 5, 7}, {4.75, 4.07, 5.48, 7, 7}, {-8.61, -20.47, 0.87, 3, 8}},
                               {40, 0.675, -100.4, 0.8555, 0.00417, 226, 11, 4, 0})));
  }
  {
    auto p = classic_params();
    p.so_step_pct = 3.5, p.step_scale = 1.4, p.volume_scale = 1.3, p.tp_pct = 1.5;
    out.push_back(
        make("dca_short_safe", "DCA Short Safe", Side::Short, "bearMajorsSafe", neg_ci_months_liq, p,
             history({SplitRow{3.07, 2.33, 3.69, 7, 7}, {2.06, 1.73, 2.46, 7, 7}, {-6.72, -15.03, -0.14, 3, 8}},
                     {40, 0.625, -100, 0.8555, 0.00417, 220, 13, 2, 0})));
  }
  out.push_back(make("grid_neutral", "Grid Neutral", Side::Neutral, "rangeWide", neg_ci_months,
                     grid(10, 10, 20, 5, false, 20160),
                     history({SplitRow{-3, -5.7, -0.48, 2, 7}, {-2.62, -5.56, 0.21, 2, 7}, {-2.43, -5.92, 0.85, 4, 8}},
                             {40, 0.475, -34.1, 0.6367, 0.00417, 14, 3, 0, 264})));
  out.push_back(
      make("grid_neutral_tight", "Grid Neutral Tight", Side::Neutral, "rangeTight", neg_ci_months,
           grid(5, 5, 20, 3, false, 10080),
           history({SplitRow{-12.13, -16.41, -7.99, 0, 7}, {-8.68, -10.65, -6.83, 0, 7}, {-6.26, -10.32, -2.72, 0, 8}},
                   {40, 0.325, -50.2, 1, 0.00417, 7, 0, 0, 891})));
  out.push_back(
      make("grid_long_trail", "Grid Long Trailing", Side::Long, "slowUptrend", neg_ci_months,
           grid(15, 10, 15, 5, true, 43200),
           history({SplitRow{-5.38, -13.09, 0.11, 3, 7}, {-5.01, -12.32, 2.09, 2, 7}, {1.22, -6.64, 8.17, 5, 8}},
                   {40, 0.6, -40.1, 0.3633, 0.00417, 30, 4, 0, 98})));
  out.push_back(
      make("grid_short", "Grid Short", Side::Short, "slowDowntrend", neg_ci_months, grid(10, 10, 20, 5, false, 20160),
           history({SplitRow{-1.26, -5.04, 3.3, 2, 7}, {-0.33, -7.25, 6.06, 4, 7}, {-5.05, -11.38, 0.09, 2, 8}},
                   {40, 0.375, -48.4, 0.9648, 0.00417, 14, 3, 0, 264})));

  std::ranges::stable_partition(out, [](const StrategyPreset& p) { return p.verdict == kReady; });
  return out;
}

std::optional<double> min_budget_of(const StrategyConfig& config) {
  return validate::min_budget(config, kOrderMinimum);
}

std::vector<StrategyPreset> served() {
  auto list = all();
  for (auto& p : list) {
    p.min_budget = min_budget_of(p.config);
    if (p.id == kClassicId) p.wide_universe = WideUniverse{30, -0.44, -0.79, 0.62, -97.7};
  }
  return list;
}

}  // namespace velmora::bot::strategy::presets
