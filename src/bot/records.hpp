#pragma once
// The bot registry's records: the unit enums shared by bots, positions and trade requests,
// the take-profit target, and a signal bot's configuration with its TradingView and Pine
// sections. Their JSON forms are declared below; the registry checks values on save.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace velmora::bot {

// The order is the declared order of the names; the names are also store keys.
enum class BotKind : std::uint8_t { Futures, Spot, Pump, TradingView, Pine };
enum class TradeMode : std::uint8_t { Paper, Live };
enum class SizingMode : std::uint8_t { Fixed, Risk };
enum class Direction : std::uint8_t { Long, Short };
enum class PineTimeframe : std::uint8_t { M15, H1, H4, D1 };
enum class PineAction : std::uint8_t { Buy, Sell, Close, Ignore };

inline constexpr std::array<BotKind, 5> kAllBotKinds{BotKind::Futures, BotKind::Spot, BotKind::Pump,
                                                     BotKind::TradingView, BotKind::Pine};

// The outcome of checking an alert's passphrase against a bot's stored hash.
enum class PassphraseCheck : std::uint8_t { None, Ok, Legacy, Wrong };

enum class TakeProfitKind : std::uint8_t { Tp1, Tp2, Tp3, Custom };

// Which take-profit level a position aims at; pct only means something for Custom.
struct TakeProfitTarget {
  TakeProfitKind kind = TakeProfitKind::Tp1;
  double pct = 0.0;
  bool operator==(const TakeProfitTarget&) const = default;
};

struct TvSettings {
  std::string name = "TradingView";
  double budget_usdt = 100.0;
  double max_size_usdt = 50.0;
  std::uint32_t max_opens_per_day = 10;
  std::uint32_t stale_s = 30;
  double price_guard_pct = 0.5;
  bool require_price = true;
  std::optional<std::string> passphrase_hash;    // Argon2id PHC string
  std::optional<std::string> passphrase_sha256;  // earlier stored form, never verified
  std::optional<std::string> passphrase_salt;
  std::optional<std::string> passphrase;  // a new passphrase from the front end: read, never written
  bool operator==(const TvSettings&) const = default;

  // Against passphrase_hash, with the alert's passphrase trimmed; runs Argon2id (bot/passphrase.cpp).
  PassphraseCheck verify_passphrase(std::optional<std::string_view> alert_passphrase) const;
};

struct PineSettings {
  std::string name = "Pine";
  std::string script;
  std::string script_hash;
  PineTimeframe timeframe = PineTimeframe::H1;
  std::vector<std::string> symbols;
  std::map<std::string, PineAction> triggers;
  json::Value inputs = json::Value::object();  // by input id, in the order read
  std::uint32_t warmup_bars = 1000;
  double budget_usdt = 100.0;
  double max_size_usdt = 50.0;
  std::uint32_t max_opens_per_day = 20;
  std::optional<double> stop_pct = 2.0;  // absent reads as 2, null as none
  std::optional<double> take_profit_pct = 4.0;
  std::optional<std::string> stop_input;
  std::optional<std::string> target_input;
  std::uint32_t stale_s = 60;
  double price_guard_pct = 0.5;
  bool operator==(const PineSettings&) const = default;
};

// One signal bot's configuration. The member initialisers are the reader's defaults for
// members missing from the input, not the starting configuration of a new bot.
struct BotConfig {
  BotKind kind = BotKind::Futures;
  std::string exchange_id;
  std::uint8_t max_positions = 0;
  double capital = 0.0;
  std::uint8_t leverage = 0;
  std::optional<double> min_confidence;
  std::optional<std::string> direction;  // "long", "short" or "all", any letter case
  std::vector<std::string> symbols;
  std::vector<std::string> combos;
  std::vector<std::string> engines;
  bool live = false;
  TradeMode mode = TradeMode::Paper;
  std::optional<double> max_loss_pct;
  SizingMode sizing = SizingMode::Fixed;
  double risk_per_trade_pct = 1.0;
  TakeProfitTarget take_profit;
  std::map<std::string, TakeProfitTarget> take_profit_overrides;  // byte order of the symbols
  std::uint32_t max_signal_age_min = 240;
  std::optional<TvSettings> tv;
  std::optional<PineSettings> pine;

  bool operator==(const BotConfig&) const = default;

  // Compact JSON text as stored in the meta value "bot_config.<kind>" and sent to the front end.
  std::string serialize() const;
  // The stored text: one JSON value, then only white space.
  static Result<BotConfig> from_json(std::string_view text);
  // A settings-import entry: any reader failure is "importEntryUnreadable".
  static Result<BotConfig> deserialize(const json::Value& v);
};

std::string_view kind_name(BotKind k);
// The kind whose name is exactly the text (case matters, no trimming).
std::optional<BotKind> kind_from_name(std::string_view name);

}  // namespace velmora::bot

namespace velmora::json {

template <>
struct Codec<bot::BotKind> : UnitEnumCodec<bot::BotKind> {
  static constexpr std::array<std::string_view, 5> kNames{"futures", "spot", "pump", "tradingview", "pine"};
};
template <>
struct Codec<bot::TradeMode> : UnitEnumCodec<bot::TradeMode> {
  static constexpr std::array<std::string_view, 2> kNames{"paper", "live"};
};
template <>
struct Codec<bot::SizingMode> : UnitEnumCodec<bot::SizingMode> {
  static constexpr std::array<std::string_view, 2> kNames{"fixed", "risk"};
};
template <>
struct Codec<bot::Direction> : UnitEnumCodec<bot::Direction> {
  static constexpr std::array<std::string_view, 2> kNames{"long", "short"};
};
template <>
struct Codec<bot::PineTimeframe> : UnitEnumCodec<bot::PineTimeframe> {
  static constexpr std::array<std::string_view, 4> kNames{"15m", "1h", "4h", "1d"};
};
template <>
struct Codec<bot::PineAction> : UnitEnumCodec<bot::PineAction> {
  static constexpr std::array<std::string_view, 4> kNames{"buy", "sell", "close", "ignore"};
};
template <>
struct Codec<bot::TakeProfitKind> : UnitEnumCodec<bot::TakeProfitKind> {
  static constexpr std::array<std::string_view, 4> kNames{"tp1", "tp2", "tp3", "custom"};
};

template <>
struct Codec<bot::TakeProfitTarget> : TaggedCodec<bot::TakeProfitTarget> {
  using T = bot::TakeProfitTarget;
  static constexpr std::string_view kName = "TakeProfitTarget";
  static constexpr std::string_view kTagKey = "kind";
  static constexpr auto kTag = &T::kind;
  static constexpr auto kVariants = std::tuple{variant<bot::TakeProfitKind::Custom>("Custom", required("pct", &T::pct))};
};

template <>
struct Codec<bot::TvSettings> : RecordCodec<bot::TvSettings> {
  using T = bot::TvSettings;
  static constexpr std::string_view kName = "TvSettings";
  static constexpr auto kFields = std::tuple{
      defaulted("name", &T::name),
      defaulted("budgetUsdt", &T::budget_usdt),
      defaulted("maxSizeUsdt", &T::max_size_usdt),
      defaulted("maxOpensPerDay", &T::max_opens_per_day),
      defaulted("staleS", &T::stale_s),
      defaulted("priceGuardPct", &T::price_guard_pct),
      defaulted("requirePrice", &T::require_price),
      defaulted("passphraseHash", &T::passphrase_hash).omit_if(is_none<std::string>),
      defaulted("passphraseSha256", &T::passphrase_sha256).omit_if(is_none<std::string>),
      defaulted("passphraseSalt", &T::passphrase_salt).omit_if(is_none<std::string>),
      defaulted("passphrase", &T::passphrase).never_written(),
  };
};

template <>
struct Codec<bot::PineSettings> : RecordCodec<bot::PineSettings> {
  using T = bot::PineSettings;
  static constexpr std::string_view kName = "PineSettings";
  static constexpr auto kFields = std::tuple{
      defaulted("name", &T::name),
      defaulted("script", &T::script),
      defaulted("scriptHash", &T::script_hash),
      defaulted("timeframe", &T::timeframe),
      defaulted("symbols", &T::symbols),
      defaulted("triggers", &T::triggers),
      defaulted<FreeObject>("inputs", &T::inputs),
      defaulted("warmupBars", &T::warmup_bars),
      defaulted("budgetUsdt", &T::budget_usdt),
      defaulted("maxSizeUsdt", &T::max_size_usdt),
      defaulted("maxOpensPerDay", &T::max_opens_per_day),
      defaulted("stopPct", &T::stop_pct),
      defaulted("takeProfitPct", &T::take_profit_pct),
      defaulted("stopInput", &T::stop_input),
      defaulted("targetInput", &T::target_input),
      defaulted("staleS", &T::stale_s),
      defaulted("priceGuardPct", &T::price_guard_pct),
  };
};

template <>
struct Codec<bot::BotConfig> : RecordCodec<bot::BotConfig> {
  using T = bot::BotConfig;
  static constexpr std::string_view kName = "BotConfig";
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind),
      required("exchangeId", &T::exchange_id),
      required("maxPositions", &T::max_positions),
      required("capital", &T::capital),
      required("leverage", &T::leverage),
      defaulted("minConfidence", &T::min_confidence),
      defaulted("direction", &T::direction),
      defaulted("symbols", &T::symbols),
      defaulted("combos", &T::combos),
      defaulted("engines", &T::engines),
      defaulted("live", &T::live),
      // A paper book leaves the member out; only a live book writes it.
      defaulted("mode", &T::mode).omit_if([](const bot::TradeMode& m) { return m == bot::TradeMode::Paper; }),
      defaulted("maxLossPct", &T::max_loss_pct),
      defaulted("sizing", &T::sizing),
      defaulted("riskPerTradePct", &T::risk_per_trade_pct),
      defaulted("takeProfit", &T::take_profit),
      defaulted("takeProfitOverrides", &T::take_profit_overrides),
      defaulted("maxSignalAgeMin", &T::max_signal_age_min),
      defaulted("tv", &T::tv).omit_if(is_none<bot::TvSettings>),
      defaulted("pine", &T::pine).omit_if(is_none<bot::PineSettings>),
  };
};

}  // namespace velmora::json
