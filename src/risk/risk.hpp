#pragma once
// The global risk settings every gate reads: the level with its fixed limits, the balance the
// percentages refer to, the daily stop's close flag, the user's daily loss override and the
// risk view's thresholds. Kept in "config.json" in the data folder.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::risk {

inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kUnreadableLine = "risk settings unreadable: running on the defaults until the user saves\n";

enum class RiskLevel : std::uint8_t { Cautious, Calm, Balanced, Ambitious, Greedy };

struct RiskLimits {
  RiskLevel level = RiskLevel::Cautious;
  std::uint8_t max_leverage = 0;
  std::uint8_t max_concurrent_positions = 0;
  double max_capital_pct = 0.0;
  double daily_loss_limit_pct = 0.0;
  double fr_threshold_pct = 0.0;
  double max_depth_share_pct = 0.0;
  bool operator==(const RiskLimits&) const = default;
};

// The fixed table; nothing reads it from a file.
RiskLimits limits_of(RiskLevel level);

struct ViewThresholds {
  double same_direction_pct = 80.0;
  double single_coin_pct = 40.0;
  double stress20_pct = 25.0;
  bool operator==(const ViewThresholds&) const = default;
};

// The three thresholds within their ranges, checked in order; the first failure's code.
Status check_thresholds(const ViewThresholds& t);

// The content of "config.json". The member initialisers are the defaults; `level` is
// required in the file all the same.
struct RiskConfig {
  RiskLevel level = RiskLevel::Cautious;
  double balance = 1000.0;
  bool close_on_stop = true;
  std::optional<double> daily_loss_override_pct;
  ViewThresholds view_thresholds;
  bool operator==(const RiskConfig&) const = default;

  static Result<RiskConfig> deserialize(std::string_view text);
  // Two-space indented, no line end after the closing brace.
  std::string serialize() const;
};

struct RiskStatus {
  RiskLimits limits;
  double balance = 0.0;
  bool close_on_stop = true;
  double max_capital_quote = 0.0;
  std::optional<double> daily_loss_override_pct;
  double effective_daily_loss_pct = 0.0;
  bool daily_loss_override_capped = false;
  ViewThresholds view_thresholds;
  std::optional<std::string> config_unreadable;
  bool operator==(const RiskStatus&) const = default;
};

// The level's limit, or a positive finite override below it.
double effective_daily_loss_pct(const RiskConfig& c);

// What the loader found: the settings, and the note that "config.json" was unusable (the
// name of the copy set aside, or empty when no copy could be made or the file was unreadable).
struct RiskLoad {
  RiskConfig config;
  std::optional<std::string> note;
};

class RiskManager {
 public:
  explicit RiskManager(RiskLoad loaded = {});
  RiskManager(const RiskManager&) = delete;
  RiskManager& operator=(const RiskManager&) = delete;

  // At start. No folder or no file: the defaults. A file that cannot be read: the defaults and
  // an empty note. A file that does not read as RiskConfig: a copy of its bytes is written to
  // "config.json.unreadable.<now_ms>" beside it (the file itself stays until the next save),
  // the defaults, and the copy's name as the note. Both unusable cases print kUnreadableLine.
  static RiskLoad load(const std::optional<std::filesystem::path>& data_dir, std::uint64_t now_ms);

  RiskLimits limits() const;
  double balance() const;
  bool close_on_stop() const;
  ViewThresholds view_thresholds() const;
  double effective_daily_loss_pct() const;
  std::optional<std::string> unreadable_note() const;
  RiskStatus status() const;

  // Each answers the status after the change, "appDataDirUnavailable", or
  // "riskConfigWriteFailed" when "config.json" could not be written (nothing changes then).
  Result<RiskStatus> set_level(const lib::App& app, RiskLevel level);
  Result<RiskStatus> set_balance(const lib::App& app, double balance);  // below 1, or NaN: 1
  Result<RiskStatus> set_close_on_stop(const lib::App& app, bool close);
  Result<RiskStatus> set_daily_loss_override(const lib::App& app, std::optional<double> pct);
  Result<RiskStatus> set_view_thresholds(const lib::App& app, const ViewThresholds& t);

 private:
  template <class Change>
  Result<RiskStatus> save_with(const lib::App& app, Change&& change);

  std::mutex save_mu_;  // one setter at a time, so the file and memory never disagree
  mutable std::mutex mu_;  // "risk mutex": the settings
  RiskConfig config_;
  mutable std::mutex note_mu_;  // "risk mutex": the unreadable note
  std::optional<std::string> note_;
};

// "config.json" in the data folder, or "appDataDirUnavailable".
Result<std::filesystem::path> config_path(const lib::App& app);

// Refuses trading while the settings file was unusable ("riskConfigUnreadable"), or when the
// data folder or the store cannot be opened.
Status ensure_config_readable(const lib::App& app);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::risk

namespace velmora::json {

template <>
struct Codec<risk::RiskLevel> : UnitEnumCodec<risk::RiskLevel> {
  static constexpr std::array<std::string_view, 5> kNames{"cautious", "calm", "balanced", "ambitious", "greedy"};
};

template <>
struct Codec<risk::RiskLimits> : RecordCodec<risk::RiskLimits> {
  using T = risk::RiskLimits;
  static constexpr std::string_view kName = "RiskLimits";
  static constexpr auto kFields = std::tuple{
      required("level", &T::level),
      required("maxLeverage", &T::max_leverage),
      required("maxConcurrentPositions", &T::max_concurrent_positions),
      required("maxCapitalPct", &T::max_capital_pct),
      required("dailyLossLimitPct", &T::daily_loss_limit_pct),
      required("frThresholdPct", &T::fr_threshold_pct),
      required("maxDepthSharePct", &T::max_depth_share_pct),
  };
};

template <>
struct Codec<risk::ViewThresholds> : RecordCodec<risk::ViewThresholds> {
  using T = risk::ViewThresholds;
  static constexpr std::string_view kName = "ViewThresholds";
  static constexpr auto kFields = std::tuple{
      defaulted("sameDirectionPct", &T::same_direction_pct),
      defaulted("singleCoinPct", &T::single_coin_pct),
      defaulted("stress20Pct", &T::stress20_pct),
  };
};

template <>
struct Codec<risk::RiskConfig> : RecordCodec<risk::RiskConfig> {
  using T = risk::RiskConfig;
  static constexpr std::string_view kName = "RiskConfig";
  static constexpr auto kFields = std::tuple{
      required("level", &T::level),
      defaulted("balance", &T::balance),
      defaulted("closeOnStop", &T::close_on_stop),
      defaulted("dailyLossOverridePct", &T::daily_loss_override_pct),
      defaulted("viewThresholds", &T::view_thresholds),
  };
};

template <>
struct Codec<risk::RiskStatus> : RecordCodec<risk::RiskStatus> {
  using T = risk::RiskStatus;
  static constexpr std::string_view kName = "RiskStatus";
  static constexpr auto kFields = std::tuple{
      required("limits", &T::limits),
      required("balance", &T::balance),
      required("closeOnStop", &T::close_on_stop),
      required("maxCapitalQuote", &T::max_capital_quote),
      defaulted("dailyLossOverridePct", &T::daily_loss_override_pct),
      required("effectiveDailyLossPct", &T::effective_daily_loss_pct),
      required("dailyLossOverrideCapped", &T::daily_loss_override_capped),
      required("viewThresholds", &T::view_thresholds),
      defaulted("configUnreadable", &T::config_unreadable).omit_if(is_none<std::string>),
  };
};

}  // namespace velmora::json
