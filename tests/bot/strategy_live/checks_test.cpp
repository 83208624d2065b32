#include "bot/strategy_live/checks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bot/manager.hpp"
#include "bot/strategy_live/confirm.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/error_of.hpp"
#include "live_world.hpp"
#include "util/text.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using fakes::error_of;

struct SandboxSwitch {
  explicit SandboxSwitch(const char* value) { ::setenv("VELMORA_VENUE_SANDBOX", value, 1); }
  ~SandboxSwitch() { ::unsetenv("VELMORA_VENUE_SANDBOX"); }
};

TEST(LiveTerms, CentsHalvesAwayFromZeroAndTheConfirmedAmount) {
  auto c = dca_config("BTCUSDT", 250.125);
  c.leverage = 3;
  const auto t = terms_from_strategy(c, "okx");
  EXPECT_EQ(t.margin_at_risk_usdt, 250.13);
  EXPECT_EQ(t.max_notional_usdt, 750.38);
  EXPECT_EQ(t.max_position_margin_usdt, 250.13);
  EXPECT_EQ(t.leverage, 3);
  EXPECT_EQ(t.positions, 1);
  EXPECT_EQ(t.pilot_count, 3u);
  EXPECT_EQ(t.pilot_notional_usdt, 100.0);
  EXPECT_EQ(t.venue, "okx");
  c.leverage = 0;
  EXPECT_EQ(terms_from_strategy(c, "binance").leverage, 1);
  EXPECT_EQ(terms_from_strategy(c, "binance").max_notional_usdt, 250.13);
  EXPECT_EQ(terms_for(c, std::nullopt).venue, "binance");
  EXPECT_EQ(terms_for(c, std::string()).venue, "binance");

  c.budget = 250;
  const auto terms = terms_from_strategy(c, "binance");
  for (double ok : {250.004, 249.996, 250.0}) EXPECT_TRUE(confirm_terms(terms, ok)) << ok;
  for (double changed : {250.006, 249.994, std::nan("")})
    EXPECT_EQ(error_of(confirm_terms(terms, changed)), "liveTermsChanged|250") << changed;
  EXPECT_EQ(error_of(confirm_terms(terms, std::nullopt)), "liveTermsRequired");
  // The signal bots keep their two decimals through the same comparison.
  EXPECT_EQ(error_of(confirm_at_risk(terms, 1.0)), "liveTermsChanged|250.00");
}

TEST(LiveVenue, VenueBeforeTheWordAndTheStopRule) {
  const auto c = dca_config();
  EXPECT_TRUE(check_venue_and_confirmation(c, "binance", " LIVE\n", false));
  EXPECT_EQ(error_of(check_venue_and_confirmation(c, "binance", "live", false)), "liveConfirmRequired|LIVE");
  EXPECT_EQ(error_of(check_venue_and_confirmation(c, "bybit", "live", false)), "liveVenueNotDryRun|bybit");
  EXPECT_TRUE(check_venue_and_confirmation(c, "bybit", "LIVE", true));
  EXPECT_EQ(error_of(check_venue_and_confirmation(c, "kraken", "LIVE", true)), "liveFuturesBinanceOnly");
  auto spot = c;
  spot.market = strategy::MarketKind::Spot;
  EXPECT_EQ(error_of(check_venue_and_confirmation(spot, "binance", "LIVE", true)), "liveFuturesBinanceOnly");
  auto other = c;
  other.exchange_id = "bybit";
  EXPECT_EQ(error_of(check_venue_and_confirmation(other, "bybit", "LIVE", true)), "liveFuturesBinanceOnly");

  auto dca = dca_config();
  dca.max_drawdown_pct = 0.0;
  std::get<strategy::DcaParams>(dca.params).sl_pct.reset();
  EXPECT_FALSE(has_stop(dca));
  std::get<strategy::DcaParams>(dca.params).sl_pct = 3.0;
  EXPECT_TRUE(has_stop(dca));
  std::get<strategy::DcaParams>(dca.params).sl_pct.reset();
  dca.max_drawdown_pct = 20.0;
  EXPECT_TRUE(has_stop(dca));
  auto grid = strategy::commands::default_config(true, "binance", "BTCUSDT");
  grid.max_drawdown_pct.reset();
  std::get<strategy::GridParams>(grid.params).stop_out_pct = 0.0;
  EXPECT_FALSE(has_stop(grid));
  std::get<strategy::GridParams>(grid.params).stop_out_pct = 3.0;
  EXPECT_TRUE(has_stop(grid));
}

class EnableChecks : public LiveWorld {
 protected:
  Status enable(const StrategyConfig& c, std::string venue = "binance", std::string word = "LIVE",
                std::optional<double> at_risk = std::nullopt, std::string id = "sb_new") {
    return check_enable(at_risk ? at_risk : std::optional<double>(c.budget), app(), id, c, venue, word);
  }
};

TEST_F(EnableChecks, LocalChecksInOrderBeforeAnyExchangeRequest) {
  const auto c = dca();
  // The sandbox switch is read afresh at each check.
  EXPECT_EQ(error_of(enable(c, "bybit", "nope")), "liveVenueNotDryRun|bybit");
  {
    SandboxSwitch on(" 1 ");
    EXPECT_EQ(error_of(enable(c, "bybit", "nope")), "liveConfirmRequired|LIVE");
  }
  EXPECT_EQ(error_of(enable(c)), "liveNeedsTradeKey");
  add_key("binance", vault::KeyPermission::WithdrawEnabled);
  EXPECT_EQ(error_of(enable(c)), "liveNeedsVerifiedKey");
  add_key("okx");
  {
    SandboxSwitch on("1");
    EXPECT_EQ(error_of(enable(c, "okx", "LIVE", 1.0)), "liveTermsChanged|200");
  }

  EXPECT_EQ(exchange_requests(), 0u);
}

TEST_F(EnableChecks, IdleStopSymbolUseThenTheExchange) {
  add_key();
  auto c = dca();
  // A locked vault before an open cycle.
  auto open = put_bot("sb_cycle");
  strategy::CycleState cycle;
  cycle.core.bot_id = open.id;
  cycle.core.seq = 1;
  cycle.core.open = true;
  cycle.core.budget = 200;
  cycle.core.leverage = 1;
  cycle.engine = strategy::DcaState{};
  strategies().put_cycle(open, cycle, {});
  vault().lock();
  EXPECT_EQ(error_of(enable(c, "binance", "LIVE", std::nullopt, "sb_cycle")), "liveNeedsTradeKey");
  ASSERT_TRUE(vault().unlock(dir.path() / "vault.velm", "password123"));
  EXPECT_EQ(error_of(enable(c, "binance", "LIVE", std::nullopt, "sb_cycle")), "liveNeedsIdleBot");

  auto no_stop = c;
  no_stop.max_drawdown_pct = 0.0;
  std::get<strategy::DcaParams>(no_stop.params).sl_pct.reset();
  EXPECT_EQ(error_of(enable(no_stop)), "liveNeedsStop");

  // Another live-enabled strategy on the symbol; a disabled one and the strategy's own state do not count.
  put_bot("sb_other");
  LiveState on;
  on.enabled = true;
  live().put("sb_other", on);
  EXPECT_EQ(error_of(enable(c)), "liveSymbolBusy");
  on.enabled = false;
  on.last_real_qty = 1;
  live().put("sb_other", on);
  on.enabled = true;
  live().put("sb_new", on);
  // A paper position of a signal bot does not block; a live one does.
  auto& bots = *app().state<BotManager>();
  bots.push_position(fakes::open_position("s1", BotKind::Futures, "BTCUSDT", false));
  const auto before = exchange_requests();
  EXPECT_EQ(before, 0u);
  bots.push_position(fakes::open_position("s2", BotKind::Futures, "BTCUSDT", true));
  EXPECT_EQ(error_of(enable(c)), "liveSymbolBusy");
  EXPECT_EQ(exchange_requests(), 0u);
  bots.remove_position("s2", BotKind::Futures);

  EXPECT_TRUE(enable(c));
  EXPECT_GT(exchange_requests(), 0u);
}

TEST_F(EnableChecks, SymbolRulesAndAccountPositions) {
  add_key();
  const auto c = dca();
  const double smallest = strategy::validate::min_order_notional(c);
  set_symbols(text::shortest_decimal(smallest));
  EXPECT_TRUE(enable(c));
  const auto above = text::shortest_decimal(smallest + 0.01);
  set_symbols(above);
  EXPECT_EQ(error_of(enable(c)), "liveOrderBelowMinNotional|" + above);
  set_symbols("0");
  EXPECT_TRUE(enable(c));
  set_symbols("5", "BREAK");
  EXPECT_EQ(error_of(enable(c)), "liveSymbolNotTrading");
  set_symbols("5");

  binance.account().set_position("BTCUSDT", -0.001, 100);
  EXPECT_EQ(error_of(enable(c)), "liveSymbolBusy");
  binance.account().set_position("BTCUSDT", 0, 0);
  binance.account().set_position("ETHUSDT", 1, 100);
  EXPECT_TRUE(enable(c));

  binance.account().refuse_next("GET", "/fapi/v2/account", fakes::FakeFuturesAccount::refusal(-1000, "busy"));
  EXPECT_EQ(error_of(enable(c)), "liveExchangeCheckFailed");
}

TEST_F(EnableChecks, StartGateAndKeyResetHold) {
  add_key();
  EXPECT_EQ(check_start(app(), "sb_paper"), std::nullopt);
  LiveState s;
  s.enabled = false;
  s.halted = "liveMismatch";
  live().put("sb", s);
  EXPECT_EQ(check_start(app(), "sb"), std::nullopt);  // disabled passes even when halted
  s.enabled = true;
  live().put("sb", s);
  live().arm("sb");
  EXPECT_EQ(check_start(app(), "sb"), "liveHaltedStart");
  s.halted.reset();
  s.venue = "bybit";
  live().put("sb", s);
  EXPECT_EQ(check_start(app(), "sb"), "liveVenueNotDryRun");
  s.venue = "";
  live().put("sb", s);
  EXPECT_EQ(check_start(app(), "sb"), std::nullopt);
  live().disarm("sb");
  EXPECT_EQ(check_start(app(), "sb"), "liveArmRequired");
  vault().lock();
  EXPECT_EQ(check_start(app(), "sb"), "liveVaultLocked");

  LiveState held;
  held.last_real_qty = 0.5;
  held.exposure_since_ms = 1000;
  EXPECT_TRUE(blocked_by_key_reset(held, 2000));
  held.exposure_since_ms = 2000;
  EXPECT_TRUE(blocked_by_key_reset(held, 2000));
  held.exposure_since_ms = 3000;
  EXPECT_FALSE(blocked_by_key_reset(held, 2000));
  held.exposure_since_ms.reset();
  EXPECT_TRUE(blocked_by_key_reset(held, 2000));
  EXPECT_FALSE(blocked_by_key_reset(held, 0));
  LiveState flat;
  EXPECT_FALSE(blocked_by_key_reset(flat, 2000));
  flat.stop_algo_id = 1;
  EXPECT_TRUE(blocked_by_key_reset(flat, 2000));
  flat.stop_algo_id.reset();
  flat.halted = kKeyReplacedHeld;
  EXPECT_TRUE(blocked_by_key_reset(flat, 0));

  // Through the stored reset time.
  live().put("sb_held", held);
  EXPECT_FALSE(blocked_by_key_reset(app(), "sb_held"));
  ASSERT_TRUE(store::meta::set(*app().state<store::StoreManager>(), "vault_reset_live_at", "2000"));
  EXPECT_TRUE(blocked_by_key_reset(app(), "sb_held"));
  EXPECT_FALSE(blocked_by_key_reset(app(), "sb_none"));
}

TEST(LiveNewState, ResetsTheRunAndKeepsCountersAndReading) {
  LiveState prev;
  prev.enabled = false;
  prev.synced_qty = 0.2;
  prev.seq = 7;
  prev.order_n = 4;
  prev.prepared_seq = 6;
  prev.stop_algo_id = 9;
  prev.stop_px = 1;
  prev.halted = "liveMissedOrders";
  prev.last_real_qty = 0.2;
  prev.last_sync_ms = 77;
  prev.pending_check = true;
  prev.closed_seq = 6;
  prev.blind_since = 5;
  prev.fail_count = 2;
  prev.unprotected = true;
  prev.pilot_cycles_left = 0;
  prev.cycle_factor = 0.5;
  prev.exposure_since_ms = 66;
  const auto s = new_state(prev, "ETHUSDT", "okx");
  LiveState want;
  want.enabled = true;
  want.seq = 7;
  want.order_n = 4;
  want.prepared_seq = 6;
  want.last_real_qty = 0.2;
  want.last_sync_ms = 77;
  want.symbol = "ETHUSDT";
  want.pilot_cycles_left = 3;
  want.venue = "okx";
  want.exposure_since_ms = 66;
  EXPECT_EQ(s, want);
  EXPECT_EQ(new_state(empty_state(), "BTCUSDT", "binance").venue, "binance");
}

TEST(LiveChecksRisk, UnreadableSettingsAfterTheWordBeforeTheVault) {
  fakes::TempDir dir;
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path()});
  backend.app->try_manage(std::make_shared<risk::RiskManager>(risk::RiskLoad{{}, std::string()}));
  const auto c = dca_config();
  EXPECT_EQ(error_of(check_enable(200.0, *backend.app, "sb", c, "binance", "no")), "liveConfirmRequired|LIVE");
  EXPECT_EQ(error_of(check_enable(200.0, *backend.app, "sb", c, "binance", "LIVE")), "riskConfigUnreadable");
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
