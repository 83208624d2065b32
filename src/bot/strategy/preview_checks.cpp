#include "bot/strategy/preview_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/ladder.hpp"
#include "bot/strategy/manager.hpp"
#include "exchange/manager.hpp"
#include "lib/app.hpp"

namespace velmora::bot::strategy::backtest {
namespace {

bool drawdown_stop_set(const StrategyConfig& c) {
  return c.max_drawdown_pct && std::isfinite(*c.max_drawdown_pct) && *c.max_drawdown_pct > 0.0;
}

GridPreview grid_part(const StrategyConfig& config, const GridParams& p, double price, double leverage,
                      const CostModel& costs, std::vector<std::string>& warnings) {
  GridPreview g;
  if (const auto* abs = std::get_if<AbsoluteRange>(&p.range)) {
    g.lower = abs->lower;
    g.upper = abs->upper;
  } else {
    const auto& rel = std::get<RelativeRange>(p.range);
    g.lower = price * (1.0 - rel.lower_pct / 100.0);
    g.upper = price * (1.0 + rel.upper_pct / 100.0);
  }
  const std::uint32_t n = p.n_grids == 0 ? 1 : p.n_grids;
  const auto levels = p.spacing == GridSpacing::Geom
                          ? grid::geometric_levels(g.lower, std::pow(g.upper / g.lower, 1.0 / n), n)
                          : grid::arithmetic_levels(g.lower, (g.upper - g.lower) / n, n);
  double above_lowest = 0.0;
  for (std::size_t i = 1; i < levels.size(); ++i) above_lowest += levels[i];
  g.qty_per_level = leverage * config.budget / above_lowest;

  std::size_t nearest = 0;
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (std::abs(levels[i] - price) < std::abs(levels[nearest] - price)) nearest = i;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    GridLevelPreview l{.index = static_cast<std::uint16_t>(i), .price = levels[i], .side = "sell",
                       .qty = g.qty_per_level, .notional = g.qty_per_level * levels[i]};
    if (i == nearest) {
      l.side = "none";
    } else if (price > levels[i]) {
      l.side = "buy";
      ++g.buy_orders;
    } else {
      ++g.sell_orders;
    }
    g.levels.push_back(std::move(l));
  }

  g.profit_per_grid_min_pct = std::numeric_limits<double>::infinity();
  g.profit_per_grid_max_pct = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const double step = (levels[i] / levels[i - 1] - 1.0 - 2.0 * costs.maker) * 100.0;
    g.profit_per_grid_min_pct = std::min(g.profit_per_grid_min_pct, step);
    g.profit_per_grid_max_pct = std::max(g.profit_per_grid_max_pct, step);
  }
  g.min_net_per_grid_pct = (2.0 * costs.maker + 0.0002) * 100.0;
  if (config.side == Side::Long) g.initial_base_qty = g.sell_orders * g.qty_per_level;
  if (config.side == Side::Short) g.initial_base_qty = g.buy_orders * g.qty_per_level;
  g.initial_quote = price * g.initial_base_qty;
  if (p.stop_out_pct && *p.stop_out_pct > 0.0) {
    g.stop_lower = g.lower * (1.0 - *p.stop_out_pct / 100.0);
    if (!p.trailing_up) g.stop_upper = g.upper * (1.0 + *p.stop_out_pct / 100.0);
  }
  const auto liq = validate::grid_liquidation(config.budget, config.side, levels, price, g.qty_per_level, costs.mmr);
  g.liq_price_bottom = liq.below;
  g.liq_price_top = liq.above;

  if (!p.stop_out_pct) warnings.emplace_back(drawdown_stop_set(config) ? "ddStopOnly" : "noStopOut");
  bool liquidation_check = std::holds_alternative<AbsoluteRange>(p.range);
  if (p.trailing_up && p.trail_up_limit && !liquidation_check && g.upper >= *p.trail_up_limit)
    warnings.emplace_back("trailLimitInsideRange");
  if (liquidation_check && !validate::grid_liq_outside_band(config, p, price))
    warnings.emplace_back("gridLiqInsideBandNow");
  return g;
}

DcaLadderPreview dca_part(const StrategyConfig& config, const DcaParams& p, double price, double leverage,
                          const CostModel& costs, double& required_capital, std::vector<std::string>& warnings) {
  DcaLadderPreview d;
  const double sign = config.side == Side::Short ? -1.0 : 1.0;
  d.rungs = dca::ladder_rungs(p, price, sign, config.budget, leverage, 0.0002, costs.mmr);
  const auto notionals = dca::order_notionals(p, config.budget, leverage, 1.0);
  d.total_notional = notionals.base;
  for (double s : notionals.safety) d.total_notional += s;
  required_capital = d.total_notional / leverage;
  if (!d.rungs.empty()) {
    if (p.max_so > 0) d.last_so_price = d.rungs.back().price;
    d.liq_price = d.rungs.back().liq_price;
  }
  if (d.liq_price && d.last_so_price) d.liq_distance_pct = std::abs(*d.liq_price / *d.last_so_price - 1.0) * 100.0;
  const auto deviations = dca::so_deviations(p);
  d.max_coverage_pct = deviations.empty() ? 0.0 : deviations.back();
  d.sl_estimate = validate::dca_sl_estimate(config, price);
  const auto worst = worst_loss(config, d.rungs, d.sl_estimate, d.total_notional, d.liq_price);
  d.worst_loss_quote = worst.quote;
  d.worst_loss_basis = std::string(worst.basis);
  if (!p.sl_pct) warnings.emplace_back(drawdown_stop_set(config) ? "ddStopOnly" : "noStopLoss");
  const auto normalised = dca::ladder_rungs(p, 100.0, sign, std::max(config.budget, 1.0), leverage, 0.0002, costs.mmr);
  d.suggested_sl_pct = suggested_sl_pct(d.max_coverage_pct, !deviations.empty(), normalised, sign);
  d.min_tp_pct = min_tp_pct(config.market);
  d.tp_net_pct = tp_net_pct(config.market, p.tp_pct);
  return d;
}

}  // namespace

StrategyPreview preview_checks(const StrategyConfig& config, double price, std::uint8_t leverage_ceiling) {
  StrategyPreview out;
  if (auto valid = validate::validate_config(config, leverage_ceiling); !valid) out.error = valid.error();
  if (config.leverage > 1) out.warnings.emplace_back("leveraged");
  if (!config.max_drawdown_pct) out.warnings.emplace_back("noDrawdownStop");
  const bool futures = config.market == MarketKind::Futures;
  out.costs = futures ? kFuturesCosts : kSpotCosts;
  out.min_budget = validate::min_budget(config, 5.0);
  out.kind = config.params.kind();
  out.reference_price = price;
  const double leverage = config.leverage == 0 ? 1.0 : config.leverage;
  if (const auto* g = std::get_if<GridParams>(&config.params)) {
    out.grid = grid_part(config, *g, price, leverage, out.costs, out.warnings);
    out.required_capital = config.budget;
  } else {
    out.dca = dca_part(config, std::get<DcaParams>(config.params), price, leverage, out.costs, out.required_capital,
                       out.warnings);
  }
  return out;
}

}  // namespace velmora::bot::strategy::backtest

namespace velmora::bot::strategy::commands {
namespace {

bool same_ascii_case_free(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool symbol_shared_live(const StrategyConfig& config, const std::optional<std::string>& bot_id,
                        const std::vector<std::pair<std::string, StrategyConfig>>& bots) {
  if (config.market != MarketKind::Futures) return false;
  return std::ranges::any_of(bots, [&](const auto& b) {
    const auto& [id, other] = b;
    return (!bot_id || id != *bot_id) && other.market == MarketKind::Futures &&
           other.exchange_id == config.exchange_id && same_ascii_case_free(other.symbol, config.symbol);
  });
}

Result<StrategyPreview> preview(const lib::App& app, const StrategyConfig& config, std::optional<double> last_price,
                                const std::optional<std::string>& bot_id) {
  std::optional<double> price;
  if (last_price && std::isfinite(*last_price) && *last_price > 0.0) {
    price = last_price;
  } else if (auto exchanges = app.state<exchange::ExchangeManager>()) {
    const auto status = exchanges->fetch_status(config.exchange_id, config.symbol);
    price = config.market == MarketKind::Futures ? status.futures_price : status.spot_price;
  }
  // A price of 0 or below would make every figure meaningless: the exchange gave none.
  if (!price || !std::isfinite(*price) || *price <= 0.0) return fail("priceUnavailable");
  auto out = backtest::preview_checks(config, *price, leverage_ceiling(app));
  std::vector<std::pair<std::string, StrategyConfig>> bots;
  if (auto manager = app.state<StrategyManager>())
    for (auto& b : manager->list_bots()) bots.emplace_back(std::move(b.id), std::move(b.config));
  if (symbol_shared_live(config, bot_id, bots)) out.warnings.emplace_back("symbolSharedLive");
  return out;
}

}  // namespace velmora::bot::strategy::commands
