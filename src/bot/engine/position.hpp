#pragma once
// One position of a signal bot's book, and its one JSON form: the store row's body, the
// status replies and the planned position of a pending alert entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/records.hpp"
#include "signal/records.hpp"

namespace velmora::bot::engine {

struct OpenPosition {
  std::string signal_id;
  BotKind bot_kind = BotKind::Futures;
  std::string exchange_id;
  std::string symbol;
  std::optional<std::string> timeframe;
  Direction direction = Direction::Long;
  double entry = 0.0;
  double tp = 0.0;
  double sl = 0.0;             // while breakeven_armed the stop in force is entry
  double signal_entry = 0.0;   // the plan's levels are measured from it
  double risk_r = 0.0;         // 1R as a price distance; 0 switches the plan off
  std::optional<signal::ManagementPlan> plan;
  bool breakeven_armed = false;
  double partial_fraction = 0.0;
  std::optional<double> partial_price;
  std::uint64_t horizon_ms = 0;  // 0: no horizon
  std::uint8_t leverage = 0;
  double capital = 0.0;
  std::optional<double> fr_at_open;
  std::optional<double> ld_at_open;
  std::uint64_t opened_at = 0;
  bool live = false;
  double qty = 0.0;
  std::optional<std::int64_t> entry_order_id;
  std::optional<std::int64_t> stop_algo_id;
  std::optional<std::int64_t> tp_algo_id;
  bool stop_at_breakeven = false;
  bool unprotected = false;
  double partial_qty = 0.0;
  SizingMode sizing_mode = SizingMode::Fixed;
  std::optional<double> risk_pct;
  double notional_usdt = 0.0;
  double effective_leverage = 0.0;
  bool risk_capped = false;
  std::string tp_target = "tp1";  // "tp1".."tp3" or "custom:<pct>"
  std::optional<std::string> tp_fallback_from;
  bool manual = false;
  std::uint64_t last_seen_ms = 0;
  // When the exchange was first found flat while what closed the position could not be read; the close is recorded
  // as the exchange's once the read has failed for long enough.
  std::optional<std::uint64_t> fate_undecided_since;
  bool operator==(const OpenPosition&) const = default;

  // Compact JSON text of the object form.
  std::string serialize() const;
  json::Value to_value() const;
  // One record (object or array form) followed by nothing but white space.
  static Result<OpenPosition> deserialize_json(std::string_view text);
  static Result<OpenPosition> from_value(const json::Value& v);

  // The JSON key of the first non-optional float that is not finite: the JSON form has no
  // way to carry it, so such a position must not be stored.
  std::optional<std::string_view> first_non_finite() const;

  // N: notionalUsdt when above 0, else (effectiveLeverage when above 0, else leverage) × capital.
  double notional() const;
  // L: the whole leverage N needs on the capital, from 1 to max(leverage, 1).
  std::uint8_t whole_leverage() const;

  // Net profit in percent of the margin at this price, after fees and any partial take.
  double net_pnl_pct(double price) const;
};

}  // namespace velmora::bot::engine

namespace velmora::json {

template <>
struct Codec<bot::engine::OpenPosition> : RecordCodec<bot::engine::OpenPosition> {
  using T = bot::engine::OpenPosition;
  static constexpr std::string_view kName = "OpenPosition";
  static constexpr auto kFields = std::tuple{
      required("signalId", &T::signal_id),
      required("botKind", &T::bot_kind),
      required("exchangeId", &T::exchange_id),
      required("symbol", &T::symbol),
      defaulted("timeframe", &T::timeframe),
      required("direction", &T::direction),
      required("entry", &T::entry),
      required("tp", &T::tp),
      required("sl", &T::sl),
      defaulted("signalEntry", &T::signal_entry),
      defaulted("riskR", &T::risk_r),
      defaulted("plan", &T::plan),
      defaulted("breakevenArmed", &T::breakeven_armed),
      defaulted("partialFraction", &T::partial_fraction),
      defaulted("partialPrice", &T::partial_price),
      defaulted("horizonMs", &T::horizon_ms),
      required("leverage", &T::leverage),
      required("capital", &T::capital),
      defaulted("frAtOpen", &T::fr_at_open),
      defaulted("ldAtOpen", &T::ld_at_open),
      required("openedAt", &T::opened_at),
      defaulted("live", &T::live),
      defaulted("qty", &T::qty),
      defaulted("entryOrderId", &T::entry_order_id),
      defaulted("stopAlgoId", &T::stop_algo_id),
      defaulted("tpAlgoId", &T::tp_algo_id),
      defaulted("stopAtBreakeven", &T::stop_at_breakeven),
      defaulted("unprotected", &T::unprotected),
      defaulted("partialQty", &T::partial_qty),
      defaulted("sizingMode", &T::sizing_mode),
      defaulted("riskPct", &T::risk_pct),
      defaulted("notionalUsdt", &T::notional_usdt),
      defaulted("effectiveLeverage", &T::effective_leverage),
      defaulted("riskCapped", &T::risk_capped),
      defaulted("tpTarget", &T::tp_target),
      defaulted("tpFallbackFrom", &T::tp_fallback_from),
      defaulted("manual", &T::manual).omit_if([](const bool& m) { return !m; }),
      defaulted("lastSeenMs", &T::last_seen_ms).omit_if([](const std::uint64_t& t) { return t == 0; }),
      defaulted("fateUndecidedSince", &T::fate_undecided_since).omit_if(is_none<std::uint64_t>),
  };
};

}  // namespace velmora::json
