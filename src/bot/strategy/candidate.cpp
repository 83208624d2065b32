#include "bot/strategy/candidate.hpp"

#include <algorithm>
#include <cmath>

#include "bot/engine/book_pass.hpp"
#include "bot/strategy/driver.hpp"
#include "bot/strategy/records.hpp"
#include "util/number.hpp"

namespace velmora::bot::strategy {
namespace {

using engine::OpenPosition;
using engine::book::FillMode;

constexpr double kStepLn = 0.0005;
constexpr double kMaxSteps = 20'000;

std::string cycle_exit_class(ExitReason r) {
  switch (r) {
    case ExitReason::Tp:
    case ExitReason::Trail:
    case ExitReason::Sl:
    case ExitReason::Liq:
    case ExitReason::Stop:
    case ExitReason::GridTp:
    case ExitReason::Timeout:
    case ExitReason::Ddstop: return std::string(exit_reason_name(r));
    default: return "other";
  }
}

PathOutcome run_cycle(const CycleItem& item, double mark, double weight, std::span<const StrategyBar> path) {
  CycleState copy = item.cycle;
  copy.core.events.clear();
  copy.core.prev_close = mark;
  const double v0 = cycle_result(copy, mark);
  const CycleDrawdown* dd = item.drawdown ? &*item.drawdown : nullptr;
  double peak = dd ? dd->peak_equity : 0.0;
  for (const StrategyBar& bar : path) {
    if (!copy.core.open) break;
    if (dd)
      copy.core.drawdown_floor = peak - dd->max_drawdown_pct / 100.0 * dd->budget - dd->budget - dd->realized_quote;
    step_cycle(copy, bar, false);
    if (dd && copy.core.open) {
      const double e = dd->budget + dd->realized_quote + cycle_result(copy, bar.close);
      peak = std::max(peak, e);
      if (peak - e >= dd->max_drawdown_pct / 100.0 * dd->budget) {
        end_cycle_at(copy, bar.close, ExitReason::Ddstop);
        copy.core.events.clear();
      }
    }
  }
  const double v1 = cycle_result(copy, path.empty() ? mark : path.back().close);
  PathOutcome out;
  if (copy.core.exit) out.exit = cycle_exit_class(*copy.core.exit);
  out.pnl_delta = (v1 - v0) * weight;
  return out;
}

double position_result(const OpenPosition& p, double price) { return p.net_pnl_pct(price) * p.capital / 100.0; }

// The loss of a liquidated position: its margin, or the whole capital where no margin applies.
double liquidation_result(const OpenPosition& p) {
  const double margin = p.notional() / static_cast<double>(p.whole_leverage());
  if (p.bot_kind == bot::BotKind::Spot || p.capital <= 0 || !std::isfinite(margin) || !(margin > 0))
    return -p.capital;
  return -margin;
}

PathOutcome run_position(const PositionItem& item, double mark, double weight, std::span<const StrategyBar> path) {
  OpenPosition copy = item.position;
  const double v0 = position_result(copy, mark);
  std::optional<engine::book::ExitDecision> exit;
  auto ask = [&](double price, FillMode mode) {
    auto d = engine::book::evaluate_exit(copy, price, 0, false, item.max_loss_pct, mode);
    if (d.reason) exit = std::move(d);
    return exit.has_value();
  };
  // Walks P → Q in geometric steps of about 0.05 %, asking each as a touched price.
  auto leg = [&](double from, double to) {
    if (!(to > 0) || !(from > 0) || to == from) return false;
    const double k = std::min(kMaxSteps, std::max(1.0, std::ceil(std::abs(std::log(to / from)) / kStepLn)));
    const int steps = util::checked_integer<int>(k).value_or(1);
    for (int i = 1; i <= steps; ++i) {
      const double x = i == steps ? to : from * std::pow(to / from, static_cast<double>(i) / k);
      if (ask(x, FillMode::AtLevel)) return true;
    }
    return false;
  };
  const bool is_long = copy.direction != bot::Direction::Short;
  double prev = mark;
  for (const StrategyBar& bar : path) {
    if (prev != bar.open && prev > 0 && bar.open > 0 && ask(bar.open, FillMode::Gapped)) break;
    double current = prev > 0 && bar.open > 0 ? bar.open : prev;
    const double first = is_long ? bar.low : bar.high;
    const double second = is_long ? bar.high : bar.low;
    bool done = false;
    for (const double point : {bar.open, first, second, bar.close}) {
      if (!(point > 0) || point == current) continue;
      if (leg(current, point)) {
        done = true;
        break;
      }
      current = point;
    }
    if (done) break;
    prev = bar.close;
  }
  PathOutcome out;
  double result = path.empty() ? v0 : position_result(copy, path.back().close);
  if (exit) {
    out.exit = std::string(exit_reason_name(std::string_view(*exit->reason)));
    result = *exit->reason == "liquidation" ? liquidation_result(copy) : position_result(copy, exit->price);
  }
  out.pnl_delta = (result - v0) * weight;
  return out;
}

}  // namespace

std::string_view item_source_name(ItemSource s) {
  switch (s) {
    case ItemSource::Signal: return "signal";
    case ItemSource::Manual: return "manual";
    case ItemSource::Dca: return "dca";
    case ItemSource::Grid: return "grid";
  }
  return "signal";
}

ItemSource item_source(const OpenPosition& position) {
  return position.manual || position.signal_id.starts_with("manual-") ? ItemSource::Manual : ItemSource::Signal;
}

ItemSource item_source(const StrategyParams& params) {
  return params.kind() == StrategyKind::Grid ? ItemSource::Grid : ItemSource::Dca;
}

PathOutcome run_candidate(const BookItem& item, std::span<const StrategyBar> path) {
  if (const auto* c = std::get_if<CycleItem>(&item.item)) return run_cycle(*c, item.mark, item.weight, path);
  return run_position(std::get<PositionItem>(item.item), item.mark, item.weight, path);
}

std::optional<double> item_liq_price(const BookItem& item) {
  if (const auto* c = std::get_if<CycleItem>(&item.item)) {
    if (const auto* d = std::get_if<DcaState>(&c->cycle.engine)) return d->liq;
    return std::get<GridState>(c->cycle.engine).liq;
  }
  const OpenPosition& p = std::get<PositionItem>(item.item).position;
  if (p.bot_kind == bot::BotKind::Spot || !(p.entry > 0)) return std::nullopt;
  const double lev = p.whole_leverage();
  const double liq = p.direction == bot::Direction::Short ? p.entry * (1.0 + 1.0 / lev) / 1.025
                                                             : p.entry * (1.0 - 1.0 / lev) / 0.975;
  if (!std::isfinite(liq) || !(liq > 0)) return std::nullopt;
  return liq;
}

}  // namespace velmora::bot::strategy
