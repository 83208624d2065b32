#include "bot/engine/precheck_rules.hpp"

#include <algorithm>
#include <cmath>

#include "signal/time.hpp"

namespace velmora::bot::engine::precheck_rules {
namespace {


bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

SizeOutcome size(const BotConfig& config, const signal::Signal& s, double price, std::uint8_t leverage,
                 TakeProfitTarget target, ResolvedTarget resolved) {
  const double capital = config.capital;
  const double max_notional = capital * leverage;
  const double stop_distance = std::abs(price - s.sl) / price;

  SizedEntry e{.sizing_mode = config.sizing, .target = target, .resolved = std::move(resolved), .entry = price,
               .leverage = leverage};
  if (config.sizing == SizingMode::Fixed) {
    e.notional_usdt = max_notional;
    e.qty = price > 0 ? max_notional / price : 0.0;
    e.effective_leverage = leverage;
  } else {
    if (!finite_positive(price) || !finite_positive(stop_distance)) return Skip{"sizingInvalidStop", {}};
    const double risk_pct = std::clamp(config.risk_per_trade_pct, 0.1, 5.0);
    const double risk_notional = capital * risk_pct / 100.0 / (stop_distance + 0.0012);
    e.risk_pct = risk_pct;
    e.notional_usdt = max_notional < risk_notional ? max_notional : risk_notional;
    e.risk_capped = risk_notional > max_notional;
    e.effective_leverage = capital > 0 ? e.notional_usdt / capital : 0.0;
    e.qty = e.notional_usdt / price;
  }

  if (config.kind != BotKind::Spot && stop_beyond_liquidation(stop_distance, e.notional_usdt, capital, leverage))
    return Skip{"liveStopBeyondLiquidation", {}};
  return e;
}

}  // namespace

// A stop past the liquidation distance would never be reached: the position would be
// liquidated first. The margin of 2.5 % and the factor 0.9 leave room for fees and funding.
bool stop_beyond_liquidation(double stop_distance, double notional, double capital, std::uint8_t leverage) {
  const double top = std::max<double>(leverage, 1);
  double n = top;
  if (notional > 0 && capital > 0) {
    n = std::trunc(std::clamp(std::min(std::ceil(notional / capital), top), 0.0, 255.0));
    if (n == 0) n = 1;
  }
  return std::isnan(stop_distance) || stop_distance >= (1.0 / n - 0.025) * 0.9;
}

SizeOutcome size_entry(const BotConfig& config, const signal::Signal& s, std::optional<double> price,
                       std::int64_t now, std::uint8_t leverage, bool manual) {
  const bool is_long = s.direction == Direction::Long;
  if (manual) {
    if (!price || !finite_positive(*price)) return Skip{"priceUnavailable", {}};
    if (is_long ? *price <= s.sl : *price >= s.sl) return Skip{"stopPassed", {}};
  } else {
    if (!price || !(*price > 0)) return Skip{"priceUnavailable", {}};
    switch (signal::time::entry_time(s, *price, now < 0 ? 0 : static_cast<std::uint64_t>(now))) {
      case signal::time::EntryDecision::Wait: return Wait{};
      case signal::time::EntryDecision::Crossed: return Skip{"fillCrossedLevel", {}};
      case signal::time::EntryDecision::Enter: break;
    }
  }
  const TakeProfitTarget target = take_profit::target_for_symbol(config, s.symbol);
  auto resolved = take_profit::resolve_target(s, target, *price);
  if (!resolved) {
    Skip skip = std::move(resolved.error());
    if (manual && skip.reason == "tpNotBeyondFill") skip.reason = "targetPassedBeforeEntry";
    return skip;
  }
  return size(config, s, *price, leverage, target, std::move(*resolved));
}

std::uint8_t leverage_cap(const BotConfig& config, const risk::RiskLimits& limits) {
  if (config.kind == BotKind::Spot) return 1;
  const std::uint8_t top = std::max<std::uint8_t>(limits.max_leverage, 1);
  return std::clamp<std::uint8_t>(config.leverage, 1, top);
}

LiveTerms exposure_limits(const BotConfig& config, const risk::RiskLimits& limits) {
  const std::uint8_t lev = leverage_cap(config, limits);
  double margin = config.capital * config.max_positions;
  double notional = config.capital * lev;
  auto section = [&](double budget, double max_size) {
    margin = budget;
    const double by_budget = budget * lev;
    // A NaN on either side leaves the largest size.
    notional = by_budget < max_size ? by_budget : max_size;
  };
  if (config.kind == BotKind::TradingView && config.tv) section(config.tv->budget_usdt, config.tv->max_size_usdt);
  if (config.kind == BotKind::Pine && config.pine) section(config.pine->budget_usdt, config.pine->max_size_usdt);
  auto cents = [](double x) { return std::round(x * 100.0) / 100.0; };
  return LiveTerms{.venue = config.exchange_id,
                   .margin_at_risk_usdt = cents(margin),
                   .max_notional_usdt = cents(notional),
                   .max_position_margin_usdt = cents(notional / lev),
                   .leverage = lev,
                   .positions = config.max_positions,
                   .pilot_count = 3,
                   .pilot_notional_usdt = 50.0};
}

}  // namespace velmora::bot::engine::precheck_rules
