/*
 * Holds the configuration as plain value records, with a variant wherever one of two forms
 * applies: grid range, strategy parameters and start condition. The Codec specialisations at the
 * end give each member its JSON name and mark it required or defaulted; a defaulted member that is
 * missing keeps the initialiser from its struct. The records check no ranges or combinations, so a
 * configuration just read still has to pass validation. Equality goes member by member, and
 * check_preset and same_trading_terms build on it.
 */
#pragma once
// A DCA or grid strategy's configuration with its nested records. One JSON form wherever it
// travels: stored text, command arguments, members of an enclosing record, the settings export.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bot/strategy/records.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy {

// Fixed bounds that do not move with the price at which a cycle opens. Nothing in the record
// demands that lower lies below upper.
struct AbsoluteRange {
  double lower = 0.0;
  double upper = 0.0;
  bool operator==(const AbsoluteRange&) const = default;
};
// Percentages below and above the price at which a cycle opens.
struct RelativeRange {
  double lower_pct = 0.0;
  double upper_pct = 0.0;
  bool operator==(const RelativeRange&) const = default;
};
// A default built range holds the first alternative, AbsoluteRange, with both bounds zero. The
// inherited constructors let a RelativeRange be assigned directly, as default_config does.
struct GridRange : std::variant<AbsoluteRange, RelativeRange> {
  using variant::variant;
  using Absolute = AbsoluteRange;
  using Relative = RelativeRange;
};

// Amount form (baseOrder, safetyOrder) or weight form (baseWeight, safetyWeight): the record
// takes any combination and the validation decides.
struct DcaParams {
  // Empty and zero are different here: an empty optional shows that this form was not given.
  std::optional<double> base_order;
  std::optional<double> safety_order;
  std::optional<double> base_weight;
  std::optional<double> safety_weight;
  // This member and the four after it are required in JSON, so their zeros stand only until a
  // reader or caller fills them in.
  std::uint8_t max_so = 0;
  double so_step_pct = 0.0;
  double step_scale = 0.0;
  double volume_scale = 0.0;
  double tp_pct = 0.0;
  // An empty value and 0 compare unequal, so giving 0 where a preset has nothing costs the
  // configuration its preset id.
  std::optional<double> trailing_pct;
  std::optional<double> sl_pct;
  std::optional<std::uint32_t> max_duration_min;
  bool operator==(const DcaParams&) const = default;
};

// Range, grid count and spacing must be present in JSON; the other members may be missing.
struct GridParams {
  GridRange range;
  std::uint16_t n_grids = 0;
  GridSpacing spacing = GridSpacing::Arith;
  std::optional<double> stop_out_pct;
  bool trailing_up = false;
  // Independent of trailing_up as far as the record goes: a limit can be held while the flag is
  // off.
  std::optional<double> trail_up_limit;
  std::optional<double> take_profit_pct;
  std::optional<std::uint32_t> max_duration_min;
  bool operator==(const GridParams&) const = default;
};

// The strategy's kind is the alternative held: dca or grid.
struct StrategyParams : std::variant<DcaParams, GridParams> {
  using variant::variant;
  // Rests on DcaParams being the first alternative; swapping the two would report each strategy as
  // the other kind. A default built StrategyParams is therefore DCA.
  StrategyKind kind() const { return index() == 0 ? StrategyKind::Dca : StrategyKind::Grid; }
};

// Carries no data, so two of these are always equal.
struct StartImmediately {
  bool operator==(const StartImmediately&) const = default;
};
// JSON must give both members; Up is only the value of a default built record.
struct StartPriceCross {
  double price = 0.0;
  CrossDirection direction = CrossDirection::Up;
  bool operator==(const StartPriceCross&) const = default;
};
// Built by default it holds StartImmediately, but JSON input gets no such default, since start is
// a required member of StrategyConfig.
struct StartCondition : std::variant<StartImmediately, StartPriceCross> {
  using variant::variant;
  using Immediately = StartImmediately;
  using PriceCross = StartPriceCross;
};

// Value-initialised, this is the default policy of a configuration without `restart`.
struct RestartPolicy {
  // Counted in minutes, whereas end_at_ms below is in milliseconds.
  std::uint32_t cooldown_min = 0;
  std::optional<std::uint32_t> max_cycles;
  // Together with the next flag this means that a configuration without restart allows a restart
  // after a stop but not after a liquidation.
  bool after_stop = true;
  bool after_liquidation = false;
  std::optional<std::pair<double, double>> price_band;  // lower, upper
  std::optional<std::uint64_t> end_at_ms;
  bool operator==(const RestartPolicy&) const = default;
};

// The member initialisers are the reader's defaults for members that may be missing.
struct StrategyConfig {
  // The reader keeps the version number found in the JSON; stored_form puts this constant in its
  // place before create or update stores a bot.
  static constexpr std::uint32_t kSchemaVersion = 1;
  std::uint32_t schema_version = kSchemaVersion;
  std::string name;
  std::string exchange_id;
  MarketKind market = MarketKind::Futures;
  std::string symbol;
  Side side = Side::Long;
  // The zeros for budget and leverage only give a default built record defined values; JSON has to
  // supply both.
  double budget = 0.0;
  std::uint8_t leverage = 0;
  StartCondition start;
  RestartPolicy restart;
  std::optional<double> max_drawdown_pct;
  // JSON without these three members gets the break pause and the portfolio breaker switched on
  // and the downtrend pause off.
  bool pause_on_btc_break = true;
  bool pause_in_btc_downtrend = false;
  bool portfolio_breaker = true;
  StrategyParams params;
  // Only the sender's claim until check_preset has compared the settings, which clears it when
  // they differ.
  std::optional<std::string> preset_id;
  // Includes name, schema version and preset id, so two configurations that trade alike can still
  // be unequal; same_trading_terms compares the trading settings alone.
  bool operator==(const StrategyConfig&) const = default;

  // Compact JSON: the stored column, command replies, backtest runs.
  std::string serialize() const;
  // Two-space indented JSON: the settings export.
  std::string serialize_pretty() const;
  // Stored text: one record, then only white space; a member given twice is refused.
  static Result<StrategyConfig> from_json(std::string_view text);
  // A settings-import entry: any reader failure is "importEntryUnreadable".
  static Result<StrategyConfig> deserialize(const json::Value& v);
};

}  // namespace velmora::bot::strategy

namespace velmora::json {

template <>
struct Codec<bot::strategy::AbsoluteRange> : RecordCodec<bot::strategy::AbsoluteRange> {
  using T = bot::strategy::AbsoluteRange;
  static constexpr std::string_view kVariantOf = "GridRange";
  static constexpr std::string_view kName = "Absolute";
  // These names are part of the stored form: after a rename, text written earlier would lack a
  // required member and no longer be read.
  static constexpr auto kFields = std::tuple{required("lower", &T::lower), required("upper", &T::upper)};
};
template <>
struct Codec<bot::strategy::RelativeRange> : RecordCodec<bot::strategy::RelativeRange> {
  using T = bot::strategy::RelativeRange;
  static constexpr std::string_view kVariantOf = "GridRange";
  static constexpr std::string_view kName = "Relative";
  static constexpr auto kFields = std::tuple{required("lowerPct", &T::lower_pct), required("upperPct", &T::upper_pct)};
};
template <>
struct Codec<bot::strategy::GridRange> : VariantCodec<bot::strategy::GridRange> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::string_view kName = "GridRange";
  static constexpr std::string_view kTagKey = "type";
  // Tags pair with the alternatives by position: absolute with AbsoluteRange, relative with
  // RelativeRange. Keep both lists in the same order.
  static constexpr std::array<std::string_view, 2> kTags{"absolute", "relative"};
};

template <>
struct Codec<bot::strategy::DcaParams> : RecordCodec<bot::strategy::DcaParams> {
  using T = bot::strategy::DcaParams;
  static constexpr std::string_view kName = "DcaParams";
  static constexpr ShortArray kShortArray = ShortArray::FirstMissing;
  // Both the amount and the weight members are defaulted, since a configuration normally gives one
  // form only. Making any of them required would refuse the other form.
  static constexpr auto kFields = std::tuple{
      defaulted("baseOrder", &T::base_order),
      defaulted("safetyOrder", &T::safety_order),
      defaulted("baseWeight", &T::base_weight),
      defaulted("safetyWeight", &T::safety_weight),
      required("maxSo", &T::max_so),
      required("soStepPct", &T::so_step_pct),
      required("stepScale", &T::step_scale),
      required("volumeScale", &T::volume_scale),
      required("tpPct", &T::tp_pct),
      defaulted("trailingPct", &T::trailing_pct),
      defaulted("slPct", &T::sl_pct),
      defaulted("maxDurationMin", &T::max_duration_min),
  };
};

template <>
struct Codec<bot::strategy::GridParams> : RecordCodec<bot::strategy::GridParams> {
  using T = bot::strategy::GridParams;
  static constexpr std::string_view kName = "GridParams";
  static constexpr ShortArray kShortArray = ShortArray::FirstMissing;
  // A missing trailingUp reads as false, and the missing optionals stay empty.
  static constexpr auto kFields = std::tuple{
      required("range", &T::range),
      required("nGrids", &T::n_grids),
      required("spacing", &T::spacing),
      defaulted("stopOutPct", &T::stop_out_pct),
      defaulted("trailingUp", &T::trailing_up),
      defaulted("trailUpLimit", &T::trail_up_limit),
      defaulted("takeProfitPct", &T::take_profit_pct),
      defaulted("maxDurationMin", &T::max_duration_min),
  };
};

template <>
struct Codec<bot::strategy::StrategyParams> : VariantCodec<bot::strategy::StrategyParams> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::string_view kName = "StrategyParams";
  static constexpr std::string_view kTagKey = "kind";
  // Taken from the names of StrategyKind, so the tag in params uses the same words as the kind
  // itself. Their order has to match the alternatives of StrategyParams, DCA first.
  static constexpr auto kTags = Codec<bot::strategy::StrategyKind>::kNames;
};

template <>
struct Codec<bot::strategy::StartImmediately> : RecordCodec<bot::strategy::StartImmediately> {
  static constexpr std::string_view kVariantOf = "StartCondition";
  static constexpr std::string_view kName = "Immediately";
  // No members of its own: the tag alone carries the choice.
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Codec<bot::strategy::StartPriceCross> : RecordCodec<bot::strategy::StartPriceCross> {
  using T = bot::strategy::StartPriceCross;
  static constexpr std::string_view kVariantOf = "StartCondition";
  static constexpr std::string_view kName = "PriceCross";
  static constexpr auto kFields = std::tuple{required("price", &T::price), required("direction", &T::direction)};
};
template <>
struct Codec<bot::strategy::StartCondition> : VariantCodec<bot::strategy::StartCondition> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::string_view kName = "StartCondition";
  static constexpr std::string_view kTagKey = "type";
  // In the order of the variant's alternatives, as for the grid range.
  static constexpr std::array<std::string_view, 2> kTags{"immediately", "priceCross"};
};

template <>
struct Codec<bot::strategy::RestartPolicy> : RecordCodec<bot::strategy::RestartPolicy> {
  using T = bot::strategy::RestartPolicy;
  static constexpr std::string_view kName = "RestartPolicy";
  // Every member is defaulted, so an empty object reads as the default policy.
  static constexpr auto kFields = std::tuple{
      defaulted("cooldownMin", &T::cooldown_min),
      defaulted("maxCycles", &T::max_cycles),
      defaulted("afterStop", &T::after_stop),
      defaulted("afterLiquidation", &T::after_liquidation),
      defaulted("priceBand", &T::price_band),
      defaulted("endAtMs", &T::end_at_ms),
  };
};

template <>
struct Codec<bot::strategy::StrategyConfig> : RecordCodec<bot::strategy::StrategyConfig> {
  using T = bot::strategy::StrategyConfig;
  static constexpr std::string_view kName = "StrategyConfig";
  static constexpr ShortArray kShortArray = ShortArray::FirstMissing;
  // pauseInBtcDowntrend is written only when it is on. Since a missing one reads as false, leaving
  // it out loses nothing on the way back; changing its default to true would turn every omitted
  // false into true.
  static constexpr auto kFields = std::tuple{
      defaulted("schemaVersion", &T::schema_version),
      required("name", &T::name),
      required("exchangeId", &T::exchange_id),
      required("market", &T::market),
      required("symbol", &T::symbol),
      required("side", &T::side),
      required("budget", &T::budget),
      required("leverage", &T::leverage),
      required("start", &T::start),
      defaulted("restart", &T::restart),
      defaulted("maxDrawdownPct", &T::max_drawdown_pct),
      defaulted("pauseOnBtcBreak", &T::pause_on_btc_break),
      defaulted("pauseInBtcDowntrend", &T::pause_in_btc_downtrend).omit_if([](const bool& on) { return !on; }),
      defaulted("portfolioBreaker", &T::portfolio_breaker),
      required("params", &T::params),
      defaulted("presetId", &T::preset_id),
  };
};

}  // namespace velmora::json
