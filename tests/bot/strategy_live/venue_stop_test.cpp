// A live strategy's stop upkeep on the adapter venues, through the real client against each venue's fake: a stop
// cancelled outside is put back, a move whose reply was lost is adopted, someone else's stop is kept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "bot/engine/protection_worlds.hpp"
#include "bot/strategy_live/step.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using engine::testing::ProtectionWorld;

struct Venue {
  std::string name;
  std::function<std::unique_ptr<ProtectionWorld>()> make;
  bool short_side = false;
};
void PrintTo(const Venue& v, std::ostream* os) { *os << v.name; }

class LiveVenueStop : public ::testing::TestWithParam<Venue> {
 protected:
  void SetUp() override {
    world_ = GetParam().make();
    world_->short_side = GetParam().short_side;
    // The position of 1 held with no stop of the application's: the one the world places at the open is gone.
    const auto opened = world_->open();
    ASSERT_TRUE(opened.stop_algo_id);
    world_->cancel_by_hand(*opened.stop_algo_id);
    ASSERT_TRUE(world_->resting(false).empty());
  }

  exchange::ExchangeManager& manager() { return *world_->engine().w.app.state<exchange::ExchangeManager>(); }
  vault::ExchangeCredential credential() { return *world_->engine().w.vault().credential(world_->venue()); }
  // One step's stop upkeep with the cycle's stop at `level` (in the long's terms) and the price at 100.
  StopUpkeepResult upkeep(double level) {
    ManagerExchange ex(manager(), {});
    const auto cred = credential();
    const auto rules = exchange::orders::symbol_rules(manager(), cred, "BTCUSDT");
    EXPECT_TRUE(rules);
    return replace_protective_stop(ex, cred, "BTCUSDT", world_->at(level), world_->is_long() ? 1.0 : -1.0,
                                   world_->at(100), rules.value_or(exchange::SymbolRules{}), state_, refusal_);
  }

  std::unique_ptr<ProtectionWorld> world_;
  LiveState state_ = empty_state();
  std::optional<StopRefusal> refusal_;
};

TEST_P(LiveVenueStop, AStopCancelledOutsideIsPutBack) {
  EXPECT_EQ(upkeep(95).upkeep, StopUpkeep::Kept);
  ASSERT_TRUE(state_.stop_algo_id);
  EXPECT_EQ(world_->resting(false), std::vector<double>{95});
  world_->cancel_by_hand(*state_.stop_algo_id);
  EXPECT_EQ(upkeep(95).upkeep, StopUpkeep::Kept);
  if (world_->resting(false).empty()) upkeep(95);
  EXPECT_EQ(world_->resting(false), std::vector<double>{95});
  EXPECT_TRUE(world_->holds_position());
}

TEST_P(LiveVenueStop, AMoveWhoseReplyWasLostIsAdoptedAndTheOldStopGoes) {
  upkeep(95);
  ASSERT_EQ(world_->resting(false), std::vector<double>{95});
  world_->lose_next_placement_reply();
  EXPECT_NE(upkeep(94).upkeep, StopUpkeep::PlacementFailed);
  EXPECT_FALSE(world_->resting(false).empty());
  const std::size_t placements = world_->placements();
  upkeep(94);
  EXPECT_EQ(world_->placements(), placements);
  EXPECT_EQ(world_->resting(false), std::vector<double>{94});
  EXPECT_NEAR(state_.stop_px.value_or(0), world_->at(94), 1e-9);
  EXPECT_TRUE(world_->holds_position());
}

TEST_P(LiveVenueStop, TheUsersStopIsKeptWhenNoneOfTheStrategysCanBePlaced) {
  world_->user_stop(92);
  world_->refuse_next_placements(4);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(upkeep(95).upkeep, StopUpkeep::OthersProtect);
  EXPECT_TRUE(world_->holds_position());
  EXPECT_EQ(world_->resting(false), std::vector<double>{92});
  EXPECT_FALSE(state_.stop_algo_id);
}

std::vector<Venue> venues() {
  std::vector<Venue> out{Venue{"Bitget", engine::testing::bitget_protection},
                         Venue{"BingX", [] { return engine::testing::bingx_protection(); }}};
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Venues, LiveVenueStop, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
