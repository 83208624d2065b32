#include "bot/strategy/cycle_check.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bot::strategy {
namespace {

using Fault = std::optional<std::string>;

bool finite(double v) { return std::isfinite(v); }
bool positive(double v) { return std::isfinite(v) && v > 0; }
bool non_negative(double v) { return std::isfinite(v) && v >= 0; }

Fault need(bool ok, const char* what) { return ok ? Fault{} : Fault(std::string(what)); }

template <class Pred>
Fault each(const std::vector<double>& values, Pred pred, const char* what) {
  for (double v : values)
    if (!pred(v)) return std::string(what);
  return {};
}

template <class Pred>
Fault optional_is(const std::optional<double>& v, Pred pred, const char* what) {
  return v && !pred(*v) ? Fault(std::string(what)) : Fault{};
}

Fault first(std::initializer_list<Fault> faults) {
  for (const auto& f : faults)
    if (f) return f;
  return {};
}

Fault core_fault(const CycleCore& c) {
  return first({
      need(non_negative(c.anchor_price), "anchorPrice negative"),
      need(non_negative(c.size_factor), "sizeFactor negative"),
      need(non_negative(c.budget), "budget negative"),
      need(positive(c.leverage), "leverage not positive"),
      need(non_negative(c.costs.maker) && non_negative(c.costs.taker) && non_negative(c.costs.slippage) &&
               non_negative(c.costs.mmr),
           "costs negative"),
      need(finite(c.cash) && finite(c.fees) && finite(c.funding), "cash not finite"),
      need(non_negative(c.max_margin) && non_negative(c.max_notional) && finite(c.max_adverse_quote),
           "maximums not finite"),
      optional_is(c.prev_close, positive, "prevClose not positive"),
  });
}

Fault dca_fault(const CycleCore& c, const DcaState& s) {
  const double sign = c.side == Side::Long ? 1.0 : c.side == Side::Short ? -1.0 : 0.0;
  return first({
      need(sign != 0.0 && s.s == sign, "s does not match the side"),
      need(non_negative(s.q) && non_negative(s.n) && non_negative(s.m), "q negative"),
      need(non_negative(s.a), "a negative"),
      need(non_negative(s.tp), "tp negative"),
      optional_is(s.sl, non_negative, "sl negative"),
      optional_is(s.liq, non_negative, "liq negative"),
      need(s.so_px.size() == s.so_not.size(), "soPx and soNot differ in length"),
      each(s.so_px, positive, "soPx not positive"),
      each(s.so_not, non_negative, "soNot negative"),
      need(non_negative(s.tp_pct) && non_negative(s.committed), "tpPct negative"),
      optional_is(s.tr_pct, non_negative, "trPct negative"),
      optional_is(s.sl_pct, non_negative, "slPct negative"),
      optional_is(s.peak, positive, "peak not positive"),
      optional_is(s.trail_px, positive, "trailPx not positive"),
  });
}

Fault grid_fault(const GridState& g) {
  const std::size_t count = g.levels.size();
  if (count < 2) return std::string("levels fewer than two");
  if (g.side.size() != count || g.qty.size() != count || g.order_no.size() != count || g.placed_leg.size() != count)
    return std::string("per-level lists differ in length");
  for (std::size_t i = 0; i < count; ++i) {
    if (!positive(g.levels[i]) || (i > 0 && !(g.levels[i] > g.levels[i - 1]))) return std::string("levels not rising");
    if (g.side[i] < -1 || g.side[i] > 1) return std::string("side outside -1..1");
  }
  return first({
      each(g.qty, non_negative, "qty negative"),
      need(g.geom ? positive(g.r) : positive(g.d), "spacing not positive"),
      need(positive(g.lower) && positive(g.upper) && g.lower <= g.upper, "band not positive"),
      need(finite(g.pos) && non_negative(g.a), "pos not finite"),
      optional_is(g.x, non_negative, "x negative"),
      optional_is(g.lo_stop, positive, "loStop not positive"),
      optional_is(g.hi_stop, positive, "hiStop not positive"),
      optional_is(g.trail_limit, positive, "trailLimit not positive"),
      optional_is(g.tp_total, non_negative, "tpTotal negative"),
      optional_is(g.liq, non_negative, "liq negative"),
  });
}

}  // namespace

std::optional<std::string> cycle_state_fault(const CycleState& state) {
  const bool dca = std::holds_alternative<DcaState>(state.engine);
  if (dca != (state.core.kind == StrategyKind::Dca)) return std::string("engine does not match the kind");
  if (auto f = core_fault(state.core)) return f;
  return dca ? dca_fault(state.core, std::get<DcaState>(state.engine)) : grid_fault(std::get<GridState>(state.engine));
}

}  // namespace velmora::bot::strategy
