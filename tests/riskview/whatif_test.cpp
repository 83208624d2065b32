/*
 * Tests what a new trade or strategy would do to the book if BTC fell by 20 %. A candidate becomes
 * a virtual exposure, and whatif::run reports the book before, the candidate's own result and
 * beta, and the book after. The first test looks at that exposure directly; the others run against
 * an engine world whose app holds a RiskViewManager on the world's clock, after placing positions
 * and candles as needed. A candidate that cannot be simulated is reported in the result's error
 * field, next to the book before. Runs take turns with other computations through the manager's
 * gate.
 */
#include "riskview/whatif.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/commands.hpp"
#include "fakes/engine_world.hpp"
#include "riskview/manager.hpp"

namespace velmora::riskview {
namespace {

using fakes::MakerService;

// Notional and effective leverage stay 0 and leverage is 1, so the results depend on the capital
// and the prices alone.
TradeCandidate trade(std::string symbol, bot::Direction d, double entry, double tp, double sl, double capital = 50) {
  return TradeCandidate{.bot_kind = bot::BotKind::Futures,
                        .symbol = std::move(symbol),
                        .direction = d,
                        .entry = entry,
                        .take_profit = tp,
                        .stop_loss = sl,
                        .capital = capital,
                        .notional_usdt = 0,
                        .effective_leverage = 0,
                        .leverage = 1};
}

Candidate of(TradeCandidate t) { return Candidate{TradeCandidateVariant{std::move(t)}}; }

Candidate of(bot::strategy::StrategyConfig cfg, double price) {
  StrategyCandidate s;
  *s.config = std::move(cfg);
  s.price = price;
  return Candidate{std::move(s)};
}

// The net result of a position like the virtual one at a price.
double trade_result(const TradeCandidate& t, double price) {
  bot::engine::OpenPosition p;
  p.signal_id = "candidate";
  p.symbol = t.symbol;
  p.direction = t.direction;
  p.entry = p.signal_entry = t.entry;
  p.tp = t.take_profit;
  p.sl = t.stop_loss;
  p.capital = t.capital;
  p.leverage = t.leverage == 0 ? 1 : t.leverage;
  p.manual = true;
  return p.capital * p.net_pnl_pct(price) / 100.0;
}

TEST(WhatIfCandidate, TheVirtualPositionAndTheOpenedCycle) {
  TradeCandidate t = trade("SOLUSDT", bot::Direction::Short, 100, 90, 105);
  t.bot_kind = bot::BotKind::Spot;
  t.leverage = 0;
  t.notional_usdt = 123.5;
  t.effective_leverage = 2.47;
  const auto e = whatif::simulate_candidate(of(t), 5, 3'600'000);
  ASSERT_TRUE(e);
  const auto& p = std::get<bot::strategy::PositionItem>(e->item.item);
  EXPECT_FALSE(p.max_loss_pct);
  EXPECT_EQ(p.position.leverage, 1);  // 0 is read as 1
  EXPECT_EQ(p.position.signal_id, "candidate");
  EXPECT_EQ(p.position.exchange_id, "binance");
  EXPECT_EQ(p.position.bot_kind, bot::BotKind::Spot);
  EXPECT_EQ(p.position.direction, bot::Direction::Short);
  EXPECT_EQ(p.position.notional_usdt, 123.5);
  EXPECT_EQ(p.position.effective_leverage, 2.47);
  EXPECT_TRUE(p.position.manual);
  EXPECT_EQ(e->id, "candidate");
  EXPECT_EQ(e->label, "spot");
  EXPECT_EQ(e->market, MarketKind::Spot);
  EXPECT_EQ(e->source, ExposureSource::Manual);
  // The virtual position is marked at its own entry, so it starts without any price gain or loss.
  EXPECT_EQ(e->mark(), 100.0);

  auto cfg = bot::strategy::commands::default_config(false, "binance", "ETHUSDT");
  // Spot has to change more than the label: the cycle must take the spot costs and run at leverage
  // 1.
  cfg.market = MarketKind::Spot;
  const auto c = whatif::simulate_candidate(of(cfg, 250), 5, 3'600'000);
  ASSERT_TRUE(c) << c.error();
  const auto& cycle = std::get<bot::strategy::CycleItem>(c->item.item);
  EXPECT_EQ(cycle.cycle.core.bot_id, "sb_whatifwhatif");
  EXPECT_EQ(cycle.cycle.core.costs, bot::strategy::kSpotCosts);
  EXPECT_EQ(cycle.cycle.core.leverage, 1.0);
  EXPECT_TRUE(cycle.cycle.core.open);
  EXPECT_GT(cycle.cycle.core.fills, 0u);  // the base order filled at the price
  ASSERT_TRUE(cycle.drawdown);
  // A newly opened cycle has no history, so its peak equity equals its capital of 1000 and nothing
  // is realized yet.
  EXPECT_EQ(cycle.drawdown->peak_equity, 1000.0);
  EXPECT_EQ(cycle.drawdown->realized_quote, 0.0);
  EXPECT_EQ(c->capital, 1000.0);
  EXPECT_EQ(c->label, "DCA");
  EXPECT_EQ(c->source, ExposureSource::Dca);
}

class WhatIf : public ::testing::Test {
 protected:
  // The manager must be in the app before whatif::run is called. It shares the world's clock,
  // which also dates the candles made by flat_coin.
  WhatIf() { app().manage(std::make_shared<RiskViewManager>(RiskViewManager::Options{.clock = &e.w.clock})); }
  lib::App& app() { return e.w.app; }
  // Adds a position and marks it at its entry of 100, so whatever it loses comes from the stress.
  // The stop at 90 ends a falling long before the full 20 %. A failed ASSERT in here leaves this
  // helper, not the calling test.
  void position(std::string id, std::string symbol, bool live, double capital = 50,
                bot::BotKind kind = bot::BotKind::Futures) {
    bot::engine::OpenPosition p;
    p.signal_id = id;
    p.bot_kind = kind;
    p.symbol = std::move(symbol);
    p.entry = 100;
    p.sl = 90;
    p.leverage = 1;
    p.capital = capital;
    p.live = live;
    ASSERT_TRUE(e.w.bots().add_position_unless_held(p));
    // The mark is stored by signal id and bot kind, so both must match the position just added.
    e.w.bots().set_mark(p.signal_id, p.bot_kind, 100, 1);
  }
  // A BTC walk on futures and a coin that does not move with it: beta 0.
  void flat_coin(const std::string& symbol) {
    // The coin's candles are built from the same BTC walk that is served for BTCUSDT, so the two
    // histories can be compared candle by candle.
    const auto btc = MakerService::random_walk(kHourMs, 800, 7, e.w.clock.wall_ms(), 60'000);
    e.svc.serve_symbol_candles("BTCUSDT", "futures", btc);
    e.svc.serve_symbol_candles(symbol, "futures", MakerService::with_beta(btc, 0.0, 0.0, 3, 2.0));
  }

  fakes::EngineWorld e;
};

TEST_F(WhatIf, EmptyBookBtcLongLeavesAtItsStopShortAtItsTarget) {
  const auto t = trade("BTCUSDT", bot::Direction::Long, 100, 110, 85);
  const auto r = whatif::run(app(), of(t));
  EXPECT_EQ(r.btc_move_pct, -20.0);
  EXPECT_FALSE(r.live);
  EXPECT_FALSE(r.sample);
  // An empty book is a valid answer: it is present with zeros, and only its percentage is empty
  // because there is no capital to divide by.
  EXPECT_EQ(r.before, (WhatIfBook{.pnl = 0, .pct_of_capital = std::nullopt, .capital = 0, .included = 0, .excluded = 0}));
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(r.candidate_pnl && r.after && r.candidate_beta);
  // BTC measured against itself has beta 1, and this works although no candles were served.
  EXPECT_EQ(r.candidate_beta->beta, 1.0);
  // The stress candle closes at 80, below the stop: the whole result is the net result at the stop.
  EXPECT_NEAR(*r.candidate_pnl, trade_result(t, 85), 0.05);
  // A bound that does not rely on trade_result: 15 % of 50 is 7.50, so a result above −7 would
  // mean the stop was not applied.
  EXPECT_LT(*r.candidate_pnl, -7.0);
  EXPECT_EQ(r.after->pnl, *r.candidate_pnl);
  EXPECT_EQ(r.after->capital, 50.0);
  EXPECT_EQ(r.after->included, 1u);
  EXPECT_EQ(r.after->excluded, 0u);
  EXPECT_DOUBLE_EQ(*r.after->pct_of_capital, *r.candidate_pnl / 50 * 100);

  // The fall to 80 just reaches the short's target: 20 % of 50 is 10 before costs, so more than 9
  // must remain.
  const auto s = trade("BTCUSDT", bot::Direction::Short, 100, 80, 120);
  const auto short_r = whatif::run(app(), of(s));
  ASSERT_TRUE(short_r.candidate_pnl);
  EXPECT_NEAR(*short_r.candidate_pnl, trade_result(s, 80), 0.05);
  EXPECT_GT(*short_r.candidate_pnl, 9.0);

  const auto json = json::Codec<WhatIfResult>::write(r);
  // Compares the names and also their order in the written object.
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"btcMovePct", "live", "before", "after", "candidatePnl",
                                            "candidateBeta", "error", "sample"}));
}

TEST_F(WhatIf, PaperBookOnlyWithEntriesWithoutBetaExcluded) {
  position("p1", "BTCUSDT", false, 40);
  position("p2", "ETHUSDT", false, 30);  // the service has no history for it: no beta
  // This live position must appear in no figure, neither as included nor as excluded. Its capital
  // of 1000 would be obvious in the sums.
  position("r1", "BTCUSDT", true, 1000, bot::BotKind::Pump);
  const auto r = whatif::run(app(), of(trade("BTCUSDT", bot::Direction::Long, 100, 110, 85)));
  ASSERT_TRUE(r.before && r.after && r.candidate_pnl);
  // 40 + 30 = 70: the ETH position has no beta and no stressed result, yet its capital stays in
  // the base. The candidate's 50 then brings the book to 120.
  EXPECT_EQ(r.before->capital, 70.0);
  EXPECT_EQ(r.before->included, 1u);
  EXPECT_EQ(r.before->excluded, 1u);
  EXPECT_LT(r.before->pnl, 0.0);
  EXPECT_DOUBLE_EQ(*r.before->pct_of_capital, r.before->pnl / 70 * 100);
  EXPECT_DOUBLE_EQ(r.after->pnl, r.before->pnl + *r.candidate_pnl);
  EXPECT_EQ(r.after->capital, 120.0);
  EXPECT_EQ(r.after->included, 2u);
  EXPECT_EQ(r.after->excluded, 1u);
}

TEST_F(WhatIf, BetaZeroKeepsOnlyTheOpeningFees) {
  flat_coin("XRPUSDT");
  // With beta 0 the price stays at 2, between the stop at 1 and the target at 3, so the position
  // neither closes nor moves and just its costs are left.
  const auto t = trade("XRPUSDT", bot::Direction::Long, 2, 3, 1);
  const auto r = whatif::run(app(), of(t));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.candidate_beta->beta, 0.0);
  EXPECT_DOUBLE_EQ(*r.candidate_pnl, trade_result(t, 2));
  EXPECT_LT(*r.candidate_pnl, 0.0);
}

TEST_F(WhatIf, CandidateFailuresAnswerInsideTheReply) {
  auto cfg = bot::strategy::commands::default_config(false, "binance", "BTCUSDT");
  auto too_high = cfg;
  too_high.leverage = 6;  // the balanced level allows 5
  auto neutral = cfg;
  neutral.side = bot::strategy::Side::Neutral;
  struct Case {
    Candidate candidate;
    std::string error;
  };
  // Each case breaks one input: no entry, a negative stop, no capital, no price, too much
  // leverage, a neutral side. Where a setting is refused, the error carries the field name after a
  // bar.
  std::vector<Case> cases;
  cases.push_back({of(trade("BTCUSDT", bot::Direction::Long, 0, 110, 85)), "whatifTradeIncomplete"});
  cases.push_back({of(trade("BTCUSDT", bot::Direction::Long, 100, 110, -1)), "whatifTradeIncomplete"});
  cases.push_back({of(trade("BTCUSDT", bot::Direction::Long, 100, 110, 85, 0)), "whatifTradeIncomplete"});
  cases.push_back({of(cfg, 0), "whatifNoPrice"});
  cases.push_back({of(too_high, 100), "leverageAboveCeiling|leverage"});
  cases.push_back({of(neutral, 100), "neutralDcaRefused|side"});  // validation comes before the opener
  for (const auto& c : cases) {
    const auto r = whatif::run(app(), c.candidate);
    EXPECT_EQ(r.error, c.error);
    // The book is still reported when the candidate fails, while everything that depends on the
    // candidate stays empty.
    EXPECT_TRUE(r.before);
    EXPECT_FALSE(r.after);
    EXPECT_FALSE(r.candidate_pnl);
    EXPECT_FALSE(r.candidate_beta);
  }
}

TEST_F(WhatIf, StrategyOpensAtItsPriceAndMeetsTheFall) {
  auto cfg = bot::strategy::commands::default_config(false, "binance", "BTCUSDT");
  const auto r = whatif::run(app(), of(cfg, 100));
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(r.after && r.candidate_pnl);
  EXPECT_EQ(r.after->capital, 1000.0);
  EXPECT_EQ(r.after->included, 1u);
  // A long ladder loses under a 20 % fall, but no more than its budget.
  EXPECT_LT(*r.candidate_pnl, 0.0);
  EXPECT_GT(*r.candidate_pnl, -1000.0);

  // A grid goes through the same path. The test asks for a result and leaves its size open.
  auto grid = bot::strategy::commands::default_config(true, "binance", "BTCUSDT");
  const auto g = whatif::run(app(), of(grid, 100));
  ASSERT_FALSE(g.error) << *g.error;
  EXPECT_TRUE(g.candidate_pnl);
}

TEST_F(WhatIf, SignedOutWithAFetchNeeded) {
  // This position needs a history too. Signed out it counts as excluded, though its capital of 50
  // remains in the book.
  position("p1", "ETHUSDT", false);
  e.membership->sign_out();
  const auto r = whatif::run(app(), of(trade("SOLUSDT", bot::Direction::Long, 100, 110, 85)));
  EXPECT_EQ(r.error, "historySignIn");
  EXPECT_FALSE(r.candidate_beta);
  EXPECT_EQ(r.before->excluded, 1u);
  EXPECT_EQ(r.before->capital, 50.0);
  // BTC needs no fetch.
  EXPECT_FALSE(whatif::run(app(), of(trade("BTCUSDT", bot::Direction::Long, 100, 110, 85))).error);
}

TEST_F(WhatIf, WaitsForARunningComputation) {
  auto manager = app().state<RiskViewManager>();
  // Declared outside the block on purpose. The future of std::async waits for its task when
  // destroyed, so inside the block a failed check could wait for a run that is itself waiting for
  // the gate.
  std::future<WhatIfResult> later;
  {
    const auto gate = manager->enter_gate();
    later = std::async(std::launch::async,
                       [&] { return whatif::run(app(), of(trade("BTCUSDT", bot::Direction::Long, 100, 110, 85))); });
    // Still held here: the what-if cannot have answered.
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }
  // The gate was released at the closing brace, so the run can now finish, and get() returns its
  // complete result.
  EXPECT_TRUE(later.get().after);
}

}  // namespace
}  // namespace velmora::riskview
