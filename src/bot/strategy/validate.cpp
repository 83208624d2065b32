#include "bot/strategy/validate.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "bot/strategy/manager.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy::validate {

namespace {

constexpr double kMinNotional = 5.0;
constexpr double kLadderSlippage = 0.0002;
constexpr double kFuturesMmr = 0.005;

// Finite and above zero; NaN and both infinities fail.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

std::unexpected<ConfigError> refuse(std::string_view code, std::string_view field) {
  return std::unexpected(ConfigError{std::string(code), std::string(field)});
}

double effective_leverage(const StrategyConfig& cfg) { return cfg.leverage == 0 ? 1.0 : cfg.leverage; }
double side_sign(Side s) { return s == Side::Short ? -1.0 : 1.0; }
double mmr_of(MarketKind m) { return m == MarketKind::Futures ? kFuturesMmr : 0.0; }

bool symbol_ok(std::string_view s) {
  if (s.size() < 5 || s.size() > 20 || !s.ends_with("USDT")) return false;
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// Smallest notional, NaN skipped; infinity when nothing is left.
double smallest(const dca::OrderNotionals& n) {
  double m = std::numeric_limits<double>::infinity();
  if (!std::isnan(n.base)) m = n.base;
  for (double s : n.safety)
    if (!std::isnan(s)) m = std::min(m, s);
  return m;
}

double ladder_total(const dca::OrderNotionals& n) {
  double sum = -0.0;
  for (double s : n.safety) sum += s;
  return sum + n.base;
}

struct Band {
  double lower = 0.0;
  double upper = 0.0;
  double reference = 0.0;
};

// The working band: an absolute range as given, a relative one around `reference`.
Band band_of(const GridParams& p, double reference) {
  if (const auto* a = std::get_if<AbsoluteRange>(&p.range)) return {a->lower, a->upper, std::sqrt(a->lower * a->upper)};
  const auto& r = std::get<RelativeRange>(p.range);
  return {reference * (1.0 - r.lower_pct / 100.0), reference * (1.0 + r.upper_pct / 100.0), reference};
}

std::vector<double> levels_of(const GridParams& p, double lower, double upper) {
  const std::uint32_t n = p.n_grids;
  if (p.spacing == GridSpacing::Geom) return grid::geometric_levels(lower, std::pow(upper / lower, 1.0 / n), n);
  return grid::arithmetic_levels(lower, (upper - lower) / n, n);
}

double upper_levels_sum(const std::vector<double>& levels) {
  double sum = 0.0;
  for (std::size_t i = 1; i < levels.size(); ++i) sum += levels[i];
  return sum;
}

std::optional<double> round_up_cents(double v) {
  if (!(v > 0.0)) return std::nullopt;
  return std::ceil(v * 100.0) / 100.0;
}

std::vector<dca::DcaRung> rungs_at(const StrategyConfig& cfg, const DcaParams& p, double reference) {
  return dca::ladder_rungs(p, reference, side_sign(cfg.side), cfg.budget, effective_leverage(cfg), kLadderSlippage,
                           mmr_of(cfg.market));
}

}  // namespace

std::string ConfigError::text() const { return field ? code + "|" + *field : code; }

Check validate_config(const StrategyConfig& cfg, std::uint8_t ceiling) {
  if (!text::is_valid_utf8(cfg.name)) return refuse("nameInvalid", "name");
  const std::size_t len = text::count_scalars(text::trim_ws(cfg.name));
  if (len < 1 || len > 40) return refuse("nameInvalid", "name");
  if (cfg.exchange_id != "binance") return refuse("exchangeUnsupported", "exchangeId");
  if (!symbol_ok(cfg.symbol)) return refuse("symbolInvalid", "symbol");
  if (!positive(cfg.budget)) return refuse("budgetInvalid", "budget");
  if (cfg.market == MarketKind::Spot) {
    if (cfg.side != Side::Long) return refuse("spotShortRefused", "side");
    if (cfg.leverage != 1) return refuse("spotLeverage", "leverage");
  } else {
    if (cfg.leverage == 0) return refuse("leverageInvalid", "leverage");
    if (cfg.leverage > std::max<std::uint8_t>(ceiling, 1)) return refuse("leverageAboveCeiling", "leverage");
  }
  if (cfg.max_drawdown_pct && !(positive(*cfg.max_drawdown_pct) && *cfg.max_drawdown_pct <= 100.0))
    return refuse("drawdownInvalid", "maxDrawdownPct");
  if (const auto* cross = std::get_if<StartPriceCross>(&cfg.start); cross && !positive(cross->price))
    return refuse("startPriceInvalid", "start");
  const RestartPolicy& rs = cfg.restart;
  if (rs.cooldown_min > 10080) return refuse("cooldownInvalid", "restart");
  if (rs.max_cycles && *rs.max_cycles == 0) return refuse("maxCyclesInvalid", "maxCycles");
  if (rs.price_band) {
    const auto [lo, hi] = *rs.price_band;
    if (!(positive(lo) && positive(hi) && lo < hi)) return refuse("priceBandInvalid", "priceBand");
  }
  const auto duration = std::visit([](const auto& p) { return p.max_duration_min; }, cfg.params);
  if (duration && *duration == 0) return refuse("durationInvalid", "maxDurationMin");
  if (const auto* g = std::get_if<GridParams>(&cfg.params)) return validate_grid(cfg, *g);
  return validate_dca(cfg, std::get<DcaParams>(cfg.params));
}

Check validate_dca(const StrategyConfig& cfg, const DcaParams& p) {
  if (cfg.side == Side::Neutral) return refuse("neutralDcaRefused", "side");
  const bool amounts = p.base_order || p.safety_order;
  const bool weights = p.base_weight || p.safety_weight;
  if (amounts == weights) return refuse("orderFormExclusive", "baseOrder");
  if (weights) {
    if (p.base_weight && !positive(*p.base_weight)) return refuse("weightInvalid", "baseWeight");
    if (p.safety_weight && !positive(*p.safety_weight)) return refuse("weightInvalid", "safetyWeight");
  } else {
    if (!p.base_order || !positive(*p.base_order)) return refuse("baseOrderInvalid", "baseOrder");
    if (p.max_so > 0 && !(p.safety_order && positive(*p.safety_order))) return refuse("safetyOrderInvalid", "safetyOrder");
  }
  if (p.max_so > 25) return refuse("maxSoAboveCap", "maxSo");
  if (p.max_so > 0 && !(positive(p.so_step_pct) && p.so_step_pct < 100.0)) return refuse("soStepInvalid", "soStepPct");
  auto in_scale = [](double v) { return std::isfinite(v) && v >= 1.0 && v <= 10.0; };
  if (!in_scale(p.step_scale)) return refuse("stepScaleInvalid", "stepScale");
  if (!in_scale(p.volume_scale)) return refuse("volumeScaleInvalid", "volumeScale");
  const bool is_short = cfg.side == Side::Short;
  if (!(positive(p.tp_pct) && p.tp_pct <= 100.0 && (!is_short || p.tp_pct < 100.0))) return refuse("tpInvalid", "tpPct");
  // Twice the maker fee, taker fee and slippage of the market, in percent, less 1e-9.
  const double tp_floor = cfg.market == MarketKind::Futures ? 0.179999999 : 0.439999999;
  if (!(p.tp_pct >= tp_floor)) return refuse("tpBelowFees", "tpPct");
  if (p.trailing_pct) {
    if (!(positive(*p.trailing_pct) && *p.trailing_pct < 50.0)) return refuse("trailingInvalid", "trailingPct");
    if (!(*p.trailing_pct < p.tp_pct)) return refuse("trailingAboveTp", "trailingPct");
  }
  if (p.sl_pct && !(positive(*p.sl_pct) && *p.sl_pct < 100.0)) return refuse("slInvalid", "slPct");
  if (!is_short) {
    const auto dev = dca::so_deviations(p);
    if (!dev.empty() && !(dev.back() < 100.0)) return refuse("ladderBelowZero", "soStepPct");
  }
  const double lev = effective_leverage(cfg);
  const dca::OrderNotionals n = dca::order_notionals(p, cfg.budget, lev, 1.0);
  if (!(ladder_total(n) / lev <= 1.000000001 * cfg.budget)) return refuse("ladderExceedsBudget", "budget");
  const double least = smallest(n);
  if (!(least >= kMinNotional)) {
    if (weights) return refuse("budgetBelowMinNotional", "budget");
    const bool safety_smaller = std::ranges::any_of(n.safety, [&](double s) { return s < n.base; });
    return refuse("budgetBelowMinNotional", safety_smaller ? "safetyOrder" : "baseOrder");
  }
  const double s = side_sign(cfg.side);
  const auto rungs = rungs_at(cfg, p, 100.0);
  auto too_close = [s](double price, double liq) { return s > 0 ? price <= 1.005 * liq : price >= 0.995 * liq; };
  if (!rungs.empty()) {
    const auto& last = rungs.back();
    if (last.liq_price && too_close(last.price, *last.liq_price)) return refuse("ladderBeyondLiquidation", "maxSo");
    for (std::size_t i = 0; i + 1 < rungs.size(); ++i)
      if (rungs[i].liq_price && too_close(rungs[i + 1].price, *rungs[i].liq_price))
        return refuse("ladderBeyondLiquidation", "maxSo");
  }
  if (p.sl_pct)
    if (auto code = check_stop_loss(rungs, *p.sl_pct, s)) return refuse(*code, "slPct");
  return {};
}

std::optional<std::string> check_stop_loss(const std::vector<dca::DcaRung>& rungs, double sl_pct, double side_sign) {
  const double k = 1.0 - side_sign * sl_pct / 100.0;
  const bool is_long = side_sign > 0;
  for (std::size_t i = 1; i < rungs.size(); ++i) {
    const double stop = rungs[i - 1].avg_entry * k;
    if (is_long ? stop >= rungs[i].price : rungs[i].price >= stop) return "slInsideLadder";
  }
  for (const auto& r : rungs) {
    if (!r.liq_price) continue;
    const double stop = r.avg_entry * k;
    if (is_long ? 1.005 * *r.liq_price >= stop : stop >= 0.995 * *r.liq_price) return "slBeyondLiquidation";
  }
  return std::nullopt;
}

Check validate_grid(const StrategyConfig& cfg, const GridParams& p) {
  if (p.n_grids < 2 || p.n_grids > 100) return refuse("gridLevelsInvalid", "nGrids");
  if (const auto* a = std::get_if<AbsoluteRange>(&p.range)) {
    if (!(positive(a->lower) && positive(a->upper) && a->lower < a->upper)) return refuse("gridRangeInvalid", "range");
  } else {
    const auto& r = std::get<RelativeRange>(p.range);
    if (!(positive(r.lower_pct) && r.lower_pct < 100.0 && positive(r.upper_pct) && r.upper_pct <= 1000.0))
      return refuse("gridRangeInvalid", "range");
  }
  if (p.stop_out_pct && !(positive(*p.stop_out_pct) && *p.stop_out_pct <= 50.0)) return refuse("stopOutInvalid", "stopOutPct");
  if (p.trailing_up && cfg.side != Side::Long) return refuse("trailingUpLongOnly", "trailingUp");
  if (p.take_profit_pct && !positive(*p.take_profit_pct)) return refuse("gridTpInvalid", "takeProfitPct");
  if (const auto* a = std::get_if<AbsoluteRange>(&p.range); a && p.trail_up_limit && !(*p.trail_up_limit > a->upper))
    return refuse("trailLimitInvalid", "trailUpLimit");

  const Band band = band_of(p, 100.0);
  const auto levels = levels_of(p, band.lower, band.upper);
  const double fee = cfg.market == MarketKind::Futures ? 0.0004 : 0.002;
  double net = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    const double step = (levels[i + 1] / levels[i] - 1.0 - fee) * 100.0;
    if (!std::isnan(step)) net = std::min(net, step);
  }
  if (!(net >= (fee + 0.0002) * 100.0 - 1e-9)) return refuse("gridStepBelowFees", "nGrids");
  const double qty = cfg.budget * effective_leverage(cfg) / upper_levels_sum(levels);
  if (!(qty * levels.front() >= kMinNotional)) return refuse("budgetBelowMinNotional", "budget");
  if (!grid_liq_outside_band(cfg, p, band.reference)) return refuse("gridLiqInsideBand", "leverage");
  return {};
}

GridLiquidation grid_liquidation(double budget, Side side, const std::vector<double>& levels, double reference,
                                 double q, double mmr) {
  GridLiquidation out;
  if (levels.empty()) return out;
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (std::abs(levels[i] - reference) < std::abs(levels[anchor] - reference)) anchor = i;
  double buys = 0.0;
  double sells = 0.0;
  double sum_buy = 0.0;
  double sum_sell = 0.0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i == anchor) continue;
    if (levels[i] < reference) {
      buys += 1.0;
      sum_buy += levels[i];
    } else {
      sells += 1.0;
      sum_sell += levels[i];
    }
  }
  auto present = [](double v) { return v > 1e-12 ? std::optional<double>(v) : std::nullopt; };
  const double total = (buys + sells) * q;
  if (side == Side::Long) {
    if (total > 0.0) out.below = present((q * sum_buy + reference * sells * q - budget) / ((1.0 - mmr) * total));
  } else if (side == Side::Short) {
    if (total > 0.0) out.above = present((q * sum_sell + reference * buys * q + budget) / ((1.0 + mmr) * total));
  } else {
    if (buys * q != 0.0) out.below = present((q * sum_buy - budget) / ((1.0 - mmr) * buys * q));
    if (sells * q != 0.0) out.above = present((q * sum_sell + budget) / ((1.0 + mmr) * sells * q));
  }
  return out;
}

bool grid_liq_outside_band(const StrategyConfig& cfg, const GridParams& p, double reference) {
  const Band band = band_of(p, reference);
  if (!(band.lower > 0.0) || !(band.lower < band.upper) || p.n_grids == 0) return true;
  const auto levels = levels_of(p, band.lower, band.upper);
  const double q = cfg.budget * effective_leverage(cfg) / upper_levels_sum(levels);
  const auto liq = grid_liquidation(cfg.budget, cfg.side, levels, reference, q, mmr_of(cfg.market));
  double lo = band.lower;
  double hi = band.upper;
  if (p.stop_out_pct && *p.stop_out_pct > 0.0) {
    lo = band.lower * (1.0 - *p.stop_out_pct / 100.0);
    if (!p.trailing_up) hi = band.upper * (1.0 + *p.stop_out_pct / 100.0);
  }
  return (!liq.below || *liq.below < lo) && (!liq.above || *liq.above > hi);
}

double min_order_notional(const StrategyConfig& cfg) {
  if (const auto* g = std::get_if<GridParams>(&cfg.params)) {
    const Band band = band_of(*g, 100.0);
    const auto levels = levels_of(*g, band.lower, band.upper);
    return cfg.budget * effective_leverage(cfg) / upper_levels_sum(levels) * levels.front();
  }
  return smallest(dca::order_notionals(std::get<DcaParams>(cfg.params), cfg.budget, effective_leverage(cfg), 1.0));
}

std::optional<double> min_budget(const StrategyConfig& cfg, double symbol_min_notional) {
  const double target = std::isfinite(symbol_min_notional) ? std::max(symbol_min_notional, kMinNotional) : kMinNotional;
  const double lev = effective_leverage(cfg);
  if (const auto* g = std::get_if<GridParams>(&cfg.params)) {
    const Band band = band_of(*g, 100.0);
    if (!(band.lower > 0.0 && band.lower < band.upper && g->n_grids != 0)) return std::nullopt;
    const auto levels = levels_of(*g, band.lower, band.upper);
    const double least = lev * 1000.0 / upper_levels_sum(levels) * levels.front();
    if (!(least > 0.0)) return std::nullopt;
    return round_up_cents(target * 1000.0 / least);
  }
  const auto& p = std::get<DcaParams>(cfg.params);
  if (dca::amount_form(p)) {
    const auto n = dca::order_notionals(p, cfg.budget, lev, 1.0);
    if (!(target <= smallest(n))) return std::nullopt;
    return round_up_cents(ladder_total(n) / lev);
  }
  const double least = smallest(dca::order_notionals(p, 1000.0, lev, 1.0));
  if (!(least > 0.0)) return std::nullopt;
  return round_up_cents(target * 1000.0 / least);
}

std::optional<SlEstimate> dca_sl_estimate(const StrategyConfig& cfg, std::optional<double> reference) {
  const auto* p = std::get_if<DcaParams>(&cfg.params);
  if (!p || !p->sl_pct || !positive(*p->sl_pct)) return std::nullopt;
  const double sl = *p->sl_pct;
  const auto n = dca::order_notionals(*p, cfg.budget, effective_leverage(cfg), 1.0);
  double total = n.base;
  for (double s : n.safety) total += s;
  const double cost = cfg.market == MarketKind::Futures ? 0.0007 : 0.0012;
  SlEstimate out;
  out.loss_quote = cost * total + sl * total / 100.0;
  out.loss_pct_of_budget = cfg.budget > 0.0 ? out.loss_quote / cfg.budget * 100.0 : 0.0;
  if (reference && positive(*reference)) {
    const auto rungs = rungs_at(cfg, *p, *reference);
    out.avg_entry = rungs.back().avg_entry;
    out.stop_price = *out.avg_entry * (1.0 - side_sign(cfg.side) * sl / 100.0);
  }
  return out;
}

Status check_budget_cap(const StrategyManager& manager, std::string_view bot_id, double budget, double balance,
                        double cap_pct, double committed_elsewhere) {
  auto refuse_cap = [](double allowed, double limit) {
    return fail(fmt::format("budgetCapReached|budget|{:.0f}|{:.0f}", std::floor(allowed), std::nearbyint(limit)));
  };
  const double cap = balance * cap_pct / 100.0;
  if (budget > cap) return refuse_cap(std::max(cap, 0.0), cap);
  const auto bot = manager.bot_snapshot(bot_id);
  const bool reserving = (bot && is_active(bot->run_state)) || manager.has_open_cycle(bot_id);
  if (!reserving) return {};
  const double others = manager.reserved_budget(bot_id);
  if (budget + others > cap) return refuse_cap(std::max(cap - others, 0.0), cap);
  if (budget + others + committed_elsewhere > balance)
    return refuse_cap(std::max(balance - (committed_elsewhere + others), 0.0), balance);
  return {};
}

}  // namespace velmora::bot::strategy::validate
