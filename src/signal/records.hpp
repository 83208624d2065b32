#pragma once
// The maker's signal records as the service sends them (snake_case members): the signal with
// its confluence items and management plan, and the outcome the service reports for a signal.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/records.hpp"
#include "json/codec.hpp"

namespace velmora::signal {

using bot::Direction;

struct ConfluenceItem {
  std::string source;
  double score = 0.0;
  double weighted = 0.0;
  bool operator==(const ConfluenceItem&) const = default;
};

// Points in R (multiples of the position's initial risk). A plan with every point absent is
// still a plan, different from no plan.
struct ManagementPlan {
  std::optional<double> breakeven_at_r;
  std::optional<double> partial_at_r;
  std::optional<double> partial_fraction;
  bool operator==(const ManagementPlan&) const = default;

  // An object, or an array of up to three values in member order.
  static Result<ManagementPlan> from_json(std::string_view text);
};

struct Signal {
  std::string id;
  std::string symbol;
  std::optional<std::string> timeframe;
  std::optional<std::string> market_type;
  Direction direction = Direction::Long;
  std::string mode;
  double entry = 0.0;
  std::vector<double> tp;  // tp1, tp2, tp3
  double sl = 0.0;
  double confidence = 0.0;
  std::optional<std::string> regime;
  std::vector<ConfluenceItem> confluence;
  std::optional<std::string> combo;
  double rr = 0.0;
  std::optional<double> investment_score;
  bool regenerated = false;
  std::optional<std::string> regenerated_at;
  std::optional<ManagementPlan> management_plan;
  std::optional<json::Value> instrumentation;  // an object, members in the order received
  std::string expires_at;                      // date-time texts exactly as received
  std::string created_at;
  bool operator==(const Signal&) const = default;

  // One JSON array of signal objects, in the order given (the signal_recent reply).
  static std::string serialize(const std::vector<Signal>& signals);
  // One signal from JSON text: a member given twice is refused.
  static Result<Signal> from_json(std::string_view text);
};

struct Execution {
  bool partial_reachable = false;
  bool operator==(const Execution&) const = default;
};

// How the service says a signal ended. Every member has a default: {} is an outcome.
struct OstrelOutcome {
  std::string exit_type;  // "tp_hit", "sl_hit", "be_scratch", "invalidated"
  std::string exit_at;
  std::optional<double> exit_price;
  std::string market_type;
  double stop_loss = 0.0;
  std::vector<double> take_profit;
  std::optional<json::Value> management_plan;  // only whether it was given (and not null) matters
  std::string invalidation_reason;
  std::optional<Execution> execution;
  bool operator==(const OstrelOutcome&) const = default;

  // The outcome held in the member "data" of the service's reply text.
  static Result<OstrelOutcome> from_json(std::string_view reply_text);
};

}  // namespace velmora::signal

namespace velmora::json {

template <>
struct Codec<signal::ConfluenceItem> : RecordCodec<signal::ConfluenceItem> {
  using T = signal::ConfluenceItem;
  static constexpr std::string_view kName = "ConfluenceItem";
  static constexpr auto kFields = std::tuple{
      required("source", &T::source),
      defaulted("score", &T::score),
      defaulted("weighted", &T::weighted),
  };
};

template <>
struct Codec<signal::ManagementPlan> : RecordCodec<signal::ManagementPlan> {
  using T = signal::ManagementPlan;
  static constexpr std::string_view kName = "ManagementPlan";
  static constexpr auto kFields = std::tuple{
      defaulted("breakeven_at_r", &T::breakeven_at_r),
      defaulted("partial_at_r", &T::partial_at_r),
      defaulted("partial_fraction", &T::partial_fraction),
  };
};

template <>
struct Codec<signal::Signal> : RecordCodec<signal::Signal> {
  using T = signal::Signal;
  static constexpr std::string_view kName = "Signal";
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("symbol", &T::symbol),
      defaulted("timeframe", &T::timeframe),
      defaulted("market_type", &T::market_type),
      required("direction", &T::direction),
      defaulted("mode", &T::mode),
      required("entry", &T::entry),
      defaulted<NullAsEmpty<std::vector<double>>>("tp", &T::tp),
      required("sl", &T::sl),
      defaulted("confidence", &T::confidence),
      defaulted("regime", &T::regime),
      defaulted<NullAsEmpty<std::vector<signal::ConfluenceItem>>>("confluence", &T::confluence),
      defaulted("combo", &T::combo),
      defaulted("rr", &T::rr),
      defaulted("investment_score", &T::investment_score),
      defaulted("regenerated", &T::regenerated),
      defaulted("regenerated_at", &T::regenerated_at),
      defaulted("management_plan", &T::management_plan),
      defaulted<Nullable<Value, FreeObject>>("instrumentation", &T::instrumentation),
      required("expires_at", &T::expires_at),
      required("created_at", &T::created_at),
  };
};

template <>
struct Codec<signal::Execution> : RecordCodec<signal::Execution> {
  using T = signal::Execution;
  static constexpr std::string_view kName = "Execution";
  static constexpr auto kFields = std::tuple{defaulted("partial_reachable", &T::partial_reachable)};
};

template <>
struct Codec<signal::OstrelOutcome> : RecordCodec<signal::OstrelOutcome> {
  using T = signal::OstrelOutcome;
  static constexpr std::string_view kName = "OstrelOutcome";
  static constexpr auto kFields = std::tuple{
      defaulted("exit_type", &T::exit_type),
      defaulted("exit_at", &T::exit_at),
      defaulted("exit_price", &T::exit_price),
      defaulted("market_type", &T::market_type),
      defaulted("stop_loss", &T::stop_loss),
      defaulted("take_profit", &T::take_profit),
      defaulted<Nullable<Value, AnyValue>>("management_plan", &T::management_plan),
      defaulted("invalidation_reason", &T::invalidation_reason),
      defaulted("execution", &T::execution),
  };
};

}  // namespace velmora::json
