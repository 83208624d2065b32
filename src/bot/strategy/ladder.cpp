#include "bot/strategy/ladder.hpp"

#include <cmath>

namespace velmora::bot::strategy::dca {

bool amount_form(const DcaParams& p) { return p.base_order.has_value() || p.safety_order.has_value(); }

std::vector<double> so_deviations(const DcaParams& p) {
  std::vector<double> out;
  out.reserve(p.max_so);
  double sum = 0.0;
  double scale = 1.0;
  for (std::uint8_t j = 0; j < p.max_so; ++j) {
    sum += p.so_step_pct * scale;
    scale *= p.step_scale;
    out.push_back(sum);
  }
  return out;
}

OrderNotionals order_notionals(const DcaParams& p, double budget, double leverage, double size_factor) {
  OrderNotionals out;
  double safety_unit = 0.0;
  if (amount_form(p)) {
    out.base = p.base_order.value_or(0.0) * size_factor;
    safety_unit = p.safety_order.value_or(0.0) * size_factor;
  } else {
    const double bw = p.base_weight.value_or(1.0);
    const double sw = p.safety_weight.value_or(1.0);
    double g = 0.0;
    double scale = 1.0;
    for (std::uint8_t j = 0; j < p.max_so; ++j) {
      g += scale;
      scale *= p.volume_scale;
    }
    const double unit = budget * leverage / (g * sw + bw);
    out.base = bw * unit;
    safety_unit = sw * unit;
  }
  out.safety.reserve(p.max_so);
  double scale = 1.0;
  for (std::uint8_t j = 0; j < p.max_so; ++j) {
    out.safety.push_back(scale * safety_unit);
    scale *= p.volume_scale;
  }
  return out;
}

std::vector<DcaRung> ladder_rungs(const DcaParams& p, double reference, double side_sign, double budget,
                                  double leverage, double slippage, double mmr) {
  const OrderNotionals amounts = order_notionals(p, budget, leverage, 1.0);
  const std::vector<double> dev = so_deviations(p);
  std::vector<DcaRung> rows;
  rows.reserve(amounts.safety.size() + 1);
  double cum_n = 0.0;
  double cum_q = 0.0;
  auto add = [&](std::uint8_t index, double deviation, double price, double notional) {
    DcaRung r{.index = index, .deviation_pct = deviation, .price = price, .notional = notional, .qty = notional / price};
    cum_n += r.notional;
    cum_q += r.qty;
    r.cum_notional = cum_n;
    r.cum_qty = cum_q;
    r.avg_entry = cum_n / cum_q;
    r.tp_price = r.avg_entry * (1.0 + p.tp_pct * side_sign / 100.0);
    if (cum_q > 0.0) {
      const double liq = (cum_n - cum_n / leverage * side_sign) / ((1.0 - mmr * side_sign) * cum_q);
      if (liq > 1e-12) r.liq_price = liq;
    }
    rows.push_back(r);
  };
  add(0, 0.0, reference * (1.0 + slippage * side_sign), amounts.base);
  const std::size_t n = std::min(amounts.safety.size(), dev.size());
  for (std::size_t i = 0; i < n; ++i)
    add(static_cast<std::uint8_t>(i + 1), dev[i], reference * (1.0 - side_sign * dev[i] / 100.0), amounts.safety[i]);
  return rows;
}

}  // namespace velmora::bot::strategy::dca

namespace velmora::bot::strategy::grid {

std::vector<double> geometric_levels(double lower, double ratio, std::uint32_t n) {
  std::vector<double> out;
  out.reserve(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) out.push_back(lower * std::pow(ratio, static_cast<double>(i)));
  return out;
}

std::vector<double> arithmetic_levels(double lower, double step, std::uint32_t n) {
  std::vector<double> out;
  out.reserve(n + 1);
  for (std::uint32_t i = 0; i <= n; ++i) out.push_back(lower + static_cast<double>(i) * step);
  return out;
}

}  // namespace velmora::bot::strategy::grid
