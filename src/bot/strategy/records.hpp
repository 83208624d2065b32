#pragma once
// The strategy model's small records: the unit enums of strategies, cycles and orders, the exit
// reasons of a cycle, the planned order with its role, the fill, the note, the utilisation
// counters and the portfolio risk settings. Their JSON forms are declared below.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/shape.hpp"

namespace velmora::bot::strategy {

// Declaration order is the order of the names (and of the lists in the readers' messages).
enum class Side : std::uint8_t { Long, Short, Neutral };
enum class MarketKind : std::uint8_t { Futures, Spot };
enum class StrategyKind : std::uint8_t { Dca, Grid };
enum class GridSpacing : std::uint8_t { Arith, Geom };
enum class CrossDirection : std::uint8_t { Up, Down };
enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Limit, Market, StopMarket };
enum class OrderState : std::uint8_t { Planned, Submitted, Open, PartiallyFilled, Filled, Canceled, Rejected, Expired };
enum class FillKind : std::uint8_t { Fill, Funding, Liquidation };
enum class Liquidity : std::uint8_t { Maker, Taker };

// Why a cycle ended; the names are stored with closed cycles and backtest cycles.
enum class ExitReason : std::uint8_t {
  Tp,
  Trail,
  Sl,
  Liq,
  Stop,
  GridTp,
  Timeout,
  Ddstop,
  PortfolioDd,
  DailyStop,
  RemoteKill,
  Manual,
  KeyResetBookClose,
  End,
  SizeDown,
};

std::string_view kind_name(StrategyKind k);
// "dca" or "grid" for each kind, in the same order.
std::vector<std::string> kind_names(std::span<const StrategyKind> kinds);
std::string_view exit_reason_name(ExitReason r);
// The label of a position's exit reason text, by exact comparison: "sl", "tp", "horizon", "maxLoss",
// "breakeven", "liq" or "other".
std::string_view exit_reason_name(std::string_view reason);

// The role of a planned order; only safety orders (u8) and grid levels (u16) carry an index.
struct OrderRole {
  enum class Kind : std::uint8_t { Base, Safety, TakeProfit, StopLoss, GridBuy, GridSell, Close };
  Kind role = Kind::Base;
  std::uint16_t index = 0;

  static OrderRole base() { return {Kind::Base, 0}; }
  static OrderRole safety(std::uint8_t i) { return {Kind::Safety, i}; }
  static OrderRole take_profit() { return {Kind::TakeProfit, 0}; }
  static OrderRole stop_loss() { return {Kind::StopLoss, 0}; }
  static OrderRole grid_buy(std::uint16_t i) { return {Kind::GridBuy, i}; }
  static OrderRole grid_sell(std::uint16_t i) { return {Kind::GridSell, i}; }
  static OrderRole close() { return {Kind::Close, 0}; }
  bool has_index() const { return role == Kind::Safety || role == Kind::GridBuy || role == Kind::GridSell; }
  bool operator==(const OrderRole&) const = default;
};

// An order that a cycle plans or has placed; only written.
struct PlannedOrder {
  std::string client_id;
  OrderRole role;
  OrderSide side = OrderSide::Buy;
  OrderType kind = OrderType::Limit;
  double price = 0.0;
  double qty = 0.0;
  std::uint32_t active_from_leg = 0;
  OrderState state = OrderState::Planned;
  bool operator==(const PlannedOrder&) const = default;
};

// One simulated fill, funding charge or liquidation of a cycle; every member is required.
struct Fill {
  std::string client_id;
  std::uint64_t ts = 0;
  double price = 0.0;
  double qty = 0.0;  // signed: positive buys
  Liquidity liquidity = Liquidity::Taker;
  double fee_quote = 0.0;
  double realized_quote = 0.0;
  std::uint64_t bar_open_ms = 0;
  std::uint32_t leg = 0;
  FillKind kind = FillKind::Fill;
  bool operator==(const Fill&) const = default;
};

// A note of the strategy engine or manager about a bot; only written (notes live in memory).
struct StrategyNote {
  std::uint64_t at_ms = 0;
  std::string bot_id;
  std::string symbol;
  std::string key;
  std::optional<std::string> detail;
  bool operator==(const StrategyNote&) const = default;
};

// Sums over the counted bars; every member is required when the record is given.
struct Utilisation {
  double margin_bars = 0.0;
  double commit_bars = 0.0;
  double bars = 0.0;
  bool operator==(const Utilisation&) const = default;
};

// The portfolio risk settings of the strategy bots (meta value "strategy_risk").
struct StrategyRisk {
  static constexpr double kDefaultPortfolioDdPct = 15.0;
  double portfolio_dd_pct = kDefaultPortfolioDdPct;
  std::optional<double> budget_cap_pct;
  bool operator==(const StrategyRisk&) const = default;
};

}  // namespace velmora::bot::strategy

namespace velmora::json {

template <>
struct Codec<bot::strategy::Side> : UnitEnumCodec<bot::strategy::Side> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 3> kNames{"long", "short", "neutral"};
};
template <>
struct Codec<bot::strategy::MarketKind> : UnitEnumCodec<bot::strategy::MarketKind> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"futures", "spot"};
};
template <>
struct Codec<bot::strategy::StrategyKind> : UnitEnumCodec<bot::strategy::StrategyKind> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"dca", "grid"};
};
template <>
struct Codec<bot::strategy::GridSpacing> : UnitEnumCodec<bot::strategy::GridSpacing> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"arith", "geom"};
};
template <>
struct Codec<bot::strategy::CrossDirection> : UnitEnumCodec<bot::strategy::CrossDirection> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"up", "down"};
};
template <>
struct Codec<bot::strategy::OrderSide> : UnitEnumCodec<bot::strategy::OrderSide> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"buy", "sell"};
};
template <>
struct Codec<bot::strategy::OrderType> : UnitEnumCodec<bot::strategy::OrderType> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 3> kNames{"limit", "market", "stopMarket"};
};
template <>
struct Codec<bot::strategy::OrderState> : UnitEnumCodec<bot::strategy::OrderState> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 8> kNames{"planned", "submitted", "open",     "partiallyFilled",
                                                          "filled",  "canceled",  "rejected", "expired"};
};
template <>
struct Codec<bot::strategy::FillKind> : UnitEnumCodec<bot::strategy::FillKind> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 3> kNames{"fill", "funding", "liquidation"};
};
template <>
struct Codec<bot::strategy::Liquidity> : UnitEnumCodec<bot::strategy::Liquidity> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 2> kNames{"maker", "taker"};
};
template <>
struct Codec<bot::strategy::ExitReason> : UnitEnumCodec<bot::strategy::ExitReason> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::array<std::string_view, 15> kNames{
      "tp",          "trail",     "sl",         "liq",    "stop",              "gridTp", "timeout", "ddstop",
      "portfolioDd", "dailyStop", "remoteKill", "manual", "keyResetBookClose", "end",    "sizeDown"};
};

// Written only: {"role":"<name>"}, then "index" for the roles that carry one.
template <>
struct Codec<bot::strategy::OrderRole> {
  static constexpr std::array<std::string_view, 7> kNames{"base",    "safety",   "takeProfit", "stopLoss",
                                                          "gridBuy", "gridSell", "close"};
  static Value write(const bot::strategy::OrderRole& r);
  static shape::Type describe(shape::Registry& r);
};

template <>
struct Codec<bot::strategy::PlannedOrder> : WriteOnlyRecord<bot::strategy::PlannedOrder> {
  using T = bot::strategy::PlannedOrder;
  static constexpr auto kFields = std::tuple{
      required("clientId", &T::client_id), required("role", &T::role),   required("side", &T::side),
      required("kind", &T::kind),          required("price", &T::price), required("qty", &T::qty),
      required("activeFromLeg", &T::active_from_leg), required("state", &T::state),
  };
};

template <>
struct Codec<bot::strategy::Fill> : RecordCodec<bot::strategy::Fill> {
  using T = bot::strategy::Fill;
  static constexpr std::string_view kName = "Fill";
  static constexpr auto kFields = std::tuple{
      required("clientId", &T::client_id),
      required("ts", &T::ts),
      required("price", &T::price),
      required("qty", &T::qty),
      required("liquidity", &T::liquidity),
      required("feeQuote", &T::fee_quote),
      required("realizedQuote", &T::realized_quote),
      required("barOpenMs", &T::bar_open_ms),
      required("leg", &T::leg),
      required("kind", &T::kind),
  };
};

template <>
struct Codec<bot::strategy::StrategyNote> : WriteOnlyRecord<bot::strategy::StrategyNote> {
  using T = bot::strategy::StrategyNote;
  static constexpr auto kFields = std::tuple{
      required("atMs", &T::at_ms), required("botId", &T::bot_id), required("symbol", &T::symbol),
      required("key", &T::key),    required("detail", &T::detail),
  };
};

template <>
struct Codec<bot::strategy::Utilisation> : RecordCodec<bot::strategy::Utilisation> {
  using T = bot::strategy::Utilisation;
  static constexpr std::string_view kName = "Utilisation";
  static constexpr auto kFields = std::tuple{
      required("marginBars", &T::margin_bars),
      required("commitBars", &T::commit_bars),
      required("bars", &T::bars),
  };
};

template <>
struct Codec<bot::strategy::StrategyRisk> : RecordCodec<bot::strategy::StrategyRisk> {
  using T = bot::strategy::StrategyRisk;
  static constexpr std::string_view kName = "StrategyRisk";
  static constexpr auto kFields = std::tuple{
      required("portfolioDdPct", &T::portfolio_dd_pct),
      defaulted("budgetCapPct", &T::budget_cap_pct),
  };
};

}  // namespace velmora::json
