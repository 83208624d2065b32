#pragma once
// The twelve built-in DCA and grid presets with the research behind each: constant data compiled into the
// program, built afresh on every call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bot/strategy/config.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy::presets {

inline constexpr const char* kClassicId = "dca_long_classic";
inline constexpr const char* kReady = "presetReady";
inline constexpr const char* kBtcOnly = "btcOnly";

struct PresetUniverse {
  std::string rule = "topUsdtPerpsByQuoteVolume";
  std::uint32_t rank_from = 1;
  std::uint32_t top_n = 5;
  std::uint32_t volume_window_days = 90;
  std::string reselect = "monthly";
  std::vector<std::string> exclude;
  bool operator==(const PresetUniverse&) const = default;
};

struct PresetSplit {
  std::string split;
  double mean_per_bot_month_pct = 0.0;
  double ci95_low_pct = 0.0;
  double ci95_high_pct = 0.0;
  std::uint32_t months_positive = 0;
  std::uint32_t months = 0;
  std::optional<double> one_bot_return_per_day_pct;
  bool operator==(const PresetSplit&) const = default;
};

struct PresetRecheck {
  std::string run_on;
  std::string test_window_end;
  std::string partial_month;
  double partial_month_days = 0.0;
  double partial_month_mean_pct = 0.0;
  std::string next_read;
  bool operator==(const PresetRecheck&) const = default;
};

struct PresetHistory {
  std::string label = "historicalSimulation";
  std::string simulator = "botsim";
  std::string bar_interval = "1h";
  double maker_fee_pct = 0.02;
  double taker_fee_pct = 0.05;
  double slippage_pct = 0.02;
  std::string fill_rule = "conservativeIntrabar";
  std::vector<PresetSplit> splits;
  std::uint32_t test_bots = 0;
  double test_share_bots_positive = 0.0;
  double test_worst_bot_drawdown_pct = 0.0;
  std::optional<double> test_mean_at_taker010_pct;
  double test_sign_test_p = 0.0;
  double bonferroni_bar = 0.0;
  std::optional<double> one_bot_worst_drawdown_pct;
  std::optional<double> one_bot_median_drawdown_pct;
  std::uint32_t max_deal_days = 0;
  std::uint32_t open_deals_at_data_end = 0;
  std::uint32_t liquidations = 0;
  std::uint32_t stopped_deals = 0;
  std::optional<PresetRecheck> recheck;
  bool operator==(const PresetHistory&) const = default;
};

struct WideUniverse {
  std::uint32_t top_n = 0;
  double train_mean_pct = 0.0;
  double valid_mean_pct = 0.0;
  double test_mean_pct = 0.0;
  double worst_bot_drawdown_pct = 0.0;
  bool operator==(const WideUniverse&) const = default;
};

struct StrategyPreset {
  std::string id;
  std::string verdict;
  std::vector<std::string> fail_reasons;
  std::string situation;
  StrategyConfig config;
  std::string capital_model = "botPerSymbolMonth";
  PresetUniverse universe;
  PresetHistory history;
  std::optional<double> min_budget;
  std::optional<WideUniverse> wide_universe;
  bool operator==(const StrategyPreset&) const = default;
};

// The common settings of every preset around its name, id, side and parameters.
StrategyConfig preset_config(std::string name, std::string id, Side side, StrategyParams params);
// The twelve presets, ready ones first, minBudget and wideUniverse empty.
std::vector<StrategyPreset> all();
// The budget floor for an order minimum of 5 in quote currency.
std::optional<double> min_budget_of(const StrategyConfig& config);
// The list as the strategy_presets command serves it: minBudget filled, wideUniverse on the base preset.
std::vector<StrategyPreset> served();

}  // namespace velmora::bot::strategy::presets

namespace velmora::json {

template <>
struct Codec<bot::strategy::presets::PresetUniverse> : WriteOnlyRecord<bot::strategy::presets::PresetUniverse> {
  using T = bot::strategy::presets::PresetUniverse;
  static constexpr auto kFields = std::tuple{
      required("rule", &T::rule),         required("rankFrom", &T::rank_from),
      required("topN", &T::top_n),        required("volumeWindowDays", &T::volume_window_days),
      required("reselect", &T::reselect), required("exclude", &T::exclude),
  };
};

template <>
struct Codec<bot::strategy::presets::PresetSplit> : WriteOnlyRecord<bot::strategy::presets::PresetSplit> {
  using T = bot::strategy::presets::PresetSplit;
  static constexpr auto kFields = std::tuple{
      required("split", &T::split),
      required("meanPerBotMonthPct", &T::mean_per_bot_month_pct),
      required("ci95LowPct", &T::ci95_low_pct),
      required("ci95HighPct", &T::ci95_high_pct),
      required("monthsPositive", &T::months_positive),
      required("months", &T::months),
      required("oneBotReturnPerDayPct", &T::one_bot_return_per_day_pct),
  };
};

template <>
struct Codec<bot::strategy::presets::PresetRecheck> : WriteOnlyRecord<bot::strategy::presets::PresetRecheck> {
  using T = bot::strategy::presets::PresetRecheck;
  static constexpr auto kFields = std::tuple{
      required("runOn", &T::run_on),
      required("testWindowEnd", &T::test_window_end),
      required("partialMonth", &T::partial_month),
      required("partialMonthDays", &T::partial_month_days),
      required("partialMonthMeanPct", &T::partial_month_mean_pct),
      required("nextRead", &T::next_read),
  };
};

template <>
struct Codec<bot::strategy::presets::PresetHistory> : WriteOnlyRecord<bot::strategy::presets::PresetHistory> {
  using T = bot::strategy::presets::PresetHistory;
  static constexpr auto kFields = std::tuple{
      required("label", &T::label),
      required("simulator", &T::simulator),
      required("barInterval", &T::bar_interval),
      required("makerFeePct", &T::maker_fee_pct),
      required("takerFeePct", &T::taker_fee_pct),
      required("slippagePct", &T::slippage_pct),
      required("fillRule", &T::fill_rule),
      required("splits", &T::splits),
      required("testBots", &T::test_bots),
      required("testShareBotsPositive", &T::test_share_bots_positive),
      required("testWorstBotDrawdownPct", &T::test_worst_bot_drawdown_pct),
      required("testMeanAtTaker010Pct", &T::test_mean_at_taker010_pct),
      required("testSignTestP", &T::test_sign_test_p),
      required("bonferroniBar", &T::bonferroni_bar),
      required("oneBotWorstDrawdownPct", &T::one_bot_worst_drawdown_pct),
      required("oneBotMedianDrawdownPct", &T::one_bot_median_drawdown_pct),
      required("maxDealDays", &T::max_deal_days),
      required("openDealsAtDataEnd", &T::open_deals_at_data_end),
      required("liquidations", &T::liquidations),
      required("stoppedDeals", &T::stopped_deals),
      required("recheck", &T::recheck),
  };
};

template <>
struct Codec<bot::strategy::presets::WideUniverse> : WriteOnlyRecord<bot::strategy::presets::WideUniverse> {
  using T = bot::strategy::presets::WideUniverse;
  static constexpr auto kFields = std::tuple{
      required("topN", &T::top_n),
      required("trainMeanPct", &T::train_mean_pct),
      required("validMeanPct", &T::valid_mean_pct),
      required("testMeanPct", &T::test_mean_pct),
      required("worstBotDrawdownPct", &T::worst_bot_drawdown_pct),
  };
};

template <>
struct Codec<bot::strategy::presets::StrategyPreset> : WriteOnlyRecord<bot::strategy::presets::StrategyPreset> {
  using T = bot::strategy::presets::StrategyPreset;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("verdict", &T::verdict),
      required("failReasons", &T::fail_reasons),
      required("situation", &T::situation),
      required("config", &T::config),
      required("capitalModel", &T::capital_model),
      required("universe", &T::universe),
      required("history", &T::history),
      required("minBudget", &T::min_budget),
      required("wideUniverse", &T::wide_universe),
  };
};

}  // namespace velmora::json
