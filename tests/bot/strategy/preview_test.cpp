#include "bot/strategy/preview.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/dca.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy {
namespace {

dca::DcaRung rung(double avg, std::optional<double> liq) {
  dca::DcaRung r;
  r.avg_entry = avg;
  r.liq_price = liq;
  return r;
}

TEST(StrategyPreviewWorstLoss, SmallestBoundWinsAndTiesKeepTheEarlier) {
  auto c = commands::default_config(false, "binance", "BTCUSDT");
  c.budget = 1000.0;
  c.leverage = 2;
  c.max_drawdown_pct = 10.0;  // 100 + 2000 × 0.0007 = 101.4
  std::get<DcaParams>(c.params).sl_pct = 10.0;
  const StopEstimate est{.stop_price = 90.0, .avg_entry = 100.0, .loss_quote = 80.0, .loss_pct_of_budget = 8.0};
  const std::vector<dca::DcaRung> safe{rung(100.0, 50.0)};
  EXPECT_EQ(worst_loss(c, safe, est, 2000.0, 50.0), (WorstLoss{.quote = 80.0, .basis = "sl"}));
  // A stop within half a percent of a rung's liquidation does not count.
  EXPECT_EQ(worst_loss(c, {rung(100.0, 89.6)}, est, 2000.0, 89.6), (WorstLoss{.quote = 101.4, .basis = "ddStop"}));
  auto tie = est;
  tie.loss_quote = 101.4;
  EXPECT_EQ(worst_loss(c, safe, tie, 2000.0, 50.0).basis, "sl");
  c.max_drawdown_pct.reset();
  EXPECT_EQ(worst_loss(c, {rung(100.0, 89.6)}, est, 2000.0, 89.6), (WorstLoss{.quote = 1000.0, .basis = "liq"}));
  EXPECT_EQ(worst_loss(c, {rung(100.0, std::nullopt)}, std::nullopt, 2000.0, std::nullopt), WorstLoss{});
  // Short: the stop lies above the entry and must come before a liquidation above it.
  c.side = Side::Short;
  EXPECT_EQ(worst_loss(c, {rung(100.0, 150.0)}, est, 2000.0, 150.0).basis, "sl");
  EXPECT_EQ(worst_loss(c, {rung(100.0, 110.2)}, est, 2000.0, 110.2).basis, "liq");
}

TEST(StrategyPreviewSuggestedStop, LargestFittingFromTheStartDownThenUp) {
  const auto c = commands::default_config(false, "binance", "BTCUSDT");
  const auto& p = std::get<DcaParams>(c.params);
  const auto rungs = dca::ladder_rungs(p, 100.0, 1.0, 1000.0, 1.0, 0.0002, 0.004);
  const double coverage = dca::so_deviations(p).back();
  const auto k = suggested_sl_pct(coverage, true, rungs, 1.0);
  ASSERT_TRUE(k.has_value());
  EXPECT_TRUE(dca::stop_loss_fits(*k, rungs, 1.0));
  const double start = std::clamp(std::round(coverage + 5.0), 1.0, 90.0);
  if (*k <= start) {
    for (double above = *k + 1; above <= start; ++above) EXPECT_FALSE(dca::stop_loss_fits(above, rungs, 1.0));
  }
  EXPECT_EQ(std::fmod(*k, 1.0), 0.0);
}

TEST(StrategyPreviewRecords, CostsAndMemberOrder) {
  EXPECT_DOUBLE_EQ(min_tp_pct(MarketKind::Futures), 0.18);
  EXPECT_DOUBLE_EQ(tp_net_pct(MarketKind::Futures, 1.5), 1.41);
  EXPECT_DOUBLE_EQ(min_tp_pct(MarketKind::Spot), 0.44);
  GridPreview g;
  g.levels.push_back(GridLevelPreview{.index = 0, .price = 90.0, .side = "buy", .qty = 0.5, .notional = 45.0});
  g.stop_lower = std::nan("");
  EXPECT_EQ(json::write_text(g),
            R"({"lower":0.0,"upper":0.0,"levels":[{"index":0,"price":90.0,"side":"buy","qty":0.5,"notional":45.0}],)"
            R"("qtyPerLevel":0.0,"profitPerGridMinPct":0.0,"profitPerGridMaxPct":0.0,"minNetPerGridPct":0.0,)"
            R"("buyOrders":0,"sellOrders":0,"initialBaseQty":0.0,"initialQuote":0.0,"stopLower":null,)"
            R"("stopUpper":null,"liqPriceBottom":null,"liqPriceTop":null})");
  const auto dca = json::Value::parse(json::write_text(DcaLadderPreview{}));
  EXPECT_EQ(dca["worstLossBasis"], "none");
  EXPECT_EQ(dca.size(), 12u);
  EXPECT_EQ(json::Value::parse(json::write_text(GridSuggestion{})).size(), 10u);
}

}  // namespace
}  // namespace velmora::bot::strategy
