#include "bot/engine/precheck_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "exchange/venue.hpp"
#include "signal/time.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine::precheck_rules {
namespace {

bool listed_ci(const std::vector<std::string>& list, std::string_view word) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& w) { return text::ascii_iequal(w, word); });
}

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

std::optional<Skip> check_market(BotKind kind, const signal::Signal& s) {
  if (!s.market_type) return std::nullopt;
  const std::string word = text::ascii_lower(text::trim_ws(*s.market_type));
  const std::string_view other = kind == BotKind::Spot ? "futures" : "spot";
  if (word == other) return Skip{"signalOtherMarket", word};
  return std::nullopt;
}

std::optional<Skip> check_filters(const BotConfig& config, const signal::Signal& s) {
  const bool is_long = s.direction == Direction::Long;
  if (config.kind == BotKind::Spot && !is_long) return Skip{"spotLongOnly", {}};
  if (config.min_confidence && *config.min_confidence > s.confidence)
    return Skip{"belowConfidence", fmt::format("{:.0f}%", std::round(s.confidence * 100.0))};
  if (config.direction) {
    const std::string d = text::ascii_lower(*config.direction);
    const bool passes = d == "all" || (d == "long" ? is_long : !is_long);
    if (!passes) return Skip{"directionFiltered", {}};
  }
  if (!config.symbols.empty() && !listed_ci(config.symbols, s.symbol)) return Skip{"symbolFiltered", {}};
  if (!config.combos.empty()) {
    if (!s.combo || s.combo->empty()) return Skip{"comboFiltered", "none"};
    if (!listed_ci(config.combos, *s.combo)) return Skip{"comboFiltered", *s.combo};
  }
  if (!config.engines.empty()) {
    const auto lead = std::find_if(s.confluence.begin(), s.confluence.end(),
                                   [](const signal::ConfluenceItem& c) { return c.weighted > 0 || c.score > 0; });
    if (lead == s.confluence.end()) return Skip{"engineFiltered", "none"};
    if (!listed_ci(config.engines, lead->source)) return Skip{"engineFiltered", lead->source};
  }
  return std::nullopt;
}

bool is_pump_signal(const signal::Signal& s) {
  bool pump = false, structure = false, imbalance = false;
  for (const auto& c : s.confluence) {
    if (!(c.score > 0)) continue;
    pump = pump || c.source == "pump" || c.source == "pumpdump" || c.source == "pump_dump";
    structure = structure || c.source == "choch" || c.source == "msb";
    imbalance = imbalance || c.source == "fvg" || c.source == "ob";
  }
  return pump && structure && imbalance;
}

std::optional<Skip> check_signal(const SignalCheckContext& ctx, bool manual) {
  const signal::Signal& s = ctx.signal;
  const BotConfig& config = ctx.config;
  const auto expires = signal::time::parse_ts_ms(s.expires_at);
  if (!expires || *expires <= ctx.now) return Skip{"expired", {}};
  if (!manual && config.max_signal_age_min != 0) {
    if (const auto created = signal::time::parse_ts_ms(s.created_at)) {
      const std::uint64_t age_min = (ctx.now > *created ? ctx.now - *created : 0) / 60'000;
      if (age_min > config.max_signal_age_min) return Skip{"tooOld", fmt::format("{} min", age_min)};
    }
  }
  if (ctx.vetoed) return Skip{"invalidated", {}};
  if (ctx.regime_vetoed) return Skip{"vetoedByRegime", {}};

  const Skip spot_only{"spotOnlyExchange", {}};
  switch (config.kind) {
    case BotKind::Futures:
    case BotKind::TradingView:
    case BotKind::Pine:
      if (!ctx.futures_venue) return spot_only;
      if (!manual)
        if (auto f = check_filters(config, s)) return f;
      break;
    case BotKind::Spot:
      if (!manual) {
        if (auto f = check_filters(config, s)) return f;
      } else if (s.direction == Direction::Short) {
        return Skip{"spotLongOnly", {}};
      }
      break;
    case BotKind::Pump:
      if (manual) {
        if (!ctx.futures_venue) return spot_only;
      } else {
        if (!is_pump_signal(s)) return Skip{"notPumpSignal", {}};
        if (!ctx.futures_venue) return spot_only;
        if (auto f = check_filters(config, s)) return f;
      }
      break;
  }

  const bool is_long = s.direction == Direction::Long;
  const auto good = [](double v) { return std::isfinite(v) && v > 0; };
  const bool coherent = !s.tp.empty() && good(s.entry) && good(s.sl) && good(s.tp.front()) &&
                        (is_long ? s.tp.front() > s.entry && s.entry > s.sl : s.tp.front() < s.entry && s.entry < s.sl);
  if (!coherent) return Skip{"incoherentGeometry", {}};
  if (ctx.regime == BtcRegime::Unknown) return Skip{"btcGuardUnknown", {}};
  if (ctx.regime == BtcRegime::Break && is_long) return Skip{"btcBreakGuard", {}};
  if (ctx.market_held) return Skip{"marketHeld", {}};
  return std::nullopt;
}

std::uint64_t signal_checks_hold_until(const SignalCheckContext& ctx, bool manual) {
  const signal::Signal& s = ctx.signal;
  std::uint64_t until = signal::time::parse_ts_ms(s.expires_at).value_or(0);
  if (!manual && ctx.config.max_signal_age_min != 0)
    if (const auto created = signal::time::parse_ts_ms(s.created_at)) {
      // The age in whole minutes passes the limit once it reaches limit + 1.
      const std::uint64_t too_old = *created + (static_cast<std::uint64_t>(ctx.config.max_signal_age_min) + 1) * 60'000;
      until = std::min(until, too_old);
    }
  return until;
}

std::optional<Skip> check_capacity(const risk::RiskLimits& limits, const BotConfig& config,
                                   const CapacityCounts& counts) {
  if (counts.open_positions >= limits.max_concurrent_positions)
    return Skip{"maxPositions", fmt::format("{}/{}", counts.open_positions, limits.max_concurrent_positions)};
  if (counts.bot_positions >= config.max_positions)
    return Skip{"botMaxPositions", fmt::format("{}/{}", counts.bot_positions, config.max_positions)};
  if (counts.balance_usdt > 0) {
    const double cap = counts.balance_usdt * limits.max_capital_pct / 100.0;
    if (cap < config.capital) return Skip{"capitalCap", fmt::format("{:.0f}", std::round(cap))};
  }
  return std::nullopt;
}

bool trades_live(const BotConfig& config, BotKind kind) {
  if (kind == BotKind::Spot || kind == BotKind::Pump || !config.live) return false;
  return exchange::venue::check_live_venue(config.exchange_id, exchange::venue::sandbox_enabled()).has_value();
}

Status check_symbol_minimum(std::string_view symbol, double order_notional, double max_size_usdt,
                            std::optional<double> symbol_minimum, bool pine) {
  if (!symbol_minimum || !(*symbol_minimum > order_notional + 1e-9)) return {};
  return fail(fmt::format("{}|{}|{}|{}|{}", pine ? "pineBelowSymbolMinimum" : "tvBelowSymbolMinimum", symbol,
                          text::two_decimals(*symbol_minimum), text::two_decimals(order_notional),
                          text::two_decimals(max_size_usdt)));
}

}  // namespace velmora::bot::engine::precheck_rules

namespace velmora::bot {

std::optional<std::string> live_config_of(const BotManager& bots, BotKind kind) {
  const auto config = bots.config(kind);
  if (!config || !engine::precheck_rules::trades_live(*config, kind)) return std::nullopt;
  return config->exchange_id;
}

}  // namespace velmora::bot
