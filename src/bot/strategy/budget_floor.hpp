#pragma once
// The smallest budget a configuration can run with: against the system's minimum order of 5 and, for Binance
// futures, against the symbol's minimum order notional that live trading needs.
#include <cstdint>
#include <optional>
#include <string>

#include "bot/strategy/config.hpp"
#include "json/codec.hpp"
#include "bot/strategy/view.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::commands {

struct BudgetFloor {
  std::optional<double> min_budget;
  std::uint32_t orders = 0;
  double min_order = 5.0;
  std::string symbol_rules = "notApplicable";  // "ok", "unavailable" or "notApplicable"
  std::optional<double> symbol_min_order;
  std::optional<double> live_min_budget;
  bool operator==(const BudgetFloor&) const = default;
};

// No failure of its own: a failed rules lookup is "unavailable".
BudgetFloor budget_floor(lib::App& app, const StrategyConfig& config);

}  // namespace velmora::bot::strategy::commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::commands::BudgetFloor> : WriteOnlyRecord<bot::strategy::commands::BudgetFloor> {
  using T = bot::strategy::commands::BudgetFloor;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("minBudget", &T::min_budget),
      required("orders", &T::orders),
      required<FiniteOrNull>("minOrder", &T::min_order),
      required("symbolRules", &T::symbol_rules),
      required<FiniteOrNull>("symbolMinOrder", &T::symbol_min_order),
      required<FiniteOrNull>("liveMinBudget", &T::live_min_budget),
  };
};

}  // namespace velmora::json
