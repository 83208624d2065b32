#pragma once
// The pure arithmetic of the live step: what to send to bring the real position to the target, the
// client ids of the strategy's orders and the size of the pilot cycles.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::bot::strategy_live {

enum class PlanKind : std::uint8_t { InSync, CloseAll, Increase, Reduce, BelowMinimum };

struct SyncPlan {
  PlanKind kind = PlanKind::InSync;
  // Increase: the target's side; CloseAll and Reduce: the current position's side. True is long.
  bool side = false;
  // Positive for CloseAll, Increase and Reduce; 0 otherwise.
  double qty = 0.0;
  bool operator==(const SyncPlan&) const = default;
};

// Half a step: quantities closer than this count as equal, and one smaller than it as flat.
double tolerance(double step);

// current and target are signed base quantities. Increases and reduces are floored to whole steps
// (1e-9 absorbs quotients such as 0.2 / 0.1 = 1.9999999999999998) and rounded to 1e-8; a reduce is
// sent below the minimum notional since it only lowers exposure.
SyncPlan plan_adjustment(double current, double target, double step, double min_qty, double price,
                         double min_notional);

// "as" + the last 8 characters of the strategy id + "-seq-n": at most 32 characters for an id "sb_…".
std::string client_order_id(std::string_view strategy_id, std::uint32_t seq, std::uint32_t order_n);

// The quantity the position should hold once the plan went through.
double expected_after(const SyncPlan& plan, double qty);

// Scale of the pilot cycles: the size at which leverage × budget becomes 100 in the quote currency,
// raised so that the smallest order at full size (min_order_notional) reaches 1.1 × the exchange's
// minimum notional, never above full size.
double pilot_factor(double leverage, double budget, double min_order_notional, double exchange_min_notional);

}  // namespace velmora::bot::strategy_live
