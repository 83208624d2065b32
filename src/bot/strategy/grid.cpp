#include "bot/strategy/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "bot/strategy/fills.hpp"
#include "bot/strategy/ladder.hpp"

namespace velmora::bot::strategy::grid {
namespace {

// Precedence on equal hit prices, lowest first.
enum class Event : std::uint8_t { Liq, Stop, Drawdown, Fill, Shift };

struct Pick {
  Event event = Event::Fill;
  double hit = 0.0;
  std::size_t index = 0;
};

// Offers a candidate: `earlier(a, b)` says whether hit a is reached before hit b.
template <class Earlier>
void offer(std::optional<Pick>& best, Event e, double hit, std::size_t index, Earlier earlier) {
  if (!best || earlier(hit, best->hit) || (hit == best->hit && e < best->event)) best = Pick{e, hit, index};
}

// The lowest sell and the highest buy (the level count when there is none): the side bytes are
// searched many at a time, which matters for a dense grid walked bar after bar.
std::size_t lowest_sell(const GridState& g) {
  const void* p = std::memchr(g.side.data(), static_cast<std::uint8_t>(-1), g.side.size());
  return p ? static_cast<std::size_t>(static_cast<const std::int8_t*>(p) - g.side.data()) : g.side.size();
}
std::size_t highest_buy(const GridState& g) {
  const void* p = memrchr(g.side.data(), 1, g.side.size());
  return p ? static_cast<std::size_t>(static_cast<const std::int8_t*>(p) - g.side.data()) : g.side.size();
}

void place(GridState& g, std::size_t i, std::int8_t side, double qty, std::uint32_t leg) {
  g.side[i] = side;
  g.qty[i] = qty;
  g.order_no[i] = g.next_order_no++;
  g.placed_leg[i] = leg;
}

void fill_level(CycleCore& core, GridState& g, std::size_t i) {
  const bool buy = g.side[i] == 1;
  // The label names a recorded fill only; a replay that records none skips building it.
  const std::string label = core.record_events ? (buy ? "b" : "s") + std::to_string(g.order_no[i]) : std::string();
  apply_fill(net_position(g), core, buy ? g.qty[i] : -g.qty[i], g.levels[i], Liquidity::Maker, label);
  g.side[i] = 0;
  const std::size_t n = g.levels.size() - 1;
  if (buy && i < n) place(g, i + 1, -1, g.qty[i], core.legs);
  if (!buy && i > 0) place(g, i - 1, 1, g.qty[i], core.legs);
}

double next_top(const GridState& g) { return g.geom ? g.levels.back() * g.r : g.levels.back() + g.d; }

void shift_up(CycleCore& core, GridState& g) {
  const double w = next_top(g);
  const double top = g.levels.back();
  const double spent = g.side.front() == 1 ? g.qty.front() * g.levels.front() : 0.0;
  const double top_qty = g.qty.back();
  g.levels.erase(g.levels.begin());
  g.side.erase(g.side.begin());
  g.qty.erase(g.qty.begin());
  g.order_no.erase(g.order_no.begin());
  g.placed_leg.erase(g.placed_leg.begin());
  g.levels.push_back(w);
  g.side.push_back(0);
  g.qty.push_back(top_qty);
  g.order_no.push_back(0);
  g.placed_leg.push_back(0);
  const std::size_t n = g.levels.size() - 1;
  // The quote amount of the dropped bottom buy is spent again at the former top.
  if (spent > 0 && g.side[n - 1] == 0) place(g, n - 1, 1, spent / top, core.legs);
  if (g.x) g.lo_stop = g.levels.front() * (1.0 - *g.x / 100.0);
  g.lower = g.levels.front();
  g.upper = g.levels.back();
  g.shifts += 1;
}

void liquidate(CycleCore& core, GridState& g) {
  core.record_event("liq", *g.liq, -g.pos, Liquidity::Taker, 0.0, -core.budget - core.cash, FillKind::Liquidation);
  core.cash = -core.budget;
  g.pos = 0.0;
  g.a = 0.0;
  g.liq.reset();
  core.open = false;
  core.exit = ExitReason::Liq;
}

// Acts on a terminal pick; returns false for a fill or shift, after which the scan goes on.
bool act(CycleCore& core, GridState& g, const Pick& pick, double to, bool gap) {
  switch (pick.event) {
    case Event::Fill: fill_level(core, g, pick.index); return false;
    case Event::Shift: shift_up(core, g); return false;
    case Event::Liq: liquidate(core, g); return true;
    case Event::Stop: close_at(core, g, gap ? to : pick.hit, ExitReason::Stop); return true;
    case Event::Drawdown: close_at(core, g, gap ? to : pick.hit, ExitReason::Ddstop); return true;
  }
  return true;
}

// Returns true when the cycle ended.
bool falling(CycleCore& core, GridState& g, double from, double to, bool gap) {
  double c = from;
  const auto higher = [](double a, double b) { return a > b; };
  for (;;) {
    std::optional<Pick> best;
    // Levels ascend: when the highest buy is not reached, no lower one is.
    if (const std::size_t i = highest_buy(g); i < g.levels.size() && g.levels[i] >= to)
      offer(best, Event::Fill, std::min(g.levels[i], c), i, higher);
    if (g.lo_stop && *g.lo_stop >= to) offer(best, Event::Stop, std::min(*g.lo_stop, c), 0, higher);
    if (g.pos > 0 && g.liq && *g.liq >= to) offer(best, Event::Liq, std::min(*g.liq, c), 0, higher);
    if (g.pos > 0) {
      const auto m = drawdown_price(core, g);
      if (m && *m >= to) offer(best, Event::Drawdown, std::min(*m, c), 0, higher);
    }
    if (!best) return false;
    if (act(core, g, *best, to, gap)) return true;
    c = best->hit;
  }
}

void rising(CycleCore& core, GridState& g, double from, double to, bool gap) {
  double c = from;
  const auto lower = [](double a, double b) { return a < b; };
  for (;;) {
    std::optional<Pick> best;
    if (const std::size_t i = lowest_sell(g); i < g.levels.size() && g.levels[i] <= to)
      offer(best, Event::Fill, std::max(g.levels[i], c), i, lower);
    if (g.hi_stop && to >= *g.hi_stop) offer(best, Event::Stop, std::max(*g.hi_stop, c), 0, lower);
    if (g.pos < 0 && g.liq && to >= *g.liq) offer(best, Event::Liq, std::max(*g.liq, c), 0, lower);
    if (g.trailing_up) {
      const double w = next_top(g);
      if ((!g.trail_limit || w <= *g.trail_limit) && to >= w) offer(best, Event::Shift, std::max(w, c), 0, lower);
    }
    if (g.pos < 0) {
      const auto m = drawdown_price(core, g);
      if (m && to >= *m) offer(best, Event::Drawdown, std::max(*m, c), 0, lower);
    }
    if (!best) return;
    if (act(core, g, *best, to, gap)) return;
    c = best->hit;
  }
}

}  // namespace

std::expected<GridState, std::string> build_grid(CycleCore& core, const GridParams& params, double price) {
  double lower = 0.0;
  double upper = 0.0;
  if (const auto* a = std::get_if<AbsoluteRange>(&params.range)) {
    lower = a->lower;
    upper = a->upper;
  } else {
    const auto& r = std::get<RelativeRange>(params.range);
    lower = price * (1.0 - r.lower_pct / 100.0);
    upper = price * (1.0 + r.upper_pct / 100.0);
  }
  if (!(lower > 0 && lower < upper && params.n_grids > 0)) return std::unexpected("gridBadRange");
  GridState g;
  g.n = params.n_grids;
  g.r = std::pow(upper / lower, 1.0 / static_cast<double>(g.n));
  g.d = (upper - lower) / static_cast<double>(g.n);
  g.geom = params.spacing == GridSpacing::Geom;
  g.levels = g.geom ? geometric_levels(lower, g.r, params.n_grids) : arithmetic_levels(lower, g.d, params.n_grids);
  g.trailing_up = params.trailing_up;
  if (params.stop_out_pct && *params.stop_out_pct > 0) {
    g.x = params.stop_out_pct;
    g.lo_stop = lower * (1.0 - *g.x / 100.0);
    if (!g.trailing_up) g.hi_stop = upper * (1.0 + *g.x / 100.0);
  }
  if ((g.lo_stop && price <= *g.lo_stop) || (g.hi_stop && price >= *g.hi_stop))
    return std::unexpected("gridStartOutsideBand");

  const std::size_t count = g.levels.size();
  double sum = 0.0;
  for (std::size_t i = 1; i < count; ++i) sum += g.levels[i];
  const double q = core.budget * core.leverage / sum;
  g.qty.assign(count, q);
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < count; ++i)
    if (std::abs(g.levels[i] - price) < std::abs(g.levels[nearest] - price)) nearest = i;
  g.side.resize(count);
  for (std::size_t i = 0; i < count; ++i) g.side[i] = i == nearest ? 0 : (g.levels[i] < price ? 1 : -1);
  g.order_no.resize(count);
  for (std::size_t i = 0; i < count; ++i) g.order_no[i] = static_cast<std::uint32_t>(i);
  g.placed_leg.assign(count, 0);
  g.next_order_no = static_cast<std::uint32_t>(g.n + 1);
  if (params.trail_up_limit && *params.trail_up_limit > 0) g.trail_limit = params.trail_up_limit;
  if (params.take_profit_pct && *params.take_profit_pct > 0) g.tp_total = params.take_profit_pct;
  g.lower = lower;
  g.upper = upper;

  if (core.side != Side::Neutral) {
    const std::int8_t opposite = core.side == Side::Long ? -1 : 1;
    const auto c = static_cast<double>(std::count(g.side.begin(), g.side.end(), opposite));
    if (c > 0) {
      if (core.side == Side::Long)
        apply_fill(net_position(g), core, q * c, price * (1.0 + core.costs.slippage), Liquidity::Taker, "base");
      else
        apply_fill(net_position(g), core, -q * c, price * (1.0 - core.costs.slippage), Liquidity::Taker, "base");
    }
  }
  core.fills = 0;
  return g;
}

std::optional<double> drawdown_price(const CycleCore& core, const GridState& g) {
  if (!core.drawdown_floor || g.pos == 0.0) return std::nullopt;
  const double m = (*core.drawdown_floor - core.cash) / g.pos + g.a;
  if (!std::isfinite(m) || !(m > 0)) return std::nullopt;
  return m;
}

TriggerBand trigger_band(const GridState& g) {
  TriggerBand band;
  if (const std::size_t i = highest_buy(g); i < g.levels.size()) band.falls_at(g.levels[i]);
  if (const std::size_t i = lowest_sell(g); i < g.levels.size()) band.rises_at(g.levels[i]);
  if (g.lo_stop) band.falls_at(*g.lo_stop);
  if (g.hi_stop) band.rises_at(*g.hi_stop);
  if (g.liq && g.pos > 0) band.falls_at(*g.liq);
  if (g.liq && g.pos < 0) band.rises_at(*g.liq);
  if (g.trailing_up) {
    const double w = next_top(g);
    if (!g.trail_limit || w <= *g.trail_limit) band.rises_at(w);
  }
  return band;
}

void walk_segment(CycleCore& core, GridState& grid, double from, double to, bool gap) {
  if (!core.open) return;
  if (from >= to) {
    if (falling(core, grid, from, to, gap)) return;
    if (from == to) rising(core, grid, from, to, gap);
    return;
  }
  rising(core, grid, from, to, gap);
}

void close_at(CycleCore& core, GridState& g, double price, ExitReason reason) {
  if (g.pos != 0.0) {
    const double px = price * (g.pos > 0 ? 1.0 - core.costs.slippage : 1.0 + core.costs.slippage);
    apply_fill(net_position(g), core, -g.pos, px, Liquidity::Taker, "close");
  }
  core.open = false;
  core.exit = reason;
}

std::vector<PlannedOrder> resting_orders(const GridState& grid, std::string_view prefix, std::size_t first,
                                         std::size_t last) {
  std::vector<PlannedOrder> out;
  for (std::size_t i = first; i <= last && i < grid.side.size(); ++i) {
    if (grid.side[i] == 0) continue;
    const bool buy = grid.side[i] == 1;
    std::string id(prefix);
    id += buy ? 'b' : 's';
    id += std::to_string(grid.order_no[i]);
    out.push_back(PlannedOrder{.client_id = std::move(id),
                               .role = buy ? OrderRole::grid_buy(static_cast<std::uint16_t>(i))
                                           : OrderRole::grid_sell(static_cast<std::uint16_t>(i)),
                               .side = buy ? OrderSide::Buy : OrderSide::Sell, .kind = OrderType::Limit,
                               .price = grid.levels[i], .qty = grid.qty[i], .active_from_leg = grid.placed_leg[i] + 1,
                               .state = OrderState::Open});
  }
  return out;
}

}  // namespace velmora::bot::strategy::grid
