#include "bot/strategy/budget_floor.hpp"

#include "bot/strategy/symbol_minimum.hpp"
#include "bot/strategy/validate.hpp"

namespace velmora::bot::strategy::commands {

BudgetFloor budget_floor(lib::App& app, const StrategyConfig& config) {
  BudgetFloor out;
  out.min_budget = validate::min_budget(config, out.min_order);
  if (const auto* g = std::get_if<GridParams>(&config.params))
    out.orders = g->n_grids;
  else
    out.orders = std::get<DcaParams>(config.params).max_so + 1u;
  if (config.exchange_id != "binance" || config.market != MarketKind::Futures) return out;
  const auto rules = symbol_minimum(app, config.symbol);
  if (!rules) {
    out.symbol_rules = "unavailable";
    return out;
  }
  out.symbol_rules = "ok";
  out.symbol_min_order = rules->min_notional;
  out.live_min_budget = validate::min_budget(config, rules->min_notional);
  return out;
}

}  // namespace velmora::bot::strategy::commands
