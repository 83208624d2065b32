// Live strategies end to end in one process: the assembled back end with its real command table and managers,
// the whole engine tick on a settable clock, and the fake Binance futures account over 127.0.0.1. After every
// scenario the fake's account, its resting stop and the stored live state agree.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <set>

#include "bot/engine/tick.hpp"
#include "bot/strategy/engine/engine_world.hpp"
#include "bot/strategy/engine/restore.hpp"
#include "bot/strategy_live/restore.hpp"
#include "bot/strategy_live/step.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective.hpp"
#include "fakes/cli_replies.hpp"
#include "live_world.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using strategy::engine::Candle;
using strategy::engine::kline_rows;
using Cred = vault::ExchangeCredential;
constexpr const char* kFutures = fakes::ExchangePrices::kBinanceFutures;

// The real exchange operations, except that the program ends right after a market order left: nothing of the
// step after the order happens.
class EndsAfterOrder final : public LiveExchange {
 public:
  struct Ended {};
  explicit EndsAfterOrder(LiveExchange& real) : real_(real) {}
  bh::BinanceResult<exchange::MarketFill> market_order(const Cred& c, std::string_view s, bool buy, double q,
                                                       std::string_view cid, exchange::ProtectiveFit* fit) override {
    (void)real_.market_order(c, s, buy, q, cid, fit);
    throw Ended{};
  }
  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const Cred& c) override {
    return real_.account_snapshot(c);
  }
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(const Cred& c, std::string_view s) override {
    return real_.symbol_rules(c, s);
  }
  std::optional<double> futures_price(const Cred& c, std::string_view s) override { return real_.futures_price(c, s); }
  bh::BinanceResult<std::string> algo_status(const Cred& c, std::string_view s, std::int64_t id) override {
    return real_.algo_status(c, s, id);
  }
  bh::BinanceResult<void> cancel_all(const Cred& c, std::string_view s) override { return real_.cancel_all(c, s); }
  bh::BinanceResult<bool> position_mode(const Cred& c, std::string_view s) override {
    return real_.position_mode(c, s);
  }
  bh::BinanceResult<std::uint64_t> open_orders(const Cred& c, std::string_view s) override {
    return real_.open_orders(c, s);
  }
  bh::BinanceResult<void> set_isolated_margin(const Cred& c, std::string_view s) override {
    return real_.set_isolated_margin(c, s);
  }
  bh::BinanceResult<void> set_leverage(const Cred& c, std::string_view s, std::uint8_t l) override {
    return real_.set_leverage(c, s, l);
  }
  bh::BinanceResult<exchange::MarketFill> close_position(const Cred& c, std::string_view s, double q, bool long_side,
                                                         exchange::ProtectiveFit* fit) override {
    return real_.close_position(c, s, q, long_side, fit);
  }
  bh::BinanceResult<void> cancel_protective(const Cred& c, std::string_view s, std::int64_t id) override {
    return real_.cancel_protective(c, s, id);
  }
  bh::BinanceResult<std::int64_t> place_protective(const Cred& c, std::string_view s, double at, bool is_long) override {
    return real_.place_protective(c, s, at, is_long);
  }
  bh::BinanceResult<std::int64_t> place_sized_protective(const Cred& c, std::string_view s, double at, bool is_long,
                                                         double q) override {
    return real_.place_sized_protective(c, s, at, is_long, q);
  }
  bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const Cred& c, std::string_view s,
                                                                 const exchange::ListingAsk& ask) override {
    return real_.own_protectives(c, s, ask);
  }
  bh::BinanceResult<void> cancel_listed(const Cred& c, std::string_view s, const exchange::OwnProtective& o) override {
    return real_.cancel_listed(c, s, o);
  }
  bh::BinanceResult<std::int64_t> move_stop(const Cred& c, std::string_view s, std::int64_t id, double at) override {
    return real_.move_stop(c, s, id, at);
  }

 private:
  LiveExchange& real_;
};

class LiveRun : public LiveWorld {
 protected:
  LiveRun() {
    add_key();
    fakes::move_btc_price(prices, 100);
    const std::uint64_t now = clock.wall_ms();
    // The previous minute closed at 100; the current one is forming.
    candles_ = strategy::engine::flat(now - now % 60'000 - 60'000, 2, 100.0);
    binance.set_klines(kFutures, "BTCUSDT", kline_rows(candles_));
  }

  // A DCA long of 100 USDT at leverage 1 (full size from its first cycle), one order (or a base order and
  // `safety` safety orders 1 % apart), take-profit at +2 %, stop-loss at −5 %, created live and started.
  void create_and_start(std::uint8_t safety = 0) {
    auto c = dca("BTCUSDT", 100.0);
    c.pause_on_btc_break = false;
    auto& p = std::get<strategy::DcaParams>(c.params);
    p.max_so = safety;
    if (safety > 0) p.so_step_pct = 1.0;
    p.tp_pct = 2.0;
    p.sl_pct = 5.0;
    json::Value args{{"config", json::Codec<StrategyConfig>::write(c)}, {"confirmation", "LIVE"}, {"atRiskUsdt", 100.0}};
    const auto created = call("strategy_create_live", args);
    ASSERT_TRUE(created) << created.error();
    id_ = (*created)["id"].get<std::string>();
    const auto started = call("strategy_start", {{"id", id_}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ((*started)["runState"], "armed");
  }

  // The forming bar closes with these prices a minute later and the next one forms; the exchange trades at the
  // close.
  void close_bar(double high, double low, double close) {
    Candle& last = candles_.back();
    last.high = high;
    last.low = low;
    last.close = close;
    candles_.push_back(Candle{last.open_time + 60'000, close, close, close, close});
    binance.set_klines(kFutures, "BTCUSDT", kline_rows(candles_));
    fakes::move_btc_price(prices, close);
    clock.advance(60'000);
  }
  // The next engine tick, 4 s on.
  void tick() {
    clock.advance(4000);
    engine::tick(app(), steps_);
  }
  // The first bar that opens after the start opens the paper cycle once it has closed; the live step of the same
  // tick follows it.
  void first_bar() {
    close_bar(100.0, 100.0, 100.0);
    close_bar(100.0, 100.0, 100.0);
    engine::tick(app(), steps_);
  }
  void open_live_position(std::uint8_t safety = 0) {
    create_and_start(safety);
    first_bar();
    ASSERT_TRUE(strategies().has_open_cycle(id_));
    ASSERT_GT(fake_qty(), 0.0);
  }

  // The program ends and starts again on the same data folder: the strategy and live restores of set-up, the
  // vault unlocked again.
  void restart() {
    backend.dispatcher.reset();
    backend.app.reset();
    backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = credentials});
    ready();
    ASSERT_TRUE(vault().unlock(dir.path() / "vault.velm", "password123"));
    strategy::restore_at_start(app());
    restore_on_start(app());
  }

  LiveState state() { return *live().get(id_); }

  // The user's own doings on the account, sent straight with the same key: the application's registries never
  // see them.
  Cred key() { return *vault().credential("binance"); }
  bh::BinanceResult<std::string> by_hand(const char* method, const std::string& path, const std::string& query) {
    return bh::signed_request(app().state<exchange::ExchangeManager>()->client(), method, path, query, key());
  }
  void cancel_by_hand(std::int64_t id) {
    ASSERT_TRUE(by_hand("DELETE", "/fapi/v1/algoOrder",
                        "algoId=" + std::to_string(id) + "&timestamp=" + std::to_string(bh::now_ms())));
  }
  void user_stop(double trigger) {
    ASSERT_TRUE(by_hand("POST", "/fapi/v1/algoOrder",
                        exchange::live_orders::protective_query("BTCUSDT", true, false, trigger, bh::now_ms())));
  }
  // The stops resting on the account.
  std::vector<fakes::FakeFuturesAccount::Algo> stops() {
    std::vector<fakes::FakeFuturesAccount::Algo> out;
    for (const auto& a : binance.account().resting())
      if (a.type == "STOP_MARKET") out.push_back(a);
    return out;
  }
  // The strategy's stop rests where its state says, for what is held, and is the only one of the strategy's.
  void expect_own_stop(std::size_t others = 0) {
    const LiveState s = state();
    ASSERT_TRUE(s.stop_algo_id);
    const auto resting = stops();
    EXPECT_EQ(resting.size(), others + 1);
    const auto it = std::ranges::find(resting, *s.stop_algo_id, &fakes::FakeFuturesAccount::Algo::id);
    ASSERT_NE(it, resting.end());
    EXPECT_EQ(it->trigger, s.stop_px.value_or(0.0));
    EXPECT_EQ(it->side, "SELL");
    EXPECT_TRUE(it->close_position || std::fabs(it->qty - fake_qty()) < 1e-9);
  }
  std::size_t close_fills() {
    return static_cast<std::size_t>(std::ranges::count(live_fills(), std::string("close"), &LiveFill::kind));
  }
  void rearm_and_start() {
    ASSERT_TRUE(call("strategy_arm_live", {{"id", id_}, {"confirmation", "LIVE"}, {"atRiskUsdt", 100.0}}));
    if (run_state() == RunState::Stopped) {
      ASSERT_TRUE(call("strategy_start", {{"id", id_}}));
    }
  }
  // The safety order's bar: the price falls 1.5 %, the paper cycle buys its safety order and its stop moves.
  void safety_bar() {
    close_bar(100.0, 98.5, 98.5);
    tick();
  }
  double fake_qty() {
    const auto p = binance.account().position("BTCUSDT");
    return p ? p->amt : 0.0;
  }
  RunState run_state() { return strategies().bot_snapshot(id_)->run_state; }
  std::vector<std::string> notes() { return live_note_keys(id_); }
  std::vector<std::string> client_ids() {
    std::vector<std::string> out;
    for (const auto& r : binance.requests(kFutures, "POST", "/fapi/v1/order"))
      if (const auto cid = fakes::query_value(r.query, "newClientOrderId"); !cid.empty()) out.push_back(cid);
    return out;
  }
  std::string first_client_id() { return "as" + id_.substr(id_.size() - 8) + "-1-1"; }
  std::string exit_reason_of_last_cycle() {
    const auto rows = file().rows("SELECT exit_reason FROM strategy_cycles WHERE bot_id='" + id_ +
                                  "' AND closed_at IS NOT NULL ORDER BY seq DESC LIMIT 1");
    return rows.empty() ? "<open>" : rows[0];
  }
  fakes::SqliteFile file() { return fakes::SqliteFile(dir.path() / "velm.db"); }

  // The exchange, the stop resting there and the live state in memory and on disk tell the same story.
  void expect_agreement() {
    const LiveState s = state();
    EXPECT_NEAR(fake_qty(), s.synced_qty, 1e-9);
    EXPECT_NEAR(fake_qty(), s.last_real_qty, 1e-9);
    EXPECT_FALSE(s.pending_check);
    const auto resting = binance.account().resting();
    if (s.stop_algo_id) {
      ASSERT_EQ(resting.size(), 1u);
      EXPECT_EQ(resting[0].id, *s.stop_algo_id);
      EXPECT_EQ(resting[0].trigger, s.stop_px.value_or(0.0));
      EXPECT_EQ(resting[0].side, fake_qty() > 0 ? "SELL" : "BUY");
    } else {
      EXPECT_TRUE(resting.empty());
    }
    EXPECT_EQ(load_states(app()).states.at(id_), s);
    const auto ids = client_ids();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "a client id was sent twice";
  }

  // The whole engine tick; the BTC regime is left unknown rather than asked of the maker's service, which this
  // world does not run.
  static engine::TickSteps tick_steps() {
    auto steps = engine::default_tick_steps();
    steps.refresh_market = [](lib::App&) { return BtcRegime::Unknown; };
    return steps;
  }

  fakes::ExchangePrices& prices = fakes::ExchangePrices::shared();
  engine::TickSteps steps_ = tick_steps();
  std::vector<Candle> candles_;
  std::string id_;
};

TEST_F(LiveRun, FollowsThePaperCycleOnTheExchangeAndReportsRealAgainstSimulated) {
  create_and_start();
  first_bar();
  ASSERT_TRUE(strategies().has_open_cycle(id_));
  EXPECT_EQ(run_state(), RunState::InCycle);
  const auto cycle = *strategies().cycle_position(id_);
  ASSERT_TRUE(cycle.stop.has_value());

  EXPECT_EQ(binance.account().margin_types().at("BTCUSDT"), "ISOLATED");
  EXPECT_EQ(binance.account().leverages().at("BTCUSDT"), 1);
  EXPECT_EQ(client_ids(), std::vector<std::string>{first_client_id()});
  const double qty = std::floor(cycle.signed_qty / 0.001 + 1e-9) * 0.001;
  EXPECT_NEAR(fake_qty(), qty, 1e-9);
  const auto resting = binance.account().resting();
  ASSERT_EQ(resting.size(), 1u);
  EXPECT_NEAR(resting[0].trigger, std::round(*cycle.stop / 0.01) * 0.01, 1e-9);
  EXPECT_TRUE(resting[0].close_position || resting[0].qty > 0);
  const LiveState opened = state();
  EXPECT_EQ(opened.seq, 1u);
  EXPECT_EQ(opened.order_n, 1u);
  EXPECT_EQ(opened.prepared_seq, 1u);
  expect_agreement();

  // An idle tick changes nothing on the exchange.
  const std::size_t orders = binance.requests(kFutures, "POST", "/fapi/v1/order").size();
  tick();
  EXPECT_EQ(binance.requests(kFutures, "POST", "/fapi/v1/order").size(), orders);

  // The take-profit bar ends the paper cycle; the step closes the real position and lifts the stop.
  close_bar(102.5, 100.0, 102.0);
  tick();
  EXPECT_EQ(exit_reason_of_last_cycle(), "tp");
  EXPECT_EQ(fake_qty(), 0.0);
  const auto fills = live_fills();
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].kind, "open");
  EXPECT_EQ(fills[0].client_id, first_client_id());
  EXPECT_NEAR(fills[0].qty, qty, 1e-9);
  EXPECT_EQ(fills[0].price, 100.0);
  EXPECT_EQ(fills[1].kind, "close");
  EXPECT_NEAR(fills[1].qty, -qty, 1e-9);
  EXPECT_EQ(fills[1].price, 102.0);
  EXPECT_FALSE(state().stop_algo_id.has_value());
  expect_agreement();
  // The simulated quantity's remainder below the exchange's step is all that was left unfollowed.
  for (const auto& n : notes()) EXPECT_EQ(n, "livePartialBelowMinimum");

  const auto report = call("strategy_live_report", {{"id", id_}});
  ASSERT_TRUE(report) << report.error();
  const auto& rows = (*report)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["kind"], "close");  // newest first
  EXPECT_EQ(rows[0]["side"], "sell");
  EXPECT_EQ(rows[1]["kind"], "open");
  EXPECT_EQ(rows[1]["side"], "buy");
  for (const auto& row : rows) {
    EXPECT_EQ(row["seq"], 1);
    ASSERT_TRUE(row["simPrice"].is_number()) << row.dump();
    EXPECT_TRUE(row["slippageBps"].is_number());
  }
  EXPECT_EQ((*report)["summary"]["matched"], 2);
  EXPECT_EQ((*report)["summary"]["unmatched"], 0);
}

TEST_F(LiveRun, AStopThatFiresOnTheExchangeClosesTheCycleAsSlAndTheStrategyRunsOn) {
  open_live_position();
  const double stop = *state().stop_px;
  const double qty = fake_qty();
  // The price falls through the stop within the minute: the exchange closes, the paper cycle has not seen it.
  fakes::move_btc_price(prices, stop - 1.0);
  EXPECT_EQ(fake_qty(), 0.0);
  tick();
  const auto fills = live_fills();
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].kind, "external");
  EXPECT_NEAR(fills[1].qty, -qty, 1e-9);
  EXPECT_EQ(fills[1].price, stop);
  EXPECT_EQ(exit_reason_of_last_cycle(), "sl");
  EXPECT_EQ(notes(), std::vector<std::string>{"liveStopFilled"});
  EXPECT_NE(run_state(), RunState::Stopped);
  EXPECT_FALSE(state().halted.has_value());
  expect_agreement();
}

TEST_F(LiveRun, ARefusedStopClosesInAnEmergencyAndTheRemainderOnTheNextTick) {
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder",
                                fakes::FakeFuturesAccount::refusal(-2021, "Order would immediately trigger."));
  // The opening order fills whole; the emergency close only three quarters.
  binance.account().plan_fills({1.0, 0.75});
  create_and_start();
  first_bar();
  ASSERT_FALSE(live_fills().empty());
  const double qty = live_fills().at(0).qty;
  ASSERT_GT(qty, 0.0);
  EXPECT_EQ(state().halted, "liveUnprotected");
  EXPECT_TRUE(state().unprotected);
  EXPECT_EQ(run_state(), RunState::Stopped);
  EXPECT_EQ(exit_reason_of_last_cycle(), "stop");
  EXPECT_NEAR(fake_qty(), qty / 4, 1e-6);
  expect_agreement();

  tick();
  EXPECT_EQ(fake_qty(), 0.0);
  const auto fills = live_fills();
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[1].kind, "close");
  EXPECT_EQ(fills[2].kind, "close");
  EXPECT_NEAR(fills[1].qty + fills[2].qty, -qty, 1e-6);
  EXPECT_FALSE(state().unprotected);
  EXPECT_EQ(notes(), (std::vector<std::string>{"liveProtectiveStopFailed", "liveUnprotected"}));
  expect_agreement();
}

TEST_F(LiveRun, AStopCancelledOutsideIsPutBackWithinTwoSteps) {
  open_live_position();
  const LiveState before = state();
  cancel_by_hand(*before.stop_algo_id);
  ASSERT_TRUE(stops().empty());
  tick();
  if (stops().empty()) tick();
  expect_own_stop();
  EXPECT_EQ(state().stop_px, before.stop_px);
  EXPECT_NE(state().stop_algo_id, before.stop_algo_id);
  EXPECT_EQ(close_fills(), 0u);
  expect_agreement();
}

TEST_F(LiveRun, AStopCancelledWhileTheApplicationIsDownIsPutBackByTheFirstStep) {
  open_live_position();
  const LiveState before = state();
  cancel_by_hand(*before.stop_algo_id);
  restart();
  rearm_and_start();
  tick();
  expect_own_stop();
  EXPECT_EQ(state().stop_px, before.stop_px);
  EXPECT_EQ(close_fills(), 0u);
  expect_agreement();
}

TEST_F(LiveRun, TheUsersReplacementStopIsKeptAndTheStrategysGoesSizedBesideIt) {
  open_live_position(1);
  const double ours = *state().stop_px;
  cancel_by_hand(*state().stop_algo_id);
  const double theirs = std::round(ours * 0.99 * 100) / 100;
  user_stop(theirs);
  safety_bar();
  ASSERT_GT(std::ranges::count(live_fills(), std::string("open"), &LiveFill::kind), 1) << "the safety order filled";
  EXPECT_EQ(close_fills(), 0u);
  EXPECT_FALSE(state().halted);
  EXPECT_NE(run_state(), RunState::Stopped);
  EXPECT_TRUE(strategies().has_open_cycle(id_));
  expect_own_stop(1);
  EXPECT_NE(state().stop_px, ours);
  const auto resting = stops();
  const auto user = std::ranges::find(resting, theirs, &fakes::FakeFuturesAccount::Algo::trigger);
  ASSERT_NE(user, resting.end());
  EXPECT_TRUE(user->close_position);
  const auto own = std::ranges::find(resting, *state().stop_algo_id, &fakes::FakeFuturesAccount::Algo::id);
  EXPECT_FALSE(own->close_position);
  EXPECT_NEAR(own->qty, fake_qty(), 1e-9);
  // Later steps leave both as they are.
  const std::size_t placements = binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size();
  tick();
  tick();
  EXPECT_EQ(binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size(), placements);
  expect_own_stop(1);
}

// The move's reply lost: the placement finds its order itself; one stop at the new level, nothing closed.
TEST_F(LiveRun, AMoveWhoseReplyWasLostIsAdopted) {
  open_live_position(1);
  const double old = *state().stop_px;
  binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", fakes::FakeReply{.drop = true});
  safety_bar();
  EXPECT_NE(state().stop_px, old);
  expect_own_stop();
  EXPECT_EQ(close_fills(), 0u);
  EXPECT_FALSE(state().halted);
  expect_agreement();
}

// The reply lost and the lookup's read failing too: undecided, so the old stop stays and nothing is cancelled or
// closed; the next step's listing adopts the new one and lets the old go, nothing sent again.
TEST_F(LiveRun, AMoveWhoseReplyAndLookupWereLostClosesNothingAndIsSettledByTheNextStep) {
  open_live_position(1);
  const double old = *state().stop_px;
  binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", fakes::FakeReply{.drop = true});
  binance.account().refuse_after("POST", "/fapi/v1/algoOrder", "GET", "/fapi/v1/openAlgoOrders",
                                 fakes::FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"});
  safety_bar();
  EXPECT_EQ(state().stop_px, old);
  EXPECT_EQ(stops().size(), 2u);
  EXPECT_EQ(close_fills(), 0u);
  const std::size_t placements = binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size();
  tick();
  tick();
  EXPECT_EQ(binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size(), placements);
  expect_own_stop();
  EXPECT_NE(state().stop_px, old);
  EXPECT_EQ(close_fills(), 0u);
  EXPECT_FALSE(state().halted);
  expect_agreement();
}

// The first stop's reply and lookup lost, and the next step's listing failing too: the stop is booked under its
// request's key, so nothing is placed a second time; the listing after adopts the one that rests.
TEST_F(LiveRun, AFirstStopLeftUnconfirmedIsBookedAndNeverPlacedTwice) {
  create_and_start();
  binance.account().fault_after_apply("POST", "/fapi/v1/algoOrder", fakes::FakeReply{.drop = true});
  binance.account().refuse_after("POST", "/fapi/v1/algoOrder", "GET", "/fapi/v1/openAlgoOrders",
                                 fakes::FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"}, 2);
  first_bar();
  ASSERT_GT(fake_qty(), 0.0);
  EXPECT_TRUE(state().stop_algo_id);
  const std::size_t placements = binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size();
  tick();
  tick();
  EXPECT_EQ(binance.requests(kFutures, "POST", "/fapi/v1/algoOrder").size(), placements);
  expect_own_stop();
  EXPECT_EQ(close_fills(), 0u);
  EXPECT_FALSE(state().halted);
  expect_agreement();
}

TEST_F(LiveRun, AMoveWhoseOldStopCancelFailsLeavesOneStopAfterTheNextStep) {
  open_live_position(1);
  binance.account().refuse_next("DELETE", "/fapi/v1/algoOrder", fakes::FakeFuturesAccount::refusal(-1000, "busy"));
  safety_bar();
  EXPECT_EQ(stops().size(), 2u);
  tick();
  expect_own_stop();
  EXPECT_EQ(close_fills(), 0u);
  expect_agreement();
}

TEST_F(LiveRun, EveryPlacementRefusedWithNoStopOfAnyonesClosesAndCancelsOnlyTheStrategysOrders) {
  open_live_position(1);
  // The user's stop goes, and with it the close-position stop that let the strategy's own go sized; the position
  // grows past that sized stop and every placement is refused.
  const double ours = *state().stop_px;
  cancel_by_hand(*state().stop_algo_id);
  user_stop(std::round(ours * 0.99 * 100) / 100);
  tick();
  expect_own_stop(1);
  for (const auto& a : stops())
    if (a.id != *state().stop_algo_id) cancel_by_hand(a.id);
  binance.account().rest_limit_order("BTCUSDT", "BUY", 0.5, 50.0);
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder",
                                fakes::FakeFuturesAccount::refusal(-2021, "Order would immediately trigger."), 10);
  safety_bar();
  EXPECT_EQ(fake_qty(), 0.0);
  EXPECT_EQ(state().halted, "liveUnprotected");
  EXPECT_TRUE(stops().empty());
  EXPECT_FALSE(state().stop_algo_id);
  EXPECT_EQ(std::ranges::count(binance.account().orders(), std::string("NEW"), &fakes::FakeFuturesAccount::Order::status),
            1);
  auto keys = notes();
  std::erase(keys, "livePartialBelowMinimum");
  EXPECT_EQ(keys, (std::vector<std::string>{"liveProtectiveStopFailed", "liveUnprotected"}));
}

TEST_F(LiveRun, AHaltedStrategyWindingDownOnTheUsersStopClosesNothing) {
  open_live_position();
  const double ours = *state().stop_px;
  auto s = state();
  s.halted = "liveMismatch";
  live().put(id_, s);
  cancel_by_hand(*s.stop_algo_id);
  user_stop(std::round(ours * 0.99 * 100) / 100);
  binance.account().refuse_next("POST", "/fapi/v1/algoOrder",
                                fakes::FakeFuturesAccount::refusal(-2021, "Order would immediately trigger."), 10);
  tick();
  tick();
  EXPECT_GT(fake_qty(), 0.0);
  EXPECT_EQ(close_fills(), 0u);
  EXPECT_FALSE(state().unprotected);
  EXPECT_FALSE(state().stop_algo_id);  // the strategy runs on the user's stop and names none of its own
  EXPECT_EQ(stops().size(), 1u);
}

// What the preparation before a cycle's first order finds on the account halts the strategy before any order.
struct Unfit {
  const char* name;
  std::function<void(fakes::FakeFuturesAccount&)> arrange;
  std::uint32_t ticks;
  std::string halt;
};
void PrintTo(const Unfit& u, std::ostream* os) { *os << u.name; }

class LiveRunUnfitAccount : public LiveRun, public ::testing::WithParamInterface<Unfit> {};

TEST_P(LiveRunUnfitAccount, HaltsBeforeAnyOrder) {
  const Unfit& c = GetParam();
  c.arrange(binance.account());
  const std::size_t orders_before = binance.account().orders().size();
  create_and_start();
  first_bar();
  for (std::uint32_t i = 1; i < c.ticks; ++i) {
    EXPECT_FALSE(state().halted.has_value()) << "after tick " << i;
    EXPECT_EQ(state().fail_count, i);
    tick();
  }
  EXPECT_EQ(state().halted, c.halt);
  EXPECT_EQ(notes(), std::vector<std::string>{c.halt});
  EXPECT_EQ(run_state(), RunState::Stopped);
  expect_agreement();
  // The halted state winds down quietly: nothing held, nothing sent, what rested on the account left alone.
  tick();
  EXPECT_TRUE(client_ids().empty());
  EXPECT_EQ(binance.account().orders().size(), orders_before);
  expect_agreement();
}

INSTANTIATE_TEST_SUITE_P(
    Preparation, LiveRunUnfitAccount,
    ::testing::Values(Unfit{"hedgeMode", [](auto& a) { a.set_dual_side(true); }, 1, "liveHedgeMode"},
                      Unfit{"openOrder", [](auto& a) { a.rest_limit_order("BTCUSDT", "BUY", 0.5, 90.0); }, 1,
                            "liveSymbolHasOrders"},
                      Unfit{"leverageRefused",
                            [](auto& a) {
                              a.refuse_next("POST", "/fapi/v1/leverage",
                                            fakes::FakeFuturesAccount::refusal(-4028, "Leverage 1 is not valid"), 3);
                            },
                            3, "liveLeverageRejected"}),
    [](const ::testing::TestParamInfo<Unfit>& info) { return std::string(info.param.name); });

TEST_F(LiveRun, AnOrderWhoseReplyWasLostIsAdoptedAfterARestartAndNeverSentAgain) {
  create_and_start();
  // The order reaches the exchange, its reply never comes, and the program ends before it reads the account
  // again: the step is cut short right after the order.
  binance.account().fault_after_apply("POST", "/fapi/v1/order", fakes::FakeReply{.drop = true});
  auto steps = steps_;
  steps.strategy_live_step = [](lib::App& app) {
    ManagerExchange real(*app.state<exchange::ExchangeManager>(), app.runtime().stop_token());
    EndsAfterOrder ex(real);
    try {
      step_all(app, ex);
    } catch (const EndsAfterOrder::Ended&) {  // NOLINT(bugprone-empty-catch)
    }
  };
  close_bar(100.0, 100.0, 100.0);
  close_bar(100.0, 100.0, 100.0);
  engine::tick(app(), steps);
  const double held = fake_qty();
  ASSERT_GT(held, 0.0);
  const LiveState before = load_states(app()).states.at(id_);
  EXPECT_TRUE(before.pending_check);
  EXPECT_EQ(before.order_n, 1u);
  EXPECT_EQ(before.synced_qty, 0.0);

  restart();
  tick();
  EXPECT_EQ(client_ids(), std::vector<std::string>{first_client_id()});
  EXPECT_NEAR(state().synced_qty, held, 1e-9);
  expect_agreement();
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
