#pragma once
// The Binance futures trading rules of a symbol, kept process-wide for 900 s so a burst of alerts or
// editor checks costs at most one exchange request per symbol.
#include <chrono>
#include <string_view>

#include "exchange/live_orders.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::commands {

inline constexpr std::uint64_t kSymbolRulesTtlS = 900;

// Keyed by the upper-case symbol; only successes are kept. The failure message is the exchange's.
Result<exchange::SymbolRules> symbol_minimum(lib::App& app, std::string_view symbol);

}  // namespace velmora::bot::strategy::commands
