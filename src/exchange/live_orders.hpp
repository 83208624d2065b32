#pragma once
// The Binance branch of the venue-neutral operations: the trading rules of one symbol.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "exchange/providers/binance_http.hpp"

namespace velmora::exchange {

class ExchangeManager;

// The trading rules of one symbol on one venue; exists only with both steps above 0.
struct SymbolRules {
  std::optional<double> market_max_qty;  // absent when the venue gives none, or 0 or less
  double step_size = 0.0;
  double min_qty = 0.0;
  double tick_size = 0.0;
  double min_notional = 0.0;
  bool trading = true;
  bool operator==(const SymbolRules&) const = default;
};

// What a tidy of a symbol's own protective orders did.
struct ProtectiveTidy {
  std::optional<std::int64_t> take_profit;  // an own take-profit the caller did not know, kept as its take-profit
  bool cancel_failed = false;               // an own stray order stays: its cancel failed
  bool operator==(const ProtectiveTidy&) const = default;
};

}  // namespace velmora::exchange

namespace velmora::exchange::live_orders {

// One public GET of the futures exchange information for the symbol (after the symbol check).
providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager, std::string_view symbol,
                                                                 std::stop_token stop = {});

// The rules of the first entry named exactly `symbol`, or none.
std::optional<SymbolRules> parse_symbol_rules(std::string_view body, std::string_view symbol);

}  // namespace velmora::exchange::live_orders
