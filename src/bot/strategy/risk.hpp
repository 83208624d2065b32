#pragma once
// The portfolio risk settings of the strategy bots: the drawdown of the portfolio breaker and the cap on the
// budget they may reserve together, their view, the setter with the breaker's re-arm, and the stored form.
#include <cstdint>
#include <optional>

#include "bot/strategy/manager.hpp"
#include "json/codec.hpp"
#include "risk/risk.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy {

struct StrategyRiskView {
  double portfolio_dd_pct = 0.0;
  double portfolio_dd_default_pct = StrategyRisk::kDefaultPortfolioDdPct;
  double budget_cap_pct = 0.0;
  double level_budget_cap_pct = 0.0;
  std::uint8_t max_leverage = 0;
  double balance = 0.0;
  double reserved_budget = 0.0;
  double pnl_quote = 0.0;
  double peak_pnl_quote = 0.0;
  bool tripped = false;
  double day_pnl_quote = 0.0;
  std::uint32_t breaker_bots = 0;
  double breaker_budget = 0.0;
  std::uint32_t bot_count = 0;
  bool operator==(const StrategyRiskView&) const = default;
  json::Value serialize() const;
};

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::engine {

inline constexpr const char* kRiskKey = "strategy_risk";

// The settings as JSON under "strategy_risk"; store failures are ignored.
void persist_risk(const lib::App& app, const StrategyRisk& risk);

}  // namespace velmora::bot::strategy::engine

namespace velmora::bot::strategy::commands {

inline constexpr std::uint64_t kDayMs = 86'400'000;

// The level's ceiling on the strategies' total budget, in percent of the balance: 20, 30, 40, 60, 80.
double level_cap_pct(risk::RiskLevel level);
// The user's cap where it is set, finite, above 0 and below the level's; the level's otherwise.
double effective_cap_pct(const StrategyRisk& risk, risk::RiskLevel level);
// The risk settings' limits and balance; the defaults when no risk manager is registered.
risk::RiskLimits risk_limits(const lib::App& app);
double risk_balance(const lib::App& app);

StrategyRiskView risk_view(const lib::App& app, const StrategyManager& manager);
// Takes op_lock. A re-arm refused on the trip's UTC day still leaves the new settings stored.
Result<StrategyRiskView> risk_set(const lib::App& app, StrategyManager& manager, std::optional<double> portfolio_dd_pct,
                                  std::optional<double> budget_cap_pct, bool rearm);

}  // namespace velmora::bot::strategy::commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::StrategyRiskView> : WriteOnlyRecord<bot::strategy::StrategyRiskView> {
  using T = bot::strategy::StrategyRiskView;
  static constexpr auto kFields = std::tuple{
      required("portfolioDdPct", &T::portfolio_dd_pct), required("portfolioDdDefaultPct", &T::portfolio_dd_default_pct),
      required("budgetCapPct", &T::budget_cap_pct),     required("levelBudgetCapPct", &T::level_budget_cap_pct),
      required("maxLeverage", &T::max_leverage),        required("balance", &T::balance),
      required("reservedBudget", &T::reserved_budget),  required("pnlQuote", &T::pnl_quote),
      required("peakPnlQuote", &T::peak_pnl_quote),     required("tripped", &T::tripped),
      required("dayPnlQuote", &T::day_pnl_quote),       required("breakerBots", &T::breaker_bots),
      required("breakerBudget", &T::breaker_budget),    required("botCount", &T::bot_count),
  };
};

}  // namespace velmora::json
