// A live strategy's stop upkeep on the adapter venues, through the real client against each venue's fake: a stop
// cancelled outside is put back, a move whose reply was lost is adopted, someone else's stop is kept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "bot/engine/protection_worlds.hpp"
#include "bot/strategy_live/step.hpp"
#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/venue/okx.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/okx.hpp"
#include "live_world.hpp"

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
  // One step's stop upkeep with the cycle's stop at `level` (in the long's terms) and the price at 100, through
  // `through` or else the manager's exchange.
  StopUpkeepResult upkeep(double level, LiveExchange* through = nullptr) {
    ManagerExchange ex(manager(), {});
    const auto cred = credential();
    const auto rules = exchange::orders::symbol_rules(manager(), cred, "BTCUSDT");
    EXPECT_TRUE(rules);
    return replace_protective_stop(through ? *through : ex, cred, "BTCUSDT", world_->at(level),
                                   world_->is_long() ? held_ : -held_, world_->at(100),
                                   rules.value_or(exchange::SymbolRules{}), state_, memory_);
  }

  std::unique_ptr<ProtectionWorld> world_;
  double held_ = 1;
  LiveState state_ = empty_state();
  StopMemory memory_;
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

// The user's stop in the venue's own whole-position form (BingX's closePosition, with no size of its own): it
// protects the position, so nothing is closed or cancelled, and the refusal is told once. Bybit's such stop is its
// slot, which the user's level above stands for.
class LiveWholeStop : public LiveVenueStop {};

TEST_P(LiveWholeStop, TheUsersStopIsKeptAndTheRefusalToldOnce) {
  world_->user_whole_stop(92);
  world_->refuse_next_placements(4);
  std::vector<bool> told;
  for (int i = 0; i < 3; ++i) {
    const StopUpkeepResult r = upkeep(95);
    EXPECT_EQ(r.upkeep, StopUpkeep::OthersProtect);
    told.push_back(r.first_refusal);
  }
  EXPECT_EQ(told, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(world_->holds_position());
  EXPECT_EQ(world_->resting(false), std::vector<double>{92});
  EXPECT_FALSE(state_.stop_algo_id);
}

std::vector<Venue> venues(bool bybit = true) {
  std::vector<Venue> out{Venue{"Bitget", engine::testing::bitget_protection},
                         Venue{"BingX", [] { return engine::testing::bingx_protection(); }}};
  if (bybit) out.push_back(Venue{"Bybit", [] { return engine::testing::bybit_protection(); }});
  for (std::size_t i = 0, n = out.size(); i < n; ++i) out.push_back(Venue{out[i].name + "Short", out[i].make, true});
  return out;
}

// The user's own stops beside the strategy's, in the forms the venue lists them (WOO X: the stop leg of a TP/SL
// made on its site, with no client id and no size, and a STOP under a numeric client id of the user's; Gate: one
// made on its site, "web", and one under the user's own text "t-7301"; Deribit: one with no label and one under
// the user's label "7301"). A safety fill and a reduce leave them resting as they were; the strategy's stop is
// sized to what is held under the id its state names, also after a restart that forgot every request.
class LiveUsersStops : public LiveVenueStop {};

TEST_P(LiveUsersStops, StayAsTheyWereWhileTheStrategysStopIsSizedToWhatIsHeld) {
  for (const bool forget : {false, true}) {
    SCOPED_TRACE(forget ? "after a restart that forgot the requests" : "with the requests stored");
    if (forget) {
      world_.reset();
      state_ = empty_state();
      held_ = 1.0;
      SetUp();
    }
    ASSERT_EQ(upkeep(95).upkeep, StopUpkeep::Kept);
    ASSERT_TRUE(state_.stop_algo_id);
    ASSERT_TRUE(world_->user_stops_beside({92, 93}));
    const auto users = [&] {
      auto all = world_->stops();
      std::erase_if(all, [](const engine::testing::RestingStop& s) { return s.trigger > 94; });
      return all;
    };
    const auto before = users();
    ASSERT_EQ(before.size(), 2u);
    if (forget) world_->restart_forgetting();
    ManagerExchange ex(manager(), {});
    const auto cred = credential();
    for (const bool safety : {true, false}) {
      SCOPED_TRACE(safety ? "a safety fill" : "a reduce");
      exchange::ProtectiveFit fit{.named = {*state_.stop_algo_id}};
      const auto filled = safety ? ex.market_order(cred, "BTCUSDT", world_->is_long(), 0.5, "", &fit)
                                 : ex.close_position(cred, "BTCUSDT", 1.0, world_->is_long(), &fit);
      ASSERT_TRUE(filled) << filled.error().diagnostic();
      exchange::follow_replacements(fit.replaced, state_.stop_algo_id);
      EXPECT_EQ(users(), before);
      held_ += safety ? 0.5 : -1.0;
      const auto own = world_->stops();
      ASSERT_EQ(own.size(), 3u);
      EXPECT_NEAR(own.back().trigger, 95, 1e-9);
      EXPECT_DOUBLE_EQ(own.back().size, world_->held());
      // The step's upkeep finds it as its own: nothing placed, nothing cancelled.
      const std::size_t placements = world_->placements();
      EXPECT_EQ(upkeep(95).upkeep, StopUpkeep::Kept);
      EXPECT_EQ(world_->placements(), placements);
      EXPECT_EQ(world_->stops(), own);
    }
    EXPECT_TRUE(world_->holds_position());
  }
}

INSTANTIATE_TEST_SUITE_P(Venues, LiveUsersStops,
                         ::testing::Values(Venue{"Gate", engine::testing::gate_protection},
                                           Venue{"GateShort", engine::testing::gate_protection, true},
                                           Venue{"WooX", engine::testing::woo_protection},
                                           Venue{"WooXShort", engine::testing::woo_protection, true},
                                           Venue{"Deribit", engine::testing::deribit_protection},
                                           Venue{"DeribitShort", engine::testing::deribit_protection, true}),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Venues, LiveVenueStop, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Venues, LiveWholeStop, ::testing::ValuesIn(venues(false)),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });

// The venue's resting orders looked at before and after every request once armed: a move never leaves the position
// bare in between.
struct Samples {
  std::function<bool()> stop_rests;
  bool armed = false;
  int bare = 0;  // samples that found no stop
  Watched::Around watch() {
    return [this](std::string_view, bool) {
      if (armed && !stop_rests()) ++bare;
    };
  }
};

// Bybit keeps the stop in the position's one slot: a move sets it in place, and a level someone else set there is
// theirs.
class LiveSlotStop : public LiveVenueStop {};

TEST_P(LiveSlotStop, AMoveIsMadeInPlaceAndAStopRestsThroughout) {
  ManagerExchange real(manager(), {});
  Samples samples{[&] { return !world_->resting(false).empty(); }};
  Watched ex(real, samples.watch());
  upkeep(95, &ex);
  ASSERT_EQ(world_->resting(false), std::vector<double>{95});
  const auto id = state_.stop_algo_id;
  samples.armed = true;
  EXPECT_EQ(upkeep(94, &ex).upkeep, StopUpkeep::Kept);
  EXPECT_EQ(samples.bare, 0);
  EXPECT_EQ(world_->resting(false), std::vector<double>{94});
  EXPECT_EQ(state_.stop_algo_id, id);
  EXPECT_NEAR(state_.stop_px.value_or(0), world_->at(94), 1e-9);
}

TEST_P(LiveSlotStop, ALevelTheUserSetInTheSlotIsNeverOverwritten) {
  upkeep(95);
  world_->user_stop(92);
  const std::size_t placements = world_->placements();
  for (const double level : {95.0, 95.0, 94.0}) EXPECT_EQ(upkeep(level).upkeep, StopUpkeep::OthersProtect);
  EXPECT_EQ(world_->placements(), placements);
  EXPECT_EQ(world_->resting(false), std::vector<double>{92});
  EXPECT_FALSE(state_.stop_algo_id);
  EXPECT_TRUE(world_->holds_position());
}

// A DCA's safety order fills after the stop was set, and the slot is cleared outside: that fill is not the stop's,
// so the stop is back within two steps. The fake picks the order history by creation time; the Strict runs refuse
// the parameters Bybit's reference does not list (10001), the others ignore them.
TEST_P(LiveSlotStop, AStopClearedAfterASafetyFillIsPutBack) {
  upkeep(95);
  ASSERT_TRUE(state_.stop_algo_id);
  ASSERT_TRUE(exchange::orders::market_order(manager(), credential(), "BTCUSDT", world_->is_long(), 1, "vq-so1"));
  held_ = 2;
  world_->cancel_by_hand(*state_.stop_algo_id);
  ASSERT_TRUE(world_->resting(false).empty());
  for (int step = 0; step < 2 && world_->resting(false).empty(); ++step) upkeep(95);
  EXPECT_EQ(world_->resting(false), std::vector<double>{95});
  EXPECT_TRUE(state_.stop_algo_id);
  EXPECT_TRUE(world_->holds_position());
}

std::unique_ptr<ProtectionWorld> bybit() { return engine::testing::bybit_protection(); }
std::unique_ptr<ProtectionWorld> strict_bybit() { return engine::testing::bybit_protection(true); }

INSTANTIATE_TEST_SUITE_P(Venues, LiveSlotStop,
                         ::testing::Values(Venue{"Bybit", bybit}, Venue{"BybitShort", bybit, true},
                                           Venue{"BybitStrict", strict_bybit},
                                           Venue{"BybitStrictShort", strict_bybit, true}),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });

// BingX takes one whole-position stop a position: the strategy's move goes as the breakeven's does, the new stop
// refused beside the old (110406) sent sized, and only then the old one cancelled.
TEST(LiveBingxStop, AMoveBesideTheWholePositionStopGoesSizedAndAStopRestsThroughout) {
  for (const bool short_side : {false, true}) {
    SCOPED_TRACE(short_side ? "short" : "long");
    const auto world = engine::testing::bingx_protection();
    auto& v = dynamic_cast<engine::testing::VenueProtection<fakes::venues::FakeBingx>&>(*world);
    v.short_side = short_side;
    v.fake().refuse_second_close_position();
    const auto opened = v.open();
    ASSERT_TRUE(opened.stop_algo_id);
    v.cancel_by_hand(*opened.stop_algo_id);
    auto& manager = *v.engine().w.app.state<exchange::ExchangeManager>();
    const auto cred = *v.engine().w.vault().credential("bingx");
    const auto rules = exchange::orders::symbol_rules(manager, cred, "BTCUSDT");
    ASSERT_TRUE(rules);
    LiveState state = empty_state();
    StopMemory memory;
    ManagerExchange real(manager, {});
    Samples samples{[&] { return !v.resting(false).empty(); }};
    Watched ex(real, samples.watch());
    const auto upkeep = [&](double level) {
      return replace_protective_stop(ex, cred, "BTCUSDT", v.at(level), v.is_long() ? 1.0 : -1.0, v.at(100), *rules,
                                     state, memory);
    };
    upkeep(95);
    ASSERT_EQ(v.resting(false), std::vector<double>{95});
    samples.armed = true;
    EXPECT_EQ(upkeep(97).upkeep, StopUpkeep::Kept);
    EXPECT_EQ(samples.bare, 0);
    EXPECT_EQ(v.resting(false), std::vector<double>{97});
    EXPECT_NEAR(state.stop_px.value_or(0), v.at(97), 1e-9);
    EXPECT_TRUE(v.holds_position());
  }
}

// OKX through the installed adapter on its demo account: a long of 0.5 BTC at 50,000.
class LiveOkxStop : public ::testing::Test {
 protected:
  void SetUp() override {
    const platform::EndpointTable table{{"https://www.okx.com", fake.server().base_url()}};
    manager.venue_pool().set_factory(
        [this, table](const exchange::venue::adapter::VenueSpec&, exchange::venue::rest::Credentials creds) {
          auto c = std::make_unique<exchange::venue::rest::RestClient>(exchange::venue::okx::descriptor(),
                                                                       std::move(creds), http, table);
          (void)c->set_sandbox_mode(true);
          return c;
        });
    manager.venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
    exchange::venue::install_venue_adapter(exchange::venue::adapter::make_multi_venue_adapter());
    cred.exchange_id = "okx";
    cred.api_key = platform::SecretString("okx-key-1");
    cred.api_secret = platform::SecretString("okx-secret-1");
    cred.passphrase = platform::SecretString("okx-pass-1");
    ASSERT_TRUE(exchange::orders::market_order(manager, cred, "BTCUSDT", true, 0.5, "vq-okx1"));
  }
  void TearDown() override { exchange::venue::install_venue_adapter(previous_); }

  StopUpkeepResult upkeep(LiveExchange& ex, double level) {
    return replace_protective_stop(ex, cred, "BTCUSDT", level, 0.5, 50000, rules, state, memory);
  }

  fakes::ScopedEnv sandbox_{"VELMORA_VENUE_SANDBOX", "1"};
  fakes::venues::FakeOkx fake{"okx-key-1", "okx-secret-1", "okx-pass-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  exchange::ExchangeManager manager;
  std::shared_ptr<exchange::venue::VenueAdapter> previous_ = exchange::venue::venue_adapter();
  vault::ExchangeCredential cred;
  exchange::SymbolRules rules{.step_size = 0.01, .min_qty = 0.01, .tick_size = 0.1, .min_notional = 5.0};
  LiveState state = empty_state();
  StopMemory memory;
};

TEST_F(LiveOkxStop, AMoveIsMadeInPlaceAndAStopRestsThroughout) {
  ManagerExchange real(manager, {});
  Samples samples{[&] { return !fake.account().open_orders("BTCUSDT").empty(); }};
  Watched ex(real, samples.watch());
  upkeep(ex, 45000);
  ASSERT_TRUE(state.stop_algo_id);
  ASSERT_EQ(fake.account().open_orders("BTCUSDT").size(), 1u);
  samples.armed = true;
  upkeep(ex, 46000);
  EXPECT_EQ(samples.bare, 0);
  EXPECT_EQ(state.stop_px, 46000);
  EXPECT_EQ(fake.server().requests("POST", "/api/v5/trade/cancel-algos").size(), 0u);
  EXPECT_EQ(fake.server().requests("POST", "/api/v5/trade/order-algo").size(), 1u);
  EXPECT_DOUBLE_EQ(fake.algos().back().sl_trigger, 46000);
}

// OKX lists its orders: a stop cancelled outside is seen and placed again.
TEST_F(LiveOkxStop, AStopCancelledOutsideIsPutBack) {
  ManagerExchange ex(manager, {});
  upkeep(ex, 45000);
  ASSERT_TRUE(state.stop_algo_id);
  ASSERT_TRUE(exchange::orders::cancel_protective(manager, cred, "BTCUSDT", *state.stop_algo_id));
  ASSERT_TRUE(fake.account().open_orders("BTCUSDT").empty());
  upkeep(ex, 45000);
  EXPECT_EQ(fake.account().open_orders("BTCUSDT").size(), 1u);
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
