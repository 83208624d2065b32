/*
 * Works out the one order that brings a signed position closer to its target, along with that
 * order's id, the position expected afterwards and the scale of pilot cycles. Nothing here keeps
 * state or does I/O, so equal inputs give equal plans.
 */
#include "bot/strategy_live/plan.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::bot::strategy_live {

namespace {

// Whole steps of amount, floored, as a quantity rounded to 1e-8 (std::round halves away from zero).
double floor_to_step(double amount, double step) {
  // With amount 0.3 and step 0.1 the quotient is 2.9999999999999996; the 1e-9 lifts it to 3 steps,
  // and the final rounding turns 0.30000000000000004 into 0.3.
  return std::round(std::floor(amount / step + 1e-9) * step * 1e8) / 1e8;
}

SyncPlan close_all(double current) { return {PlanKind::CloseAll, current > 0, std::fabs(current)}; }

}  // namespace

// The 1e-12 keeps the tolerance above zero for a step of 0, so equal quantities still compare as
// in sync.
double tolerance(double step) { return std::max(step, 1e-12) * 0.5; }

SyncPlan plan_adjustment(double current, double target, double step, double min_qty, double price,
                         double min_notional) {
  const double tol = tolerance(step);
  if (std::fabs(target - current) < tol) return {};
  if (std::fabs(target) < tol) return std::fabs(current) < tol ? SyncPlan{} : close_all(current);
  // A change of side takes two plans: from 0.3 to -0.2 this one closes 0.3, and the next, starting
  // flat, increases by 0.2 short.
  if (std::fabs(current) >= tol && (target > 0) != (current > 0)) return close_all(current);
  const SyncPlan below{PlanKind::BelowMinimum, false, 0.0};
  if (std::fabs(target) > std::fabs(current)) {
    const double diff = std::fabs(target) - std::fabs(current);
    // The negated test also catches a NaN step before it is used as a divisor.
    if (!(step > 0) || !(diff > 0)) return below;
    const double q = floor_to_step(diff, step);
    if (q < min_qty || !(q > 0) || price * q < min_notional) return below;
    return {PlanKind::Increase, target > 0, q};
  }
  const double diff = std::fabs(current) - std::fabs(target);
  if (!(step > 0) || !(diff > 0)) return below;
  const double q = floor_to_step(diff, step);
  if (q < min_qty || !(q > 0)) return below;
  return {PlanKind::Reduce, current > 0, q};
}

std::string client_order_id(std::string_view strategy_id, std::uint32_t seq, std::uint32_t order_n) {
  const auto tail = strategy_id.size() > 8 ? strategy_id.substr(strategy_id.size() - 8) : strategy_id;
  std::string id = "as";
  id.append(tail);
  id += '-';
  id += std::to_string(seq);
  id += '-';
  id += std::to_string(order_n);
  return id;
}

double expected_after(const SyncPlan& plan, double qty) {
  switch (plan.kind) {
    case PlanKind::CloseAll:
      return 0.0;
    case PlanKind::Increase:
      return plan.side ? qty + plan.qty : qty - plan.qty;
    case PlanKind::Reduce:
      return plan.side ? qty - plan.qty : qty + plan.qty;
    case PlanKind::InSync:
    case PlanKind::BelowMinimum:
      break;
  }
  return qty;
}

// For leverage 5 and budget 100 the exposure is 500 and the cap 0.2. With a smallest order of 20
// and an exchange minimum of 5 the floor is 5.5 / 20 = 0.275, which wins over the cap.
double pilot_factor(double leverage, double budget, double min_order_notional, double exchange_min_notional) {
  const double exposure = std::max(leverage, 1.0) * budget;
  if (!(exposure > 0)) return 1.0;
  const double cap = std::min(100.0 / exposure, 1.0);
  if (!(min_order_notional > 0)) return cap;
  const double floor = exchange_min_notional * 1.1 / min_order_notional;
  return std::min(1.0, std::max(floor, cap));
}

}  // namespace velmora::bot::strategy_live
