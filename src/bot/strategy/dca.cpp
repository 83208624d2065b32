#include "bot/strategy/dca.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "bot/strategy/fills.hpp"
#include "bot/strategy/validate.hpp"

namespace velmora::bot::strategy::dca {
namespace {

constexpr double kBudgetTolerance = 1.000000001;

std::optional<double> ladder_liq(const DcaState& st, double mmr) {
  if (!(st.q > 0)) return std::nullopt;
  const double l = (st.n - st.s * st.m) / (st.q * (1.0 - st.s * mmr));
  if (!(l > 1e-12)) return std::nullopt;
  return l;
}

void reprice(DcaState& st, double mmr) {
  st.a = st.n / st.q;
  st.tp = st.a * (1.0 + st.s * st.tp_pct / 100.0);
  if (st.sl_pct) st.sl = st.a * (1.0 - st.s * *st.sl_pct / 100.0);
  st.liq = ladder_liq(st, mmr);
}

enum class Trigger : std::uint8_t { Liq = 0, Safety = 1, StopLoss = 2, Drawdown = 3, Trail = 4 };
// Rank on equal levels; the stop-loss and the drawdown stop share rank 2 with the stop-loss first.
int rank(Trigger t) {
  switch (t) {
    case Trigger::Liq: return 0;
    case Trigger::Safety: return 10;
    case Trigger::StopLoss: return 20;
    case Trigger::Drawdown: return 21;
    case Trigger::Trail: return 30;
  }
  return 99;
}

void fill_safety(CycleCore& core, DcaState& st) {
  const double t = st.so_px[st.nso];
  const double notional = st.so_not[st.nso];
  st.q += notional / t;
  st.n += notional;
  st.m += notional / core.leverage;
  const double fee = std::abs(notional) * core.costs.maker;
  core.cash -= fee;
  core.fees += fee;
  st.nso += 1;
  core.fills += 1;
  core.record_event("so" + std::to_string(st.nso), t, st.s * notional / t, Liquidity::Maker, fee, 0.0, FillKind::Fill);
  reprice(st, core.costs.mmr);
  st.tp_leg = core.legs;
  if (st.m > core.max_margin) core.max_margin = st.m;
}

void liquidate(CycleCore& core, DcaState& st) {
  core.cash -= st.m;
  core.record_event("liq", *st.liq, -st.s * st.q, Liquidity::Taker, 0.0, -st.m, FillKind::Liquidation);
  core.open = false;
  core.exit = ExitReason::Liq;
}

void adverse(CycleCore& core, DcaState& st, double from, double to, bool gap) {
  const double s = st.s;
  while (core.open) {
    std::optional<Trigger> best;
    double best_level = 0.0;
    double best_price = 0.0;
    auto offer = [&](Trigger t, double price) {
      if (!(s * price >= s * to)) return;
      const double level = std::min(s * price, s * from);
      if (!best || level > best_level || (level == best_level && rank(t) < rank(*best))) {
        best = t;
        best_level = level;
        best_price = price;
      }
    };
    if (st.nso < st.max_so && st.nso < st.so_px.size()) offer(Trigger::Safety, st.so_px[st.nso]);
    if (st.liq) offer(Trigger::Liq, *st.liq);
    if (st.sl) offer(Trigger::StopLoss, *st.sl);
    if (const auto p = drawdown_price(core, st)) offer(Trigger::Drawdown, *p);
    if (st.trail_on && st.trail_px) offer(Trigger::Trail, *st.trail_px);
    if (!best) return;
    switch (*best) {
      case Trigger::Safety:
        fill_safety(core, st);
        if (s * from > s * best_price) from = best_price;
        continue;
      case Trigger::Liq:
        liquidate(core, st);
        return;
      case Trigger::StopLoss:
      case Trigger::Drawdown:
      case Trigger::Trail: {
        const double ref = gap ? to : (s * from >= s * best_price ? best_price : from);
        const ExitReason reason = *best == Trigger::StopLoss  ? ExitReason::Sl
                                  : *best == Trigger::Trail ? ExitReason::Trail
                                                            : ExitReason::Ddstop;
        close_position(core, st, ref, reason);
        return;
      }
    }
  }
}

void favourable(CycleCore& core, DcaState& st, double to) {
  if (!core.open) return;
  const double s = st.s;
  if (!st.trail_on && s * to >= s * st.tp) {
    if (st.tr_pct) {
      st.trail_on = true;
      st.peak = to;
      st.trail_px = to * (1.0 - s * *st.tr_pct / 100.0);
      return;
    }
    const double r = (st.q * st.tp - st.n) * s;
    const double fee = std::abs(st.q * st.tp) * core.costs.maker;
    core.cash += r - fee;
    core.fees += fee;
    core.record_event("tp" + std::to_string(st.nso), st.tp, -s * st.q, Liquidity::Maker, fee, r, FillKind::Fill);
    core.open = false;
    core.exit = ExitReason::Tp;
    return;
  }
  if (st.trail_on && st.peak && s * to > s * *st.peak) {
    st.peak = to;
    st.trail_px = to * (1.0 - s * *st.tr_pct / 100.0);
  }
}

}  // namespace

std::expected<DcaState, std::string> build_ladder(CycleCore& core, const DcaParams& params, double anchor) {
  if (core.side == Side::Neutral) return std::unexpected("neutralDca");
  DcaState st;
  st.s = core.side == Side::Long ? 1.0 : -1.0;
  const OrderNotionals amounts = order_notionals(params, core.budget, core.leverage, core.size_factor);
  double total = amounts.base;
  for (double v : amounts.safety) total += v;
  st.committed = total / core.leverage;
  if (st.committed > core.budget * kBudgetTolerance) return std::unexpected("ladderExceedsBudget");
  const std::vector<double> dev = so_deviations(params);
  if (st.s > 0 && !dev.empty() && dev.back() >= 100.0) return std::unexpected("ladderBelowZero");

  st.so_not = amounts.safety;
  st.so_px.reserve(dev.size());
  for (double d : dev) st.so_px.push_back(anchor * (1.0 - st.s * d / 100.0));
  st.max_so = params.max_so;
  st.tp_pct = params.tp_pct;
  if (params.trailing_pct && *params.trailing_pct > 0) st.tr_pct = params.trailing_pct;
  if (params.sl_pct && *params.sl_pct > 0) st.sl_pct = params.sl_pct;

  const double fill_px = anchor * (1.0 + st.s * core.costs.slippage);
  st.q = amounts.base / fill_px;
  st.n = amounts.base;
  st.m = amounts.base / core.leverage;
  reprice(st, core.costs.mmr);

  const double fee = std::abs(amounts.base) * core.costs.taker;
  core.cash -= fee;
  core.fees += fee;
  core.fills = 1;
  core.record_event("base", fill_px, st.s * st.q, Liquidity::Taker, fee, 0.0, FillKind::Fill);
  return st;
}

void walk_segment(CycleCore& core, DcaState& state, double from, double to, bool gap) {
  if (!core.open) return;
  const double d = (to - from) * state.s;
  if (d <= 0) adverse(core, state, from, to, gap);
  if (d >= 0) favourable(core, state, to);
}

void close_position(CycleCore& core, DcaState& st, double price, ExitReason reason) {
  const double x = price * (1.0 - st.s * core.costs.slippage);
  const double r = (st.q * x - st.n) * st.s;
  const double fee = std::abs(st.q * x) * core.costs.taker;
  core.cash += r - fee;
  core.fees += fee;
  const std::string label = reason == ExitReason::Trail ? std::string("trail")
                            : reason == ExitReason::Sl  ? "sl" + std::to_string(st.nso)
                                                        : std::string("close");
  core.record_event(label, x, -st.s * st.q, Liquidity::Taker, fee, r, FillKind::Fill);
  core.open = false;
  core.exit = reason;
}

std::optional<double> drawdown_price(const CycleCore& core, const DcaState& st) {
  if (!core.drawdown_floor || !(st.q > 0)) return std::nullopt;
  const double p = ((*core.drawdown_floor - core.cash) * st.s + st.n) / st.q;
  if (!std::isfinite(p)) return std::nullopt;
  return p;
}

TriggerBand trigger_band(const DcaState& st) {
  TriggerBand band;
  const bool is_long = st.s > 0;
  auto adverse_at = [&](double p) { is_long ? band.falls_at(p) : band.rises_at(p); };
  auto favourable_at = [&](double p) { is_long ? band.rises_at(p) : band.falls_at(p); };
  if (st.nso < st.max_so && st.nso < st.so_px.size()) adverse_at(st.so_px[st.nso]);
  if (st.liq) adverse_at(*st.liq);
  if (st.sl) adverse_at(*st.sl);
  if (st.trail_on && st.trail_px) adverse_at(*st.trail_px);
  if (!st.trail_on) favourable_at(st.tp);
  if (st.trail_on && st.peak) favourable_at(*st.peak);
  return band;
}

bool stop_loss_fits(double k, const std::vector<DcaRung>& rows, double side_sign) {
  return !validate::check_stop_loss(rows, k, side_sign).has_value();
}

std::vector<PlannedOrder> planned_orders(const CycleCore& core, const DcaState& st) {
  std::vector<PlannedOrder> out;
  if (!core.open) return out;
  const bool is_long = st.s > 0;
  const OrderSide entry = is_long ? OrderSide::Buy : OrderSide::Sell;
  const OrderSide exit = is_long ? OrderSide::Sell : OrderSide::Buy;
  for (std::size_t k = st.nso + 1u; k <= st.max_so && k <= st.so_px.size(); ++k) {
    out.push_back(PlannedOrder{.client_id = client_id(core.bot_id, core.seq, "so" + std::to_string(k)),
                               .role = OrderRole::safety(static_cast<std::uint8_t>(k)), .side = entry,
                               .kind = OrderType::Limit, .price = st.so_px[k - 1],
                               .qty = st.so_not[k - 1] / st.so_px[k - 1], .active_from_leg = 0,
                               .state = OrderState::Open});
  }
  const std::string n = std::to_string(st.nso);
  if (!st.trail_on)
    out.push_back(PlannedOrder{.client_id = client_id(core.bot_id, core.seq, "tp" + n),
                               .role = OrderRole::take_profit(),
                               .side = exit, .kind = OrderType::Limit, .price = st.tp, .qty = st.q,
                               .active_from_leg = st.tp_leg + 1, .state = OrderState::Open});
  if (st.sl)
    out.push_back(PlannedOrder{.client_id = client_id(core.bot_id, core.seq, "sl" + n), .role = OrderRole::stop_loss(),
                               .side = exit, .kind = OrderType::StopMarket, .price = *st.sl, .qty = st.q,
                               .active_from_leg = st.tp_leg + 1, .state = OrderState::Open});
  return out;
}

}  // namespace velmora::bot::strategy::dca
