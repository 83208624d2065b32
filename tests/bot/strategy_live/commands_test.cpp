#include "bot/strategy_live/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bot/commands.hpp"
#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/venues/okx.hpp"
#include "fakes/error_of.hpp"
#include "json/text.hpp"
#include "desk_link/messages.hpp"
#include "portfolio/snapshot.hpp"
#include "telegram/command_bot.hpp"
#include "live_world.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/write.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using fakes::error_of;

class LiveCommands : public LiveWorld {
 protected:
  json::Value create_args(const StrategyConfig& c, const std::string& word, std::optional<std::string> venue = {}) {
    json::Value a = json::Value::object();
    a["config"] = json::Codec<StrategyConfig>::write(c);
    a["confirmation"] = word;
    a["atRiskUsdt"] = c.budget;
    if (venue) a["venue"] = *venue;
    return a;
  }
  lib::Reply set_live(const std::string& id, bool enabled, const std::string& word, double at_risk = 200.0) {
    return call("strategy_set_live",
                {{"id", id}, {"enabled", enabled}, {"confirmation", word}, {"atRiskUsdt", at_risk}});
  }
  lib::Reply arm(const std::string& id, const std::string& word = "LIVE", double at_risk = 200.0) {
    return call("strategy_arm_live", {{"id", id}, {"confirmation", word}, {"atRiskUsdt", at_risk}});
  }
  StrategyBot stored_bot(std::string id, RunState state = RunState::Stopped) {
    auto b = put_bot(std::move(id), state);
    EXPECT_TRUE(store::strategy::register_bot(app(), strategies(), b, 1));
    return b;
  }
  void open_cycle(const StrategyBot& b) {
    strategy::CycleState c;
    c.core.bot_id = b.id;
    c.core.seq = 1;
    c.core.open = true;
    c.core.budget = b.config.budget;
    c.core.leverage = 1;
    c.engine = strategy::DcaState{};
    strategies().put_cycle(b, c, {});
  }
  LiveState enabled_state(std::string venue = "binance") {
    return new_state(empty_state(), "BTCUSDT", venue);
  }
  std::vector<std::string> note_keys(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& n : strategies().notes())
      if (n.bot_id == id) out.push_back(n.key);
    return out;
  }
  std::size_t order_requests() {
    const auto host = fakes::ExchangePrices::kBinanceFutures;
    return binance.requests(host, "POST", "/fapi/v1/order").size();
  }
};

TEST_F(LiveCommands, CreateLiveLeavesNothingBehindOnARefusal) {
  auto c = dca();
  EXPECT_EQ(error_of(call("strategy_create_live", create_args(c, "live"))), "liveConfirmRequired|LIVE");
  EXPECT_EQ(error_of(call("strategy_create_live", create_args(c, "LIVE"))), "liveNeedsTradeKey");
  auto too_big = dca("BTCUSDT", 1e9);
  EXPECT_EQ(error_of(call("strategy_create_live", create_args(too_big, "LIVE"))).rfind("budgetCapReached|budget", 0), 0u);
  EXPECT_EQ(error_of(call("strategy_create_live", create_args(dca("NOPEUSDT"), "LIVE"))), "symbolUnknown|symbol");
  add_key();
  binance.account().set_position("BTCUSDT", 0.01, 100);
  EXPECT_EQ(error_of(call("strategy_create_live", create_args(c, "LIVE"))), "liveSymbolBusy");
  EXPECT_TRUE(strategies().list_bots().empty());
  EXPECT_TRUE(live().snapshot().empty());
  EXPECT_EQ(meta(kLiveStateKey), "<none>");
  EXPECT_EQ(order_requests(), 0u);
}

TEST_F(LiveCommands, CreateLiveStoresArmsAndPassesTheStartGate) {
  add_key();
  auto reply = call("strategy_create_live", create_args(dca(), " LIVE ", std::string()));
  ASSERT_TRUE(reply) << reply.error();
  const std::string id = (*reply)["id"];
  const auto bots = strategies().list_bots();
  ASSERT_EQ(bots.size(), 1u);
  EXPECT_EQ(bots[0].run_state, RunState::Stopped);
  const auto s = live().get(id);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->venue, "binance");
  EXPECT_EQ(s->pilot_cycles_left, 3u);
  EXPECT_TRUE(live().is_armed(id));
  EXPECT_EQ(load_states(app()).states.at(id), *s);
  EXPECT_EQ(check_start(app(), id), std::nullopt);
  EXPECT_EQ(order_requests(), 0u);
}

TEST_F(LiveCommands, ArmLiveCodesInOrderAndNoExchange) {
  EXPECT_EQ(error_of(arm("sb_none")), "botUnknown");
  stored_bot("sb");
  EXPECT_EQ(error_of(arm("sb")), "botNotLive");
  auto s = enabled_state();
  s.enabled = false;
  live().put("sb", s);
  EXPECT_EQ(error_of(arm("sb")), "botNotLive");
  s = enabled_state();
  s.halted = kKeyReplacedHeld;
  live().put("sb", s);
  EXPECT_EQ(error_of(arm("sb")), "liveKeyReplacedHeld");
  live().put("sb", enabled_state("okx"));
  EXPECT_EQ(error_of(arm("sb", "nope")), "liveVenueNotDryRun|okx");
  live().put("sb", enabled_state());
  EXPECT_EQ(error_of(arm("sb", "nope")), "liveConfirmRequired|LIVE");
  EXPECT_EQ(error_of(arm("sb")), "liveNeedsTradeKey");
  add_key("binance", vault::KeyPermission::Unknown);
  EXPECT_EQ(error_of(arm("sb")), "liveNeedsVerifiedKey");
  add_key("okx");  // another exchange's key does not help
  EXPECT_EQ(error_of(arm("sb")), "liveNeedsVerifiedKey");

  // A verified key, an open cycle and the symbol used elsewhere: re-arming looks at none of them.
  std::filesystem::remove(dir.path() / "vault.velm");
  vault().lock();
  add_key();
  open_cycle(*strategies().bot_snapshot("sb"));
  put_bot("sb_other");
  live().put("sb_other", enabled_state());
  EXPECT_EQ(error_of(arm("sb", "LIVE", 200.005)), "liveTermsChanged|200");
  EXPECT_EQ(error_of(call("strategy_arm_live", {{"id", "sb"}, {"confirmation", "LIVE"}})), "liveTermsRequired");
  ASSERT_TRUE(arm("sb", "LIVE", 200.004));
  auto again = arm("sb");
  ASSERT_TRUE(again);
  EXPECT_TRUE(live().is_armed("sb"));
  EXPECT_EQ(exchange_requests(), 0u);
}

TEST_F(LiveCommands, EndPilotTermsAndStatusRows) {
  stored_bot("sb");
  EXPECT_EQ(error_of(call("strategy_end_pilot", {{"id", "sb"}})), "botUnknown");
  auto s = enabled_state("");
  s.pilot_cycles_left = 2;
  s.cycle_factor = 0.0;
  live().put("sb", s);
  auto off = enabled_state();
  off.enabled = false;
  off.cycle_factor = 0.25;
  live().put("sb_off", off);
  live().arm("sb_off");
  ASSERT_TRUE(call("strategy_end_pilot", {{"id", "sb"}}));
  EXPECT_EQ(live().get("sb")->pilot_cycles_left, 0u);
  EXPECT_EQ(load_states(app()).states.at("sb").pilot_cycles_left, 0u);

  // seq 1: +0.5 at 100, -0.5 at 110; seq 2: +0.25 at 120.
  ASSERT_TRUE(store::live_fills::insert(app(), "sb", 1, "as1", 1, "entry", 0.5, 100));
  ASSERT_TRUE(store::live_fills::insert(app(), "sb", 1, "as2", 2, "exit", -0.5, 110));
  ASSERT_TRUE(store::live_fills::insert(app(), "sb", 2, "as3", 3, "entry", 0.25, 120));
  auto status = call("strategy_live_status");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 2u);
  for (const auto& row : *status) {
    EXPECT_EQ(row.size(), 15u);
    if (row["botId"] == "sb") {
      EXPECT_EQ(row["cycleFactor"], 1.0);
      EXPECT_EQ(row["venue"], "binance");
      EXPECT_EQ(row["armed"], false);
      EXPECT_EQ(row["fills"], 3);
      EXPECT_DOUBLE_EQ(row["realizedGrossUsdt"].get<double>(), 5.0);
      EXPECT_DOUBLE_EQ(row["feesEstUsdt"].get<double>(), 0.0675);
      EXPECT_TRUE(row["stopPrice"].is_null() && row["halted"].is_null());
    } else {
      EXPECT_EQ(row["cycleFactor"], 0.25);
      EXPECT_EQ(row["armed"], false);  // armed only while enabled
    }
  }

  auto terms = call("strategy_live_terms", {{"config", json::Codec<StrategyConfig>::write(dca())}});
  ASSERT_TRUE(terms);
  EXPECT_EQ((*terms)["venue"], "binance");
  EXPECT_EQ((*terms)["marginAtRiskUsdt"], 200.0);
  terms = call("strategy_live_terms", {{"config", json::Codec<StrategyConfig>::write(dca())}, {"venue", "okx"}});
  EXPECT_EQ((*terms)["venue"], "okx");
}

TEST_F(LiveCommands, UnreadableFillsAreUnavailableAndTheDeskKeepsItsShape) {
  stored_bot("sb");
  live().put("sb", enabled_state());
  ASSERT_TRUE(store::live_fills::insert(app(), "sb", 1, "as1", 1, "entry", 0.5, 100));
  auto store = store::strategy_store(app());
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->run(
      [](store::Connection& c) { return c.exec("ALTER TABLE strategy_live_fills RENAME COLUMN price TO price_away"); }));

  auto status = call("strategy_live_status");
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 1u);
  const auto& row = (*status)[0];
  EXPECT_EQ(row.size(), 15u);
  EXPECT_TRUE(row["realizedGrossUsdt"].is_null() && row["feesEstUsdt"].is_null() && row["fills"].is_null());
  EXPECT_EQ(row["venue"], "binance");

  // The desk reads the same seven members with their types; only the text says the day is unknown.
  const auto reading = portfolio::read(app());
  EXPECT_FALSE(reading.today_known);
  EXPECT_EQ(desk_link::write_message(reading.status),
            R"({"msg":"status","bots_running":[],"open_positions":0,"today_net_pct":0.0,"skips_today":[],)"
            R"("exposure_pct":0.0,"effective_bets":0.0,"kill_switch_tripped":false})");
  EXPECT_NE(telegram::status_reply(true, reading.status, reading.today_known).find("\nToday net: unknown\n"),
            std::string::npos);
}

TEST_F(LiveCommands, TurningOnAndOff) {
  add_key();
  stored_bot("sb");
  // Off without a state: stored disabled with an empty venue, nothing asked of the exchange.
  auto off = set_live("sb", false, "");
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(live().get("sb"), empty_state());
  EXPECT_EQ(exchange_requests(), 0u);

  EXPECT_EQ(error_of(set_live("sb", true, "LIVE", 1)), "liveTermsChanged|200");
  ASSERT_TRUE(call("strategy_set_live",
                   {{"id", "sb"}, {"enabled", true}, {"confirmation", "LIVE"}, {"atRiskUsdt", 200}, {"venue", ""}}));
  EXPECT_TRUE(live().get("sb")->enabled);
  EXPECT_EQ(live().get("sb")->venue, "binance");
  EXPECT_TRUE(live().is_armed("sb"));
  EXPECT_EQ(strategies().bot_snapshot("sb")->run_state, RunState::Stopped);

  // A recorded stop resting on the exchange: one cancel, the rest of the state kept.
  binance.account().set_position("BTCUSDT", 0.01, 100);
  auto& ex = *app().state<exchange::ExchangeManager>();
  const auto stop = exchange::orders::place_protective(ex, *vault().credential("binance"), "BTCUSDT", 90, true, false);
  ASSERT_TRUE(stop);
  binance.account().set_position("BTCUSDT", 0, 0);
  auto s = *live().get("sb");
  s.stop_algo_id = *stop;
  s.stop_px = 90;
  s.seq = 4;
  s.pilot_cycles_left = 1;
  s.last_sync_ms = 77;
  live().put("sb", s);

  vault().lock();
  EXPECT_EQ(error_of(set_live("sb", false, "")), "liveNeedsTradeKey");
  EXPECT_TRUE(live().get("sb")->enabled && live().is_armed("sb"));
  ASSERT_TRUE(vault().unlock(dir.path() / "vault.velm", "password123"));

  const auto host = fakes::ExchangePrices::kBinanceFutures;
  ASSERT_TRUE(set_live("sb", false, ""));
  EXPECT_EQ(binance.requests(host, "DELETE", "/fapi/v1/algoOrder").size(), 1u);
  auto after = *live().get("sb");
  EXPECT_FALSE(after.enabled || after.stop_algo_id || after.stop_px || after.halted);
  EXPECT_EQ(after.seq, 4u);
  EXPECT_EQ(after.pilot_cycles_left, 1u);
  EXPECT_EQ(after.last_sync_ms, 77u);
  EXPECT_EQ(after.venue, "binance");
  EXPECT_FALSE(live().is_armed("sb"));
  EXPECT_EQ(order_requests(), 0u);
}

TEST_F(LiveCommands, TurningOffRefusalsAndAStopAlreadyGone) {
  add_key();
  auto bot = stored_bot("sb");
  auto s = enabled_state();
  s.last_real_qty = 0.01;
  live().put("sb", s);
  live().arm("sb");
  EXPECT_EQ(error_of(set_live("sb", false, "")), "liveCloseFirst");
  s.last_real_qty = 0;
  live().put("sb", s);
  open_cycle(bot);
  EXPECT_EQ(error_of(set_live("sb", false, "")), "liveCloseFirst");
  // Already disabled: the cycle keeps running on paper.
  s.enabled = false;
  live().put("sb", s);
  ASSERT_TRUE(set_live("sb", false, ""));
  EXPECT_TRUE(strategies().has_open_cycle("sb"));

  // A stop that fired or was cancelled on the exchange no longer blocks turning off.
  s.enabled = true;
  s.stop_algo_id = 424242;
  live().put("sb", s);
  (void)strategies().take_cycle("sb");
  strategies().upsert_bot(bot);
  ASSERT_TRUE(set_live("sb", false, ""));
  EXPECT_FALSE(live().get("sb")->enabled);

  // Any other failure of the cancel keeps live mode on.
  s.stop_algo_id = 424243;
  live().put("sb", s);
  live().arm("sb");
  binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-1000, "busy"));
  EXPECT_EQ(error_of(set_live("sb", false, "")), "liveExchangeCheckFailed");
  EXPECT_TRUE(live().get("sb")->enabled && live().is_armed("sb"));
}

TEST_F(LiveCommands, HeldStrategyAndItsBookClose) {
  add_key();
  stored_bot("sb", RunState::Armed);
  auto s = enabled_state();
  s.last_real_qty = 0.5;
  s.stop_algo_id = 7;
  s.exposure_since_ms = 1000;
  s.seq = 3;
  live().put("sb", s);
  live().arm("sb");
  ASSERT_TRUE(store::meta::set(*app().state<store::StoreManager>(), "vault_reset_live_at", "2000"));

  EXPECT_EQ(error_of(set_live("sb", true, "LIVE")), "liveKeyReplacedHeld");
  EXPECT_EQ(error_of(set_live("sb", false, "close")), "keyResetCloseConfirm");

  hold_on_key_replaced(app(), live(), strategies(), "sb");
  hold_on_key_replaced(app(), live(), strategies(), "sb");
  EXPECT_EQ(live().get("sb")->halted, kKeyReplacedHeld);
  EXPECT_TRUE(live().get("sb")->enabled);
  EXPECT_FALSE(live().is_armed("sb"));
  EXPECT_EQ(strategies().bot_snapshot("sb")->run_state, RunState::Stopped);
  EXPECT_EQ(note_keys("sb"), std::vector<std::string>{"liveKeyReplacedHeld"});

  const auto before = exchange_requests();
  ASSERT_TRUE(set_live("sb", false, " CLOSE "));
  EXPECT_EQ(exchange_requests(), before);  // no price asked without an open cycle, no order
  const auto reset = *live().get("sb");
  EXPECT_FALSE(reset.enabled || reset.halted || reset.stop_algo_id || reset.exposure_since_ms);
  EXPECT_EQ(reset.last_real_qty, 0.0);
  EXPECT_EQ(reset.seq, 3u);
  EXPECT_EQ(reset.venue, "binance");
  EXPECT_EQ(note_keys("sb"), (std::vector<std::string>{"liveKeyResetBookClosed", "liveKeyReplacedHeld"}));
  EXPECT_FALSE(blocked_by_key_reset(app(), "sb"));
  EXPECT_EQ(error_of(set_live("sb", false, "CLOSE")), "no error");  // a paper strategy with a disabled state now

  // A dead strategy is held but stays dead.
  stored_bot("sb_dead", RunState::Dead);
  live().put("sb_dead", s);
  hold_on_key_replaced(app(), live(), strategies(), "sb_dead");
  EXPECT_EQ(strategies().bot_snapshot("sb_dead")->run_state, RunState::Dead);
  EXPECT_EQ(live().get("sb_dead")->halted, kKeyReplacedHeld);
}

TEST_F(LiveCommands, StopAllCountsActiveLiveStrategies) {
  stored_bot("sb_run", RunState::Armed);
  stored_bot("sb_paused", RunState::Paused);
  stored_bot("sb_dead", RunState::Dead);
  stored_bot("sb_paper", RunState::Armed);
  for (const char* id : {"sb_run", "sb_paused", "sb_dead", "sb_gone"}) {
    live().put(id, enabled_state());
    live().arm(id);
  }
  auto report = call("live_stop_all");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["strategyStopped"], 2);
  for (const char* id : {"sb_run", "sb_paused", "sb_dead", "sb_gone"}) EXPECT_FALSE(live().is_armed(id)) << id;
  EXPECT_EQ(strategies().bot_snapshot("sb_run")->run_state, RunState::Stopped);
  EXPECT_EQ(strategies().bot_snapshot("sb_paused")->run_state, RunState::Stopped);
  EXPECT_EQ(strategies().bot_snapshot("sb_dead")->run_state, RunState::Dead);
  EXPECT_EQ(strategies().bot_snapshot("sb_paper")->run_state, RunState::Armed);
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing

namespace velmora::bot::strategy_live::testing {
namespace {

// The stop of a state that trades on OKX is cancelled there, whatever venue the call names; an algo order the
// venue no longer knows counts as cancelled.
TEST_F(LiveCommands, TurningOffCancelsOnTheStoredVenue) {
  ::setenv("VELMORA_VENUE_SANDBOX", "1", 1);
  fakes::venues::FakeOkx okx("key", "secret", "pass");
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  const platform::EndpointTable table{{"https://www.okx.com", okx.server().base_url()}};
  auto& pool = app().state<exchange::ExchangeManager>()->venue_pool();
  pool.set_factory([&http, table](const exchange::venue::adapter::VenueSpec&, exchange::venue::rest::Credentials creds) {
    auto c = std::make_unique<exchange::venue::rest::RestClient>(exchange::venue::okx::descriptor(),
                                                                 std::move(creds), http, table);
    (void)c->set_sandbox_mode(true);
    return c;
  });
  pool.set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  add_key();
  {
    const auto path = dir.path() / "vault.velm";
    vault::ExchangeCredential c;
    c.exchange_id = "okx";
    c.label = "main";
    c.api_key = platform::SecretString("key");
    c.api_secret = platform::SecretString("secret");
    c.passphrase = platform::SecretString("pass");
    c.permission = vault::KeyPermission::TradeOnly;
    c.added_at = 1;
    ASSERT_TRUE(vault().add_credential(path, std::move(c)));
  }
  stored_bot("sb");
  auto s = enabled_state("okx");
  s.stop_algo_id = 31;
  live().put("sb", s);
  live().arm("sb");
  ASSERT_TRUE(call("strategy_set_live", {{"id", "sb"}, {"enabled", false}, {"confirmation", ""}, {"venue", "binance"}}));
  EXPECT_EQ(okx.server().requests("POST", "/api/v5/trade/cancel-algos").size(), 1u);
  EXPECT_EQ(exchange_requests(), 0u);
  EXPECT_FALSE(live().get("sb")->enabled);
  EXPECT_EQ(live().get("sb")->venue, "okx");
  ::unsetenv("VELMORA_VENUE_SANDBOX");
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
