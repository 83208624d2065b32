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
#include "fakes/venues/okx.hpp"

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
                                   rules.value_or(exchange::SymbolRules{}), state_, refusal_);
  }

  std::unique_ptr<ProtectionWorld> world_;
  double held_ = 1.0;  // what the strategy holds, as its step reads it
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
  if (bybit) out.push_back(Venue{"Bybit", engine::testing::bybit_protection});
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

// The exchange as the step reaches it, looking at the venue's resting orders before and after every request once
// a stop was placed: a move never leaves the position bare in between.
class Sampling final : public LiveExchange {
  using Cred = vault::ExchangeCredential;

 public:
  Sampling(LiveExchange& real, std::function<bool()> stop_rests) : real_(real), rests_(std::move(stop_rests)) {}
  bool armed = false;
  int bare = 0;  // samples that found no stop

 private:
  template <class F>
  auto sampled(F call) {
    sample();
    auto r = call();
    sample();
    return r;
  }
  void sample() {
    if (armed && !rests_()) ++bare;
  }

 public:
  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const Cred& c) override {
    return sampled([&] { return real_.account_snapshot(c); });
  }
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.symbol_rules(c, s); });
  }
  std::optional<double> futures_price(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.futures_price(c, s); });
  }
  bh::BinanceResult<std::string> algo_status(const Cred& c, std::string_view s, std::int64_t id) override {
    return sampled([&] { return real_.algo_status(c, s, id); });
  }
  bh::BinanceResult<void> cancel_all(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.cancel_all(c, s); });
  }
  bh::BinanceResult<bool> position_mode(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.position_mode(c, s); });
  }
  bh::BinanceResult<std::uint64_t> open_orders(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.open_orders(c, s); });
  }
  bh::BinanceResult<void> set_isolated_margin(const Cred& c, std::string_view s) override {
    return sampled([&] { return real_.set_isolated_margin(c, s); });
  }
  bh::BinanceResult<void> set_leverage(const Cred& c, std::string_view s, std::uint8_t l) override {
    return sampled([&] { return real_.set_leverage(c, s, l); });
  }
  bh::BinanceResult<exchange::MarketFill> market_order(const Cred& c, std::string_view s, bool buy, double q,
                                                       std::string_view cid, exchange::ProtectiveFit* fit) override {
    return sampled([&] { return real_.market_order(c, s, buy, q, cid, fit); });
  }
  bh::BinanceResult<exchange::MarketFill> close_position(const Cred& c, std::string_view s, double q, bool long_side,
                                                         exchange::ProtectiveFit* fit) override {
    return sampled([&] { return real_.close_position(c, s, q, long_side, fit); });
  }
  bh::BinanceResult<void> cancel_protective(const Cred& c, std::string_view s, std::int64_t id) override {
    return sampled([&] { return real_.cancel_protective(c, s, id); });
  }
  bh::BinanceResult<std::int64_t> place_protective(const Cred& c, std::string_view s, double at, bool is_long) override {
    return sampled([&] { return real_.place_protective(c, s, at, is_long); });
  }
  bh::BinanceResult<std::int64_t> place_sized_protective(const Cred& c, std::string_view s, double at, bool is_long,
                                                         double q) override {
    return sampled([&] { return real_.place_sized_protective(c, s, at, is_long, q); });
  }
  bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const Cred& c, std::string_view s,
                                                                 const exchange::ListingAsk& ask) override {
    return sampled([&] { return real_.own_protectives(c, s, ask); });
  }
  bh::BinanceResult<void> cancel_listed(const Cred& c, std::string_view s, const exchange::OwnProtective& o) override {
    return sampled([&] { return real_.cancel_listed(c, s, o); });
  }
  bh::BinanceResult<std::int64_t> move_stop(const Cred& c, std::string_view s, std::int64_t id, double at) override {
    return sampled([&] { return real_.move_stop(c, s, id, at); });
  }

 private:
  LiveExchange& real_;
  std::function<bool()> rests_;
};

// Bybit keeps the stop in the position's one slot: a move sets it in place, and a level someone else set there is
// theirs.
class LiveSlotStop : public LiveVenueStop {};

TEST_P(LiveSlotStop, AMoveIsMadeInPlaceAndAStopRestsThroughout) {
  ManagerExchange real(manager(), {});
  Sampling ex(real, [&] { return !world_->resting(false).empty(); });
  upkeep(95, &ex);
  ASSERT_EQ(world_->resting(false), std::vector<double>{95});
  const auto id = state_.stop_algo_id;
  ex.armed = true;
  EXPECT_EQ(upkeep(94, &ex).upkeep, StopUpkeep::Kept);
  EXPECT_EQ(ex.bare, 0);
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

INSTANTIATE_TEST_SUITE_P(Venues, LiveSlotStop,
                         ::testing::Values(Venue{"Bybit", engine::testing::bybit_protection},
                                           Venue{"BybitShort", engine::testing::bybit_protection, true}),
                         [](const ::testing::TestParamInfo<Venue>& info) { return info.param.name; });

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
    return replace_protective_stop(ex, cred, "BTCUSDT", level, 0.5, 50000, rules, state, refusal);
  }

  fakes::ScopedEnv sandbox_{"VELMORA_VENUE_SANDBOX", "1"};
  fakes::venues::FakeOkx fake{"okx-key-1", "okx-secret-1", "okx-pass-1"};
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  exchange::ExchangeManager manager;
  std::shared_ptr<exchange::venue::VenueAdapter> previous_ = exchange::venue::venue_adapter();
  vault::ExchangeCredential cred;
  exchange::SymbolRules rules{.step_size = 0.01, .min_qty = 0.01, .tick_size = 0.1, .min_notional = 5.0};
  LiveState state = empty_state();
  std::optional<StopRefusal> refusal;
};

TEST_F(LiveOkxStop, AMoveIsMadeInPlaceAndAStopRestsThroughout) {
  ManagerExchange real(manager, {});
  Sampling ex(real, [&] { return !fake.account().open_orders("BTCUSDT").empty(); });
  upkeep(ex, 45000);
  ASSERT_TRUE(state.stop_algo_id);
  ASSERT_EQ(fake.account().open_orders("BTCUSDT").size(), 1u);
  ex.armed = true;
  upkeep(ex, 46000);
  EXPECT_EQ(ex.bare, 0);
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
