#include "bot/strategy/presets.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "bot/strategy/commands.hpp"

namespace velmora::bot::strategy::presets {
namespace {

const StrategyPreset& by_id(const std::vector<StrategyPreset>& list, std::string_view id) {
  return *std::ranges::find(list, id, &StrategyPreset::id);
}

TEST(StrategyPresets, TwelveReadyFirstInTableOrder) {
  const auto list = served();
  std::vector<std::string> ids;
  for (const auto& p : list) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"dca_long_classic", "dca_long_safe", "dca_long_quick", "dca_long_btc",
                                           "dca_long_alts", "dca_long_stop", "dca_short_classic", "dca_short_safe",
                                           "grid_neutral", "grid_neutral_tight", "grid_long_trail", "grid_short"}));
  EXPECT_EQ(all(), all());
  for (const auto& p : list) {
    EXPECT_EQ(p.verdict == "presetReady", p.fail_reasons.empty()) << p.id;
    EXPECT_EQ(p.config.preset_id, p.id);
    EXPECT_EQ(p.universe.exclude.size(), 7u);
    EXPECT_EQ(p.history.splits.size(), 3u);
    EXPECT_EQ(p.wide_universe.has_value(), p.id == "dca_long_classic") << p.id;
    EXPECT_EQ(p.history.recheck.has_value(), p.id == "dca_long_classic" || p.id == "dca_long_safe") << p.id;
  }
}

TEST(StrategyPresets, FieldsAsResearched) {
  const auto list = served();
  const auto& classic = list.front();
  EXPECT_EQ(classic.min_budget, 176.98);
  EXPECT_EQ(classic.wide_universe, (WideUniverse{30, -0.44, -0.79, 0.62, -97.7}));
  EXPECT_EQ(classic.history.splits[2], (PresetSplit{"test", 1.9, 1.38, 2.44, 8, 8, 0.038}));
  EXPECT_EQ(classic.history.bonferroni_bar, 0.00625);
  EXPECT_EQ(classic.history.test_mean_at_taker010_pct, 1.95);
  EXPECT_EQ(classic.universe.exclude.back(), "DEFIUSDT");
  EXPECT_EQ(classic.config.name, "DCA Long Classic");
  EXPECT_FALSE(classic.config.portfolio_breaker);

  EXPECT_EQ(by_id(list, "dca_long_safe").history.recheck->partial_month_mean_pct, -0.14);
  const auto& btc = by_id(list, "dca_long_btc");
  EXPECT_EQ(btc.universe.rule, "btcOnly");
  EXPECT_EQ(btc.universe.top_n, 1u);
  EXPECT_EQ(btc.history.test_bots, 8u);
  EXPECT_FALSE(btc.history.splits[0].one_bot_return_per_day_pct);
  const auto& alts = by_id(list, "dca_long_alts");
  EXPECT_EQ(alts.universe.rank_from, 6u);
  EXPECT_EQ(alts.fail_reasons, (std::vector<std::string>{"negativeSplit", "ciIncludesZero", "monthsNotAllPositive"}));
  EXPECT_EQ(std::get<DcaParams>(by_id(list, "dca_long_stop").config.params).sl_pct, 25.0);
  EXPECT_EQ(by_id(list, "dca_short_classic").history.liquidations, 4u);
  EXPECT_EQ(by_id(list, "dca_short_safe").config.side, Side::Short);
  const auto& trail = by_id(list, "grid_long_trail");
  const auto& g = std::get<GridParams>(trail.config.params);
  EXPECT_EQ(g.range, GridRange(RelativeRange{15, 10}));
  EXPECT_TRUE(g.trailing_up);
  EXPECT_EQ(g.max_duration_min, 43200u);
  EXPECT_EQ(trail.config.side, Side::Long);
  EXPECT_EQ(by_id(list, "grid_neutral_tight").history.stopped_deals, 891u);

  const auto json = json::Codec<StrategyPreset>::write(classic);
  EXPECT_EQ(json["history"]["recheck"]["runOn"], "2026-10-09");
  EXPECT_EQ(json["capitalModel"], "botPerSymbolMonth");
  EXPECT_TRUE(json::Codec<StrategyPreset>::write(btc)["wideUniverse"].is_null());
}

TEST(StrategyCheckPreset, KeepsTheIdOnlyWhileThePresetsSettingsHold) {
  auto base = all().front().config;
  base.symbol = "ETHUSDT";
  base.budget = 250;
  base.name = "Mine";
  base.exchange_id = "other";
  EXPECT_EQ(commands::check_preset(base).preset_id, "dca_long_classic");

  auto tp = base;
  std::get<DcaParams>(tp.params).tp_pct = 2.1;
  auto lev = base;
  lev.leverage = 2;
  auto dd = base;
  dd.max_drawdown_pct = 20;
  auto nan = base;
  std::get<DcaParams>(nan.params).so_step_pct = std::numeric_limits<double>::quiet_NaN();
  auto unknown = base;
  unknown.preset_id = "dca_long_nothing";
  for (const auto& c : {tp, lev, dd, nan, unknown}) {
    const auto checked = commands::check_preset(c);
    EXPECT_FALSE(checked.preset_id);
    auto back = checked;
    back.preset_id = c.preset_id;
    EXPECT_EQ(back.serialize(), c.serialize()) << "nothing else changes";
  }

  auto btc = by_id(all(), "dca_long_btc").config;
  btc.symbol = "BTCUSDT";
  EXPECT_EQ(commands::check_preset(btc).preset_id, "dca_long_btc");
  for (const char* symbol : {"btcusdt", "ETHUSDT"}) {
    btc.symbol = symbol;
    EXPECT_FALSE(commands::check_preset(btc).preset_id) << symbol;
  }
}

}  // namespace
}  // namespace velmora::bot::strategy::presets
