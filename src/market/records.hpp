#pragma once
// The market data the maker's service sends (snake_case members) and the combo catalogue, read
// tolerantly from the service and written in camelCase to the front end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace velmora::market {

struct FundingRate {
  std::string symbol;
  double rate = 0.0;
  std::string next_funding;
  double annualized = 0.0;
  bool operator==(const FundingRate&) const = default;
};

struct FundingRatesResponse {
  std::vector<FundingRate> rates;
  std::optional<bool> available;  // absent and null count as available
  bool stale = false;             // used once, never cached
  bool operator==(const FundingRatesResponse&) const = default;

  bool usable() const { return available.value_or(true); }
};

struct DepthAnalysis {
  std::string symbol;
  double bid_depth_usd = 0.0;
  double ask_depth_usd = 0.0;
  double imbalance = 0.0;
  double spread_bps = 0.0;
  bool truncated = false;
  std::string source;  // names the market between full stops (".spot.") when the service says which
  bool operator==(const DepthAnalysis&) const = default;
};

struct BtcMacro {
  double price = 0.0;
  double change_pct = 0.0;
  std::string trend;
  double trend_strength = 0.0;
  std::string market_phase;
  bool btcd_veto_long = false;
  std::string pulse_alert;
  bool operator==(const BtcMacro&) const = default;
};

struct ComboRecord {
  std::uint32_t n = 0;
  double win_rate = 0.0;  // units as the service gives them
  double avg_pnl = 0.0;
  bool operator==(const ComboRecord&) const = default;
};

struct ComboEntry {
  std::string id;
  std::string name;
  std::string description;
  std::string sequence_human;
  std::string status;
  ComboRecord live;
  ComboRecord backtest;
  bool operator==(const ComboEntry&) const = default;

  // The whole catalogue: one JSON array of entries; any fault refuses all of it.
  static Result<std::vector<ComboEntry>> from_json(std::string_view text);
  // The catalogue as the front end reads it.
  static json::Value serialize(const std::vector<ComboEntry>& entries);
};

}  // namespace velmora::market

namespace velmora::json {

template <>
struct Codec<market::FundingRate> : RecordCodec<market::FundingRate> {
  using T = market::FundingRate;
  static constexpr std::string_view kName = "FundingRate";
  static constexpr auto kFields = std::tuple{
      required("symbol", &T::symbol),
      required("rate", &T::rate),
      defaulted("next_funding", &T::next_funding),
      defaulted("annualized", &T::annualized),
  };
};

template <>
struct Codec<market::FundingRatesResponse> : RecordCodec<market::FundingRatesResponse> {
  using T = market::FundingRatesResponse;
  static constexpr std::string_view kName = "FundingRatesResponse";
  static constexpr auto kFields = std::tuple{
      defaulted("rates", &T::rates),
      defaulted("available", &T::available),
      defaulted("stale", &T::stale),
  };
};

template <>
struct Codec<market::DepthAnalysis> : RecordCodec<market::DepthAnalysis> {
  using T = market::DepthAnalysis;
  static constexpr std::string_view kName = "DepthAnalysis";
  static constexpr auto kFields = std::tuple{
      required("symbol", &T::symbol),
      required("bid_depth_usd", &T::bid_depth_usd),
      required("ask_depth_usd", &T::ask_depth_usd),
      defaulted("imbalance", &T::imbalance),
      defaulted("spread_bps", &T::spread_bps),
      defaulted("truncated", &T::truncated),
      defaulted("source", &T::source),
  };
};

template <>
struct Codec<market::BtcMacro> : RecordCodec<market::BtcMacro> {
  using T = market::BtcMacro;
  static constexpr std::string_view kName = "BtcMacro";
  static constexpr auto kFields = std::tuple{
      required("price", &T::price),
      defaulted("change_pct", &T::change_pct),
      required("trend", &T::trend),
      defaulted("trend_strength", &T::trend_strength),
      defaulted("market_phase", &T::market_phase),
      defaulted("btcd_veto_long", &T::btcd_veto_long),
      defaulted("pulse_alert", &T::pulse_alert),
  };
};

template <>
struct Codec<market::ComboRecord> : RecordCodec<market::ComboRecord> {
  using T = market::ComboRecord;
  static constexpr std::string_view kName = "ComboRecord";
  static constexpr auto kFields = std::tuple{
      defaulted("n", &T::n),
      defaulted("winRate", &T::win_rate).also_read_as("win_rate"),
      defaulted("avgPnl", &T::avg_pnl).also_read_as("avg_pnl"),
  };
};

template <>
struct Codec<market::ComboEntry> : RecordCodec<market::ComboEntry> {
  using T = market::ComboEntry;
  static constexpr std::string_view kName = "ComboEntry";
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      defaulted("description", &T::description),
      defaulted("sequenceHuman", &T::sequence_human).also_read_as("sequence_human"),
      defaulted("status", &T::status),
      defaulted("live", &T::live),
      defaulted("backtest", &T::backtest),
  };
};

}  // namespace velmora::json
