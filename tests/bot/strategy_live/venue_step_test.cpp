// The whole live step of a strategy on the adapter venues, through the real client against each venue's fake: what
// the step records when its stop fires, when a stop placement is refused while the venue's position read lags, and
// how a flat position's stop is let go.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "exchange/manager.hpp"
#include "exchange/orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/rest.hpp"
#include "fakes/venues/bybit.hpp"
#include "fakes/venues/okx.hpp"
#include "live_world.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using fakes::venues::FaultKind;

// The assembled back end whose exchange manager reaches one venue's fake, and a live strategy there following cycle
// 1 with a position of 0.5 BTC at 50,000 (a short when the parameter says so), its stop 10 % away.
template <class Fake>
class VenueStep : public LiveWorld, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr const char* kId = "sb_abcdefghijkl";
  static constexpr double kQty = 0.5;

  VenueStep(std::string venue, const exchange::venue::rest::VenueDescriptor& descriptor, const std::string& host,
            std::unique_ptr<Fake> fake)
      : fake_(std::move(fake)), table_{{host, fake_->server().base_url()}} {
    exchange::venue::install_venue_adapter(exchange::venue::adapter::make_multi_venue_adapter());
    manager().venue_pool().set_factory(
        [this, &descriptor](const exchange::venue::adapter::VenueSpec&, exchange::venue::rest::Credentials creds) {
          return std::make_unique<exchange::venue::rest::RestClient>(descriptor, std::move(creds), http_, table_);
        });
    manager().venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
    cred.exchange_id = venue;
    put_bot(kId, RunState::InCycle);
    auto s = empty_state();
    s.enabled = true;
    s.venue = std::move(venue);
    s.synced_qty = signed_qty();
    s.seq = 1;
    s.prepared_seq = 1;
    live().put(kId, s);
    strategies().set_mark(strategy::MarketKind::Futures, "BTCUSDT", strategy::StrategyMark{.close = 50000});
    account().set_price("BTCUSDT", 50000);
  }
  ~VenueStep() override { exchange::venue::install_venue_adapter(previous_); }

  bool is_long() const { return !GetParam(); }
  double signed_qty() const { return is_long() ? kQty : -kQty; }
  // A price `pct` % beyond the entry on the position's losing side.
  double losing(double pct) const { return 50000 * (1 + (is_long() ? -pct : pct) / 100); }
  // The position opened on the venue and the paper cycle holding it.
  void hold() {
    ASSERT_TRUE(exchange::orders::market_order(manager(), cred, "BTCUSDT", is_long(), kQty, "vq-held"));
    open_cycle(kId, 1, signed_qty(), losing(10));
  }
  void step(LiveExchange* through = nullptr) {
    ManagerExchange real(manager(), {});
    step_live_cycle(app(), through ? *through : real, kId, 0, cred);
  }
  LiveState state() { return *live().get(kId); }
  std::size_t fills_of(const std::string& kind) {
    return static_cast<std::size_t>(std::ranges::count(live_fills(), kind, &LiveFill::kind));
  }
  // The position's close recorded once, as the exchange's fill at `price`: no emergency close, no mark, no halt.
  void expect_recorded(double price, const std::string& reason, const std::string& note) {
    ASSERT_EQ(fills_of("external"), 1u);
    EXPECT_NEAR(live_fills().back().price, price, 1e-6);
    EXPECT_EQ(exit_reason(kId), reason);
    EXPECT_EQ(live_note_keys(kId).back(), note);
    EXPECT_EQ(fills_of("close"), 0u);
    EXPECT_FALSE(state().halted);
    EXPECT_FALSE(state().unprotected);
    EXPECT_FALSE(state().stop_undecided_since);
    EXPECT_EQ(state().synced_qty, 0.0);
  }
  exchange::ExchangeManager& manager() { return *app().state<exchange::ExchangeManager>(); }
  fakes::venues::VenueAccount& account() { return fake_->account(); }

  fakes::ScopedEnv sandbox_{"VELMORA_VENUE_SANDBOX", "1"};
  std::unique_ptr<Fake> fake_;
  platform::EndpointTable table_;
  platform::HttpClient http_{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  std::shared_ptr<exchange::venue::VenueAdapter> previous_ = exchange::venue::venue_adapter();
  vault::ExchangeCredential cred;
};

std::string side_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Short" : "Long"; }

class OkxStep : public VenueStep<fakes::venues::FakeOkx> {
 protected:
  OkxStep()
      : VenueStep("okx", exchange::venue::okx::descriptor(), "https://www.okx.com",
                  std::make_unique<fakes::venues::FakeOkx>("okx-key-1", "okx-secret-1", "okx-pass-1")) {
    cred.api_key = platform::SecretString("okx-key-1");
    cred.api_secret = platform::SecretString("okx-secret-1");
    cred.passphrase = platform::SecretString("okx-pass-1");
  }
  static constexpr const char* kStatusRoute = "GET /api/v5/trade/order-algo";
  std::size_t resting_stops() { return account().open_orders("BTCUSDT").size(); }
  // The held position's stop fires just after the step's first position read, and that step's read of the stop's
  // status is rate-limited: nothing is closed, recorded or marked. The stop's level.
  double fire_unread() {
    hold();
    step();
    EXPECT_TRUE(state().stop_algo_id);
    EXPECT_EQ(resting_stops(), 1u);
    const double stop = state().stop_px.value_or(0.0);
    account().add_fault(kStatusRoute, {FaultKind::RateLimit});
    ManagerExchange real(manager(), {});
    Watched firing(real, [&, reads = 0](std::string_view call, bool answered) mutable {
      if (call != "account" || !answered || ++reads != 1) return;
      account().set_price("BTCUSDT", losing(11));
      strategies().set_mark(strategy::MarketKind::Futures, "BTCUSDT", strategy::StrategyMark{.close = losing(11)});
    });
    step(&firing);
    EXPECT_EQ(account().position("BTCUSDT").size, 0.0) << "the stop fired";
    EXPECT_FALSE(account().has_fault(kStatusRoute));
    EXPECT_EQ(fills_of("close"), 0u);
    EXPECT_EQ(fills_of("external"), 0u);
    EXPECT_FALSE(state().halted);
    EXPECT_FALSE(state().unprotected);
    EXPECT_EQ(exit_reason(kId), "<open>");
    EXPECT_EQ(state().synced_qty, signed_qty());
    return stop;
  }
};

// The stop fires just after the step read the position as held, and the read of its status is rate-limited: the
// step closes nothing and records nothing, whichever way the stop's fate is read after.
TEST_P(OkxStep, AStatusReadRateLimitedAsTheStopFiresIsRecordedAsTheStopOnceItAnswers) {
  const double stop = fire_unread();
  step();
  expect_recorded(stop, "sl", "liveStopFilled");
}

// The status read failing on every step: the cycle stays open for ten minutes from the first unreadable read, then
// the close is recorded as the exchange's at the step's price.
TEST_P(OkxStep, AStatusReadFailingForTenMinutesIsRecordedAsTheExchangesClose) {
  fire_unread();
  const std::uint64_t since = clock.wall_ms();
  for (const std::uint64_t at : {since, since + exchange::orders::kUndecidedFateMs - 1}) {
    clock.set_wall(at);
    account().add_fault(kStatusRoute, {FaultKind::RateLimit});
    step();
    EXPECT_EQ(fills_of("external"), 0u);
    EXPECT_EQ(exit_reason(kId), "<open>");
    EXPECT_EQ(state().stop_undecided_since, since);
  }
  clock.set_wall(since + exchange::orders::kUndecidedFateMs);
  account().add_fault(kStatusRoute, {FaultKind::RateLimit});
  step();
  expect_recorded(losing(11), "stop", "liveClosedOnExchange");
}

// The stop fires and the user opens the same position again before the step: the stop reads "fired", yet the
// position read shows it held, so the stop did not close what is held and is put back in that step.
TEST_P(OkxStep, AStopReadFiredWhileThePositionIsHeldIsPutBackInOneStep) {
  hold();
  step();
  ASSERT_TRUE(state().stop_algo_id);
  const auto first = *state().stop_algo_id;
  account().set_price("BTCUSDT", losing(11));
  ASSERT_EQ(account().position("BTCUSDT").size, 0.0) << "the stop fired";
  account().set_price("BTCUSDT", 50000);
  ASSERT_TRUE(exchange::orders::market_order(manager(), cred, "BTCUSDT", is_long(), kQty, "vq-again"));
  step();
  ASSERT_EQ(resting_stops(), 1u);
  ASSERT_TRUE(state().stop_algo_id);
  EXPECT_NE(*state().stop_algo_id, first);
  EXPECT_NEAR(*state().stop_px, losing(10), 0.05);
  EXPECT_TRUE(live_fills().empty());
  EXPECT_EQ(exit_reason(kId), "<open>");
  EXPECT_FALSE(state().halted);
  EXPECT_EQ(state().synced_qty, signed_qty());
}

// The user cancels the strategy's stop and closes the position; the venue's position read still shows it through the
// step's reading and the one after the refused placement (OKX 51169). Undecided: nothing closed or marked; the next
// step reads it flat and records the exchange's close.
TEST_P(OkxStep, AStopRefusedForNoPositionWhileTheReadLagsIsUndecidedThenTheExchangesClose) {
  hold();
  step();
  ASSERT_TRUE(state().stop_algo_id);
  ASSERT_TRUE(exchange::orders::cancel_protective(manager(), cred, "BTCUSDT", *state().stop_algo_id));
  ASSERT_TRUE(exchange::orders::market_order(manager(), cred, "BTCUSDT", !is_long(), kQty, "vq-user"));
  ASSERT_EQ(account().position("BTCUSDT").size, 0.0);
  account().lag_position_reads("BTCUSDT", 2);
  const std::size_t placements = fake_->server().requests("POST", "/api/v5/trade/order-algo").size();
  step();
  EXPECT_EQ(fake_->server().requests("POST", "/api/v5/trade/order-algo").size(), placements + 1);
  EXPECT_EQ(resting_stops(), 0u) << "refused";
  EXPECT_EQ(fills_of("close"), 0u);
  EXPECT_EQ(fills_of("external"), 0u);
  EXPECT_FALSE(state().halted);
  EXPECT_FALSE(state().unprotected);
  EXPECT_EQ(exit_reason(kId), "<open>");

  step();
  expect_recorded(50000, "stop", "liveClosedOnExchange");
}

INSTANTIATE_TEST_SUITE_P(Sides, OkxStep, ::testing::Bool(), side_name);

class BybitStep : public VenueStep<fakes::venues::FakeBybit> {
 protected:
  BybitStep()
      : VenueStep("bybit", exchange::venue::bybit::descriptor(), "https://api-testnet.bybit.com",
                  std::make_unique<fakes::venues::FakeBybit>("key-1", "secret-1")) {
    cred.api_key = platform::SecretString("key-1");
    cred.api_secret = platform::SecretString("secret-1");
  }
  double slot() { return account().position("BTCUSDT").stop_loss; }
  std::size_t trading_stops() { return fake_->server().requests("POST", "/v5/position/trading-stop").size(); }
  // The status row's stop price of the strategy.
  json::Value status_stop() {
    const auto rows = call("strategy_live_status");
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& row : *rows)
        if (row["botId"] == kId) return row["stopPrice"];
    return "<no row>";
  }
};

// Bybit cancels a position's stop as the position closes: once the strategy closed it, the slot is gone, nothing is
// sent for it, and the next cycle places its own first stop.
TEST_P(BybitStep, AStrategysCloseLetsTheSlotGoAndTheNextCyclePlacesItsFirstStop) {
  hold();
  step();
  ASSERT_TRUE(state().stop_algo_id);
  ASSERT_GT(slot(), 0.0);
  strategies().put_cycle(*strategies().bot_snapshot(kId), std::nullopt, {});
  const std::size_t sent = trading_stops();
  step();
  ASSERT_EQ(account().position("BTCUSDT").size, 0.0);
  EXPECT_EQ(trading_stops(), sent);
  EXPECT_FALSE(state().stop_algo_id);
  EXPECT_FALSE(state().stop_px);
  EXPECT_TRUE(status_stop().is_null());
  for (int i = 0; i < 2; ++i) step();
  EXPECT_EQ(trading_stops(), sent);
  for (const auto& key : live_note_keys(kId)) EXPECT_NE(key, "liveStaleStopCancelFailed");

  open_cycle(kId, 2, signed_qty(), losing(8));
  step();
  ASSERT_NE(account().position("BTCUSDT").size, 0.0);
  EXPECT_EQ(trading_stops(), sent + 1);
  ASSERT_TRUE(state().stop_px);
  EXPECT_NEAR(slot(), *state().stop_px, 0.05);
  EXPECT_NEAR(slot(), losing(8), 0.05);
}

// A removed strategy is flattened, and once flat its slot is gone with the position: the state is disabled.
TEST_P(BybitStep, ARemovedStrategyIsDisabledOnceFlat) {
  hold();
  step();
  ASSERT_TRUE(state().stop_algo_id);
  strategies().remove_bot(kId);
  const std::size_t sent = trading_stops();
  step();
  step();
  EXPECT_EQ(account().position("BTCUSDT").size, 0.0);
  EXPECT_FALSE(state().stop_algo_id);
  EXPECT_FALSE(state().enabled);
  EXPECT_EQ(trading_stops(), sent);
}

INSTANTIATE_TEST_SUITE_P(Sides, BybitStep, ::testing::Bool(), side_name);

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
