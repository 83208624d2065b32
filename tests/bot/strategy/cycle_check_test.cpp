#include "bot/strategy/cycle_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "bot/strategy/dca.hpp"
#include "bot/strategy/grid.hpp"

namespace velmora::bot::strategy {
namespace {

CycleCore open_core(StrategyKind kind, Side side) {
  return CycleCore{.bot_id = "sb_x", .seq = 1, .kind = kind, .side = side, .anchor_price = 100, .size_factor = 1,
                   .budget = 1000, .leverage = 2, .costs = kFuturesCosts, .open = true};
}

CycleState grid_cycle() {
  CycleState c{.core = open_core(StrategyKind::Grid, Side::Long)};
  c.engine = *grid::build_grid(c.core, GridParams{.range = AbsoluteRange{90, 110}, .n_grids = 4}, 100);
  return c;
}

CycleState dca_cycle(Side side) {
  CycleState c{.core = open_core(StrategyKind::Dca, side)};
  const DcaParams p{.max_so = 3, .so_step_pct = 1, .step_scale = 1, .volume_scale = 1, .tp_pct = 1};
  c.engine = *dca::build_ladder(c.core, p, 100);
  return c;
}

GridState& grid_of(CycleState& c) { return std::get<GridState>(c.engine); }
DcaState& dca_of(CycleState& c) { return std::get<DcaState>(c.engine); }

TEST(CycleStateFault, StatesTheEngineBuiltPass) {
  EXPECT_EQ(cycle_state_fault(grid_cycle()), std::nullopt);
  EXPECT_EQ(cycle_state_fault(dca_cycle(Side::Long)), std::nullopt);
  EXPECT_EQ(cycle_state_fault(dca_cycle(Side::Short)), std::nullopt);
}

TEST(CycleStateFault, DamageTheWalkCannotTakeIsNamed) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    bool grid;
    std::function<void(CycleState&)> damage;
    const char* fault;
  };
  const Case cases[] = {
      {"grid qty one short", true, [](CycleState& c) { grid_of(c).qty.pop_back(); }, "per-level lists differ in length"},
      {"grid order numbers one long", true, [](CycleState& c) { grid_of(c).order_no.push_back(9); },
       "per-level lists differ in length"},
      {"grid one level", true,
       [](CycleState& c) {
         auto& g = grid_of(c);
         for (auto* v : {&g.levels, &g.qty}) v->resize(1);
         g.side.resize(1), g.order_no.resize(1), g.placed_leg.resize(1);
       },
       "levels fewer than two"},
      {"grid levels falling", true, [](CycleState& c) { std::swap(grid_of(c).levels[1], grid_of(c).levels[2]); },
       "levels not rising"},
      {"grid side out of range", true, [](CycleState& c) { grid_of(c).side[0] = 3; }, "side outside -1..1"},
      {"grid negative qty", true, [](CycleState& c) { grid_of(c).qty[2] = -1; }, "qty negative"},
      {"grid zero step", true, [](CycleState& c) { grid_of(c).d = 0; }, "spacing not positive"},
      {"grid infinite position", true, [=](CycleState& c) { grid_of(c).pos = kInf; }, "pos not finite"},
      {"engine of the other kind", true, [](CycleState& c) { c.core.kind = StrategyKind::Dca; },
       "engine does not match the kind"},
      {"zero leverage", false, [](CycleState& c) { c.core.leverage = 0; }, "leverage not positive"},
      {"cash not a number", false, [=](CycleState& c) { c.core.cash = kNaN; }, "cash not finite"},
      {"long quantity negative", false, [](CycleState& c) { dca_of(c).q = -0.5; }, "q negative"},
      {"sign against the side", false, [](CycleState& c) { dca_of(c).s = -1; }, "s does not match the side"},
      {"safety lists differ", false, [](CycleState& c) { dca_of(c).so_not.pop_back(); },
       "soPx and soNot differ in length"},
      {"safety price zero", false, [](CycleState& c) { dca_of(c).so_px[1] = 0; }, "soPx not positive"},
  };
  for (const auto& tc : cases) {
    CycleState c = tc.grid ? grid_cycle() : dca_cycle(Side::Long);
    tc.damage(c);
    EXPECT_EQ(cycle_state_fault(c), std::optional<std::string>(tc.fault)) << tc.what;
  }
}

}  // namespace
}  // namespace velmora::bot::strategy
