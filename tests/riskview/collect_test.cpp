/*
 * Checks how open bot positions and running DCA cycles turn into the risk view's exposure lists.
 * The fixture puts both kinds of holding into the app's managers, collect_exposures reads them
 * back through the app, and the priced part then goes on to rows_with_betas, book_items or
 * paper_entries. The expected order is part of the contract: positions in the order they were
 * added, then cycles, in the priced and the unpriced list alike.
 */
#include "riskview/collect.hpp"

#include <gtest/gtest.h>

#include "bot/manager.hpp"
#include "bot/strategy/commands_fixture.hpp"
#include "bot/strategy_live/state.hpp"

namespace velmora::riskview {
namespace {

using bot::BotKind;
using bot::strategy::MarketKind;
using bot::strategy::RunState;
using bot::strategy::Side;

class RiskCollect : public bot::strategy::commands::StrategyCommandsWorld {
 protected:
  bot::BotManager& bots() { return *app().state<bot::BotManager>(); }
  bot::strategy_live::StrategyLiveManager& live() { return *app().state<bot::strategy_live::StrategyLiveManager>(); }

  // Entry is 100, leverage 2 and capital 50 throughout. The mark goes in separately under signal
  // id and kind: without one the position was never priced, while 0 or NAN hands over a mark that
  // must not count as a price.
  void position(std::string id, BotKind kind, std::optional<double> mark, bot::Direction dir = bot::Direction::Long,
                double sl = 90, bool breakeven = false, std::string symbol = "ETHUSDT") {
    bot::engine::OpenPosition p;
    p.signal_id = id;
    p.bot_kind = kind;
    p.symbol = symbol;
    p.direction = dir;
    p.entry = 100;
    p.sl = sl;
    p.breakeven_armed = breakeven;
    p.leverage = 2;
    p.capital = 50;
    ASSERT_TRUE(bots().add_position_unless_held(p));
    if (mark) bots().set_mark(id, kind, *mark, 1);
  }
  // A cycle's mark is filed under market and symbol, not under its id as a position's is, so two
  // cycles on one symbol would share it.
  void cycle(std::string id, std::string symbol, std::optional<double> mark) {
    const auto b = put(id, RunState::InCycle, 400, symbol);
    open_cycle(b);
    if (mark) manager().set_mark(MarketKind::Futures, symbol, {.close_ms = 1, .close = *mark, .fetched_ms = 1});
  }
};

TEST_F(RiskCollect, PositionsAndCyclesPricedOrNot) {
  position("s1", BotKind::Futures, 101);
  position("s1", BotKind::Pump, 102);             // same signal, another kind: its own mark and id
  position("manual-7", BotKind::Spot, 103);       // manual by its id; spot has no liquidation price
  position("manual", BotKind::TradingView, 0);    // six bytes: a signal; a zero mark leaves it unpriced
  position("s5", BotKind::Pine, NAN, bot::Direction::Short, 0, true);  // breakeven: the stop is the entry
  position("s6", BotKind::Futures, std::nullopt, bot::Direction::Long, 0, false, "SOLUSDT");

  cycle("sb_a", "BTCUSDT", 50'000);
  // Positions on ETHUSDT have marks by now, yet this cycle stays unpriced, because the strategy
  // manager was given none for that symbol.
  cycle("sb_b", "ETHUSDT", std::nullopt);

  const auto got = collect_exposures(app());
  ASSERT_EQ(got.priced.size(), 4u);
  EXPECT_EQ(got.priced[0].id, "pos:futures:s1");
  EXPECT_EQ(got.priced[0].mark(), 101);
  EXPECT_EQ(got.priced[1].id, "pos:pump:s1");
  EXPECT_EQ(got.priced[1].mark(), 102);
  EXPECT_EQ(got.priced[1].market, MarketKind::Futures);
  EXPECT_EQ(got.priced[2].source, ExposureSource::Manual);
  EXPECT_EQ(got.priced[2].market, MarketKind::Spot);
  EXPECT_EQ(got.priced[3].id, "sb:sb_a");
  EXPECT_EQ(got.priced[3].source, ExposureSource::Dca);
  EXPECT_EQ(got.priced[3].capital, 400);
  EXPECT_FALSE(got.priced[3].live);

  ASSERT_EQ(got.unpriced.size(), 4u);
  EXPECT_EQ(got.unpriced[0].id, "pos:tradingview:manual");
  EXPECT_EQ(got.unpriced[0].source, ExposureSource::Signal);
  EXPECT_FALSE(got.unpriced[0].mark);
  EXPECT_EQ(got.unpriced[1].id, "pos:pine:s5");
  // The stop was passed as 0, but with breakeven armed the entry of 100 stands in for it; s6 below
  // has 0 without breakeven and so no stop.
  EXPECT_EQ(got.unpriced[1].stop, 100);
  EXPECT_EQ(got.unpriced[2].id, "pos:futures:s6");
  EXPECT_FALSE(got.unpriced[2].stop);
  EXPECT_EQ(got.unpriced[3].id, "sb:sb_b");

  // One symbol on two markets: futures has a beta and spot an error, so a lookup by symbol alone
  // would fill a row wrongly.
  const BetaMap betas{{{MarketKind::Futures, "ETHUSDT"}, BetaInfo{1.2, 1.2, 0.8, 300, false}},
                      {{MarketKind::Spot, "ETHUSDT"}, std::unexpected(std::string("historyNotAvailable"))}};
  const auto rows = rows_with_betas(got.priced, betas);
  EXPECT_EQ(rows[0].beta->beta, 1.2);
  EXPECT_EQ(rows[0].stop, 90);
  EXPECT_TRUE(rows[0].liq);
  EXPECT_EQ(rows[2].beta_error, "historyNotAvailable");
  EXPECT_FALSE(rows[2].liq);
  EXPECT_FALSE(rows[3].beta);  // not in the map: neither member
  EXPECT_FALSE(rows[3].beta_error);
  const auto paper = book_items(got.priced, betas, false);
  ASSERT_EQ(paper.size(), 4u);
  EXPECT_TRUE(paper[0].beta);
  EXPECT_FALSE(paper[2].beta);
  EXPECT_TRUE(book_items(got.priced, betas, true).empty());
}

TEST_F(RiskCollect, LiveCyclesScaleByTheirCycleFactor) {
  cycle("sb_a", "BTCUSDT", 50'000);
  cycle("sb_b", "ETHUSDT", 2'000);
  cycle("sb_c", "SOLUSDT", 100);
  live().put("sb_a", bot::strategy_live::LiveState{.enabled = false, .synced_qty = 0, .cycle_factor = 0.25});
  // Enabled with factor 0.25: the capital of 400 counts as 400 × 0.25 = 100.
  live().put("sb_b", bot::strategy_live::LiveState{.enabled = true, .cycle_factor = 0.25});
  // A held quantity is enough to count as live, and the factor is capped at 1: 1.5 leaves the
  // capital at 400 instead of raising it to 600.
  live().put("sb_c", bot::strategy_live::LiveState{.synced_qty = 0.5, .cycle_factor = 1.5});
  const auto got = collect_exposures(app());
  ASSERT_EQ(got.priced.size(), 3u);
  EXPECT_FALSE(got.priced[0].live);  // a state that is neither enabled nor holding counts as paper
  EXPECT_EQ(got.priced[0].capital, 400);
  EXPECT_TRUE(got.priced[1].live);
  EXPECT_EQ(got.priced[1].capital, 100);
  EXPECT_EQ(got.priced[1].scale(), 0.25);
  EXPECT_TRUE(got.priced[2].live);
  EXPECT_EQ(got.priced[2].capital, 400);
  EXPECT_EQ(got.priced[2].scale(), 1);
  EXPECT_EQ(paper_entries(got.priced).size(), 1u);
}

}  // namespace
}  // namespace velmora::riskview
