#pragma once
// The Binance replies read with the strict record reader (members not named are ignored; a missing
// required member or a member of another JSON type makes the whole reply unreadable).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace velmora::exchange::providers {

struct ServerTime {
  std::uint64_t server_time = 0;
};

// The exchange's error reply.
struct RawError {
  std::int64_t code = 0;
  std::string msg;
};

struct RawFuturesPosition {
  std::string symbol;
  std::string position_amt;
  std::string entry_price;
  std::string unrealized_profit;
};

struct RawFuturesAccount {
  std::string total_wallet_balance;
  std::string available_balance;
  std::string total_unrealized_profit;
  std::vector<RawFuturesPosition> positions;
};

// One entry of the income list.
struct RawIncome {
  std::string symbol;
  std::string income_type;
  std::uint64_t time = 0;
  json::Value trade_id;  // any JSON value; null when absent
};

// An exchange-information entry as the symbol lists read it.
struct ListedSymbol {
  std::string symbol;
  std::string status;
  std::string quote_asset;
  std::optional<std::string> contract_type;
};

struct ListedSymbols {
  std::vector<ListedSymbol> symbols;
};

// An exchange-information entry as the trading rules read it.
struct SymbolFilter {
  std::string filter_type;
  std::optional<std::string> step_size;
  std::optional<std::string> min_qty;
  std::optional<std::string> max_qty;
  std::optional<std::string> tick_size;
  std::optional<std::string> notional;
};

struct RulesSymbol {
  std::string symbol;
  std::vector<SymbolFilter> filters;
  std::optional<std::string> status;
};

struct RulesExchangeInfo {
  std::vector<RulesSymbol> symbols;
};

}  // namespace velmora::exchange::providers

namespace velmora::json {

template <>
struct Codec<exchange::providers::ServerTime> : RecordCodec<exchange::providers::ServerTime> {
  using T = exchange::providers::ServerTime;
  static constexpr std::string_view kName = "ServerTime";
  static constexpr auto kFields = std::tuple{required("serverTime", &T::server_time)};
};

template <>
struct Codec<exchange::providers::RawError> : RecordCodec<exchange::providers::RawError> {
  using T = exchange::providers::RawError;
  static constexpr std::string_view kName = "Raw";
  static constexpr auto kFields = std::tuple{required("code", &T::code), defaulted("msg", &T::msg)};
};

template <>
struct Codec<exchange::providers::RawFuturesPosition> : RecordCodec<exchange::providers::RawFuturesPosition> {
  using T = exchange::providers::RawFuturesPosition;
  static constexpr std::string_view kName = "RawFuturesPosition";
  static constexpr auto kFields =
      std::tuple{required("symbol", &T::symbol), required("positionAmt", &T::position_amt),
                 required("entryPrice", &T::entry_price), required("unrealizedProfit", &T::unrealized_profit)};
};

template <>
struct Codec<exchange::providers::RawFuturesAccount> : RecordCodec<exchange::providers::RawFuturesAccount> {
  using T = exchange::providers::RawFuturesAccount;
  static constexpr std::string_view kName = "RawFuturesAccount";
  static constexpr auto kFields = std::tuple{
      required("totalWalletBalance", &T::total_wallet_balance), required("availableBalance", &T::available_balance),
      required("totalUnrealizedProfit", &T::total_unrealized_profit), required("positions", &T::positions)};
};

template <>
struct Codec<exchange::providers::RawIncome> : RecordCodec<exchange::providers::RawIncome> {
  using T = exchange::providers::RawIncome;
  static constexpr std::string_view kName = "RawIncome";
  static constexpr auto kFields =
      std::tuple{defaulted("symbol", &T::symbol), defaulted("incomeType", &T::income_type),
                 required("time", &T::time), defaulted<AnyValue>("tradeId", &T::trade_id)};
};

template <>
struct Codec<exchange::providers::ListedSymbol> : RecordCodec<exchange::providers::ListedSymbol> {
  using T = exchange::providers::ListedSymbol;
  static constexpr std::string_view kName = "SymbolInfo";
  static constexpr auto kFields =
      std::tuple{required("symbol", &T::symbol), required("status", &T::status),
                 required("quoteAsset", &T::quote_asset), defaulted("contractType", &T::contract_type)};
};

template <>
struct Codec<exchange::providers::ListedSymbols> : RecordCodec<exchange::providers::ListedSymbols> {
  using T = exchange::providers::ListedSymbols;
  static constexpr std::string_view kName = "ExchangeInfo";
  static constexpr auto kFields = std::tuple{required("symbols", &T::symbols)};
};

template <>
struct Codec<exchange::providers::SymbolFilter> : RecordCodec<exchange::providers::SymbolFilter> {
  using T = exchange::providers::SymbolFilter;
  static constexpr std::string_view kName = "SymbolFilter";
  static constexpr auto kFields =
      std::tuple{required("filterType", &T::filter_type), defaulted("stepSize", &T::step_size),
                 defaulted("minQty", &T::min_qty),        defaulted("maxQty", &T::max_qty),
                 defaulted("tickSize", &T::tick_size),    defaulted("notional", &T::notional)};
};

template <>
struct Codec<exchange::providers::RulesSymbol> : RecordCodec<exchange::providers::RulesSymbol> {
  using T = exchange::providers::RulesSymbol;
  static constexpr std::string_view kName = "SymbolInfo";
  static constexpr auto kFields = std::tuple{required("symbol", &T::symbol), required("filters", &T::filters),
                                             defaulted("status", &T::status)};
};

template <>
struct Codec<exchange::providers::RulesExchangeInfo> : RecordCodec<exchange::providers::RulesExchangeInfo> {
  using T = exchange::providers::RulesExchangeInfo;
  static constexpr std::string_view kName = "ExchangeInfo";
  static constexpr auto kFields = std::tuple{required("symbols", &T::symbols)};
};

}  // namespace velmora::json
