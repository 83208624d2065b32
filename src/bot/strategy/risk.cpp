#include "bot/strategy/risk.hpp"

#include <cmath>
#include <mutex>

#include "bot/strategy/engine/persist.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"

namespace velmora::bot::strategy {

json::Value StrategyRiskView::serialize() const { return json::Codec<StrategyRiskView>::write(*this); }

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::engine {

void persist_risk(const lib::App& app, const StrategyRisk& risk) { store_meta(app, kRiskKey, json::write_text(risk)); }

}  // namespace velmora::bot::strategy::engine

namespace velmora::bot::strategy::commands {

double level_cap_pct(risk::RiskLevel level) {
  switch (level) {
    case risk::RiskLevel::Cautious:
      return 20.0;
    case risk::RiskLevel::Calm:
      return 30.0;
    case risk::RiskLevel::Balanced:
      return 40.0;
    case risk::RiskLevel::Ambitious:
      return 60.0;
    case risk::RiskLevel::Greedy:
      return 80.0;
  }
  return 20.0;
}

double effective_cap_pct(const StrategyRisk& risk, risk::RiskLevel level) {
  const double level_cap = level_cap_pct(level);
  const auto& user = risk.budget_cap_pct;
  return user && std::isfinite(*user) && *user > 0.0 && *user < level_cap ? *user : level_cap;
}

risk::RiskLimits risk_limits(const lib::App& app) {
  const auto manager = app.state<risk::RiskManager>();
  return manager ? manager->limits() : risk::limits_of(risk::RiskConfig{}.level);
}

double risk_balance(const lib::App& app) {
  const auto manager = app.state<risk::RiskManager>();
  return manager ? manager->balance() : risk::RiskConfig{}.balance;
}

StrategyRiskView risk_view(const lib::App& app, const StrategyManager& manager) {
  StrategyRiskView v;
  const auto settings = manager.risk();
  const auto [breakers, count] = manager.breaker_counts();
  const auto limits = risk_limits(app);
  v.portfolio_dd_pct = settings.portfolio_dd_pct;
  v.level_budget_cap_pct = level_cap_pct(limits.level);
  v.budget_cap_pct = effective_cap_pct(settings, limits.level);
  v.max_leverage = limits.max_leverage;
  v.balance = risk_balance(app);
  v.reserved_budget = manager.reserved_budget();
  v.pnl_quote = manager.portfolio_pnl();
  v.peak_pnl_quote = manager.portfolio_peak();
  v.tripped = manager.tripped_day() != 0;
  const std::uint64_t now = app.clock().wall_ms();
  v.day_pnl_quote = manager.day_pnl(now - now % kDayMs);
  v.breaker_bots = breakers;
  v.breaker_budget = manager.breaker_budget();
  v.bot_count = count;
  return v;
}

Result<StrategyRiskView> risk_set(const lib::App& app, StrategyManager& manager, std::optional<double> portfolio_dd_pct,
                                  std::optional<double> budget_cap_pct, bool rearm) {
  std::lock_guard op(manager.op_lock());
  auto settings = manager.risk();
  if (portfolio_dd_pct) {
    const double v = *portfolio_dd_pct;
    if (!(std::isfinite(v) && v > 0.0 && v <= 15.0)) return fail("portfolioDdInvalid");
    settings.portfolio_dd_pct = v;
  }
  if (budget_cap_pct) {
    const double v = *budget_cap_pct;
    if (!(std::isfinite(v) && v > 0.0 && v <= level_cap_pct(risk_limits(app).level))) return fail("budgetCapInvalid");
    settings.budget_cap_pct = v;
  }
  manager.set_risk(settings);
  engine::persist_risk(app, settings);
  if (rearm) {
    const std::uint64_t now = app.clock().wall_ms();
    if (auto st = manager.rearm_breaker(now - now % kDayMs); !st) return std::unexpected(st.error());
    engine::persist_portfolio_state(app, manager);
  }
  return risk_view(app, manager);
}

}  // namespace velmora::bot::strategy::commands
