#include "bot/strategy/preview_checks.hpp"

#include "bot/strategy/budget_floor.hpp"
#include "commands_fixture.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::strategy {
namespace {

using backtest::preview_checks;
using fakes::ExchangePrices;

StrategyConfig dca_config(Side side = Side::Long, MarketKind market = MarketKind::Futures, std::uint8_t leverage = 1) {
  auto c = commands::default_config(false, "binance", "BTCUSDT");
  c.side = side;
  c.market = market;
  c.leverage = leverage;
  return c;
}

StrategyConfig grid_config(GridRange range, std::uint16_t n = 16) {
  auto c = commands::default_config(true, "binance", "BTCUSDT");
  auto& g = std::get<GridParams>(c.params);
  g.range = range;
  g.n_grids = n;
  g.spacing = GridSpacing::Arith;
  return c;
}

bool warned(const StrategyPreview& p, std::string_view code) {
  return std::ranges::find(p.warnings, code) != p.warnings.end();
}

TEST(StrategyPreviewChecks, DcaEdgeCases) {
  {  // No safety orders: one rung, no last safety order, the stop search starts at 5.
    auto c = dca_config();
    std::get<DcaParams>(c.params).max_so = 0;
    const auto p = preview_checks(c, 100.0, 10);
    ASSERT_TRUE(p.dca);
    ASSERT_EQ(p.dca->rungs.size(), 1u);
    EXPECT_EQ(p.dca->rungs[0].index, 0);
    EXPECT_FALSE(p.dca->last_so_price);
    EXPECT_FALSE(p.dca->liq_distance_pct);
    EXPECT_EQ(p.dca->max_coverage_pct, 0.0);
    EXPECT_EQ(p.dca->suggested_sl_pct, 5.0);
    EXPECT_FALSE(p.grid);
    EXPECT_EQ(json::Codec<StrategyPreview>::write(p)["grid"], nullptr);
  }
  {  // Neutral: refused by the validation, the ladder computed as a long one.
    const auto neutral = preview_checks(dca_config(Side::Neutral), 100.0, 10);
    const auto long_one = preview_checks(dca_config(Side::Long), 100.0, 10);
    ASSERT_TRUE(neutral.error);
    EXPECT_EQ(neutral.error, validate::validate_config(dca_config(Side::Neutral), 10).error());
    EXPECT_EQ(neutral.dca->rungs, long_one.dca->rungs);
    EXPECT_FALSE(long_one.error);
  }
  {  // Leverage 1: a long never liquidates, a short does.
    const auto lng = preview_checks(dca_config(Side::Long), 100.0, 10);
    EXPECT_TRUE(std::ranges::none_of(lng.dca->rungs, [](const auto& r) { return r.liq_price.has_value(); }));
    EXPECT_FALSE(lng.dca->liq_price);
    const auto sht = preview_checks(dca_config(Side::Short), 100.0, 10);
    EXPECT_TRUE(std::ranges::all_of(sht.dca->rungs, [](const auto& r) { return r.liq_price.has_value(); }));
    EXPECT_TRUE(sht.dca->liq_distance_pct);
    EXPECT_EQ(sht.dca->worst_loss_basis, "ddStop");
  }
  {  // Spot without any stop: nothing bounds the loss.
    auto c = dca_config(Side::Long, MarketKind::Spot);
    c.max_drawdown_pct.reset();
    const auto p = preview_checks(c, 100.0, 10);
    EXPECT_FALSE(p.dca->liq_price);
    EXPECT_FALSE(p.dca->worst_loss_quote);
    EXPECT_EQ(p.dca->worst_loss_basis, "none");
    EXPECT_EQ(p.warnings, (std::vector<std::string>{"noDrawdownStop", "noStopLoss"}));
    EXPECT_EQ(p.costs, kSpotCosts);
    EXPECT_EQ(p.dca->min_tp_pct, 0.44);
    const auto j = json::Codec<StrategyPreview>::write(p);
    EXPECT_EQ(j["dca"]["worstLossQuote"], nullptr);
    EXPECT_EQ(j["dca"]["liqPrice"], nullptr);
  }
  {  // A stop-loss and a drawdown stop of the same amount: the stop-loss bounds it.
    auto c = dca_config();
    c.budget = 1000;
    c.params = DcaParams{.base_order = 100, .safety_order = 100, .max_so = 1, .so_step_pct = 2, .step_scale = 1,
                         .volume_scale = 1, .tp_pct = 2, .sl_pct = 5};
    const double total = preview_checks(c, 100.0, 10).dca->total_notional;
    c.max_drawdown_pct = total * 5.0 / c.budget;
    const auto p = preview_checks(c, 100.0, 10);
    ASSERT_TRUE(p.dca->sl_estimate);
    ASSERT_EQ(p.dca->sl_estimate->loss_quote, *c.max_drawdown_pct / 100.0 * c.budget + total * 0.0007);
    EXPECT_EQ(p.dca->worst_loss_basis, "sl");
    EXPECT_EQ(p.dca->worst_loss_quote, p.dca->sl_estimate->loss_quote);
  }
  {  // A drawdown stop of 0 bounds nothing; leverage 0 counts as 1 for the liquidation bound.
    auto c = dca_config(Side::Short);
    c.max_drawdown_pct = 0.0;
    for (std::uint8_t leverage : {1, 0}) {
      c.leverage = leverage;
      const auto p = preview_checks(c, 100.0, 10);
      EXPECT_EQ(p.dca->worst_loss_basis, "liq") << int{leverage};
      EXPECT_EQ(p.dca->worst_loss_quote, p.dca->total_notional) << int{leverage};
    }
  }
  {  // Leverage above the ceiling: a full preview with the refusal and the warning.
    const auto p = preview_checks(dca_config(Side::Long, MarketKind::Futures, 5), 100.0, 2);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(p.error->field, "leverage");
    EXPECT_TRUE(warned(p, "leveraged"));
    EXPECT_EQ(p.dca->rungs.size(), std::get<DcaParams>(dca_config().params).max_so + 1u);
    EXPECT_EQ(p.required_capital, p.dca->total_notional / 5.0);
  }
}

TEST(StrategyPreviewChecks, GridEdgeCases) {
  {  // Halfway between two levels: the lower one has no order.
    const auto p = preview_checks(grid_config(AbsoluteRange{90, 110}, 2), 95.0, 10);
    ASSERT_TRUE(p.grid);
    std::vector<std::string> sides;
    for (const auto& l : p.grid->levels) sides.push_back(l.side);
    EXPECT_EQ(sides, (std::vector<std::string>{"none", "sell", "sell"}));
    EXPECT_EQ(p.grid->buy_orders, 0u);
    EXPECT_EQ(p.grid->sell_orders, 2u);
    EXPECT_DOUBLE_EQ(p.grid->qty_per_level, 1000.0 / (100.0 + 110.0));
    EXPECT_EQ(p.grid->initial_base_qty, 0.0);  // neutral
    EXPECT_EQ(p.required_capital, 1000.0);
  }
  {  // A trail limit inside a relative range is warned, with no liquidation check; an absolute range is checked.
    auto c = grid_config(RelativeRange{8, 8});
    auto& g = std::get<GridParams>(c.params);
    g.trailing_up = true;
    g.trail_up_limit = 108;
    g.stop_out_pct = 3;
    auto p = preview_checks(c, 100.0, 10);
    EXPECT_TRUE(warned(p, "trailLimitInsideRange"));
    EXPECT_DOUBLE_EQ(*p.grid->stop_lower, 92.0 * 0.97);
    EXPECT_FALSE(p.grid->stop_upper);
    g.trail_up_limit = 108.5;
    EXPECT_FALSE(warned(preview_checks(c, 100.0, 10), "trailLimitInsideRange"));

    g.range = AbsoluteRange{92, 108};
    g.trail_up_limit = 100;
    p = preview_checks(c, 100.0, 10);
    EXPECT_FALSE(warned(p, "trailLimitInsideRange"));
    EXPECT_EQ(warned(p, "gridLiqInsideBandNow"), !validate::grid_liq_outside_band(c, g, 100.0));
  }
  {  // Without a stop-out: "ddStopOnly" with a drawdown stop, else "noStopOut"; no stop prices.
    auto c = grid_config(RelativeRange{8, 8});
    std::get<GridParams>(c.params).stop_out_pct.reset();
    auto p = preview_checks(c, 100.0, 10);
    EXPECT_TRUE(warned(p, "ddStopOnly"));
    EXPECT_FALSE(p.grid->stop_lower);
    c.max_drawdown_pct.reset();
    p = preview_checks(c, 100.0, 10);
    EXPECT_TRUE(warned(p, "noStopOut"));
    EXPECT_TRUE(warned(p, "noDrawdownStop"));
  }
}

TEST(StrategySymbolSharedLive, ByLetterCaseAndOwnId) {
  auto other = dca_config();
  other.symbol = "btcusdt";
  const std::vector<std::pair<std::string, StrategyConfig>> bots{{"sb_other", other}};
  const auto mine = dca_config();
  EXPECT_TRUE(commands::symbol_shared_live(mine, std::nullopt, bots));
  EXPECT_TRUE(commands::symbol_shared_live(mine, "sb_mine", bots));
  EXPECT_FALSE(commands::symbol_shared_live(mine, "sb_other", bots));
  EXPECT_FALSE(commands::symbol_shared_live(dca_config(Side::Long, MarketKind::Spot), std::nullopt, bots));
  auto elsewhere = mine;
  elsewhere.exchange_id = "Binance";
  EXPECT_FALSE(commands::symbol_shared_live(elsewhere, std::nullopt, bots));
}

class StrategyPreviewCommand : public commands::StrategyCommandsWorld {
 protected:
  StrategyPreviewCommand() { ExchangePrices::shared().clear_prices(); }
  ~StrategyPreviewCommand() override { ExchangePrices::shared().clear_prices(); }
  lib::Reply preview(const StrategyConfig& c, json::Value last_price = nullptr, json::Value bot_id = nullptr) {
    return call("strategy_preview",
                {{"config", json::Codec<StrategyConfig>::write(c)}, {"lastPrice", last_price}, {"botId", bot_id}});
  }
  std::size_t rules_requests() {
    return binance.requests(ExchangePrices::kBinanceFutures, "GET", "/fapi/v1/exchangeInfo").size();
  }
};

TEST_F(StrategyPreviewCommand, PriceFromTheArgumentOrTheMarket) {
  auto eth = dca_config();
  eth.symbol = "ETHUSDT";
  EXPECT_EQ(fakes::error_of(preview(eth)), "priceUnavailable");
  ExchangePrices::shared().set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", 200.0);
  ExchangePrices::shared().set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", 190.0);
  for (const auto& given : {json::Value(nullptr), json::Value(0), json::Value(-1)})
    EXPECT_EQ(preview(dca_config(), given).value()["referencePrice"], 200.0) << given;
  EXPECT_EQ(preview(dca_config(Side::Long, MarketKind::Spot)).value()["referencePrice"], 190.0);
  EXPECT_EQ(preview(dca_config(), 150.5).value()["referencePrice"], 150.5);

  // Another futures bot on the symbol in other letters is warned, unless it is the bot being edited.
  put("sb_other", RunState::Stopped, 200.0, "btcusdt");
  EXPECT_EQ(preview(dca_config(), 150.0).value()["warnings"].back(), "symbolSharedLive");
  EXPECT_NE(preview(dca_config(), 150.0, "sb_other").value()["warnings"].back(), "symbolSharedLive");
}

TEST_F(StrategyPreviewCommand, BudgetFloorByExchangeAndTheRulesCache) {
  auto c = dca_config();
  c.symbol = "ethusdt";
  std::get<DcaParams>(c.params).max_so = 0;
  auto floor = call("strategy_budget_floor", {{"config", json::Codec<StrategyConfig>::write(c)}}).value();
  EXPECT_EQ(floor["orders"], 1);
  EXPECT_EQ(floor["minOrder"], 5.0);
  EXPECT_EQ(floor["symbolRules"], "ok");
  EXPECT_EQ(floor["symbolMinOrder"], 100.0);
  EXPECT_EQ(floor["minBudget"], json::Value(*validate::min_budget(c, 5)));
  EXPECT_EQ(floor["liveMinBudget"], json::Value(*validate::min_budget(c, 100)));

  // A failed lookup is not kept: the next call asks again.
  auto unknown = c;
  unknown.symbol = "NOSUCHUSDT";
  const auto before = rules_requests();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(commands::budget_floor(app(), unknown).symbol_rules, "unavailable");
  EXPECT_EQ(rules_requests(), before + 2);
  const auto failed = commands::budget_floor(app(), unknown);
  EXPECT_FALSE(failed.live_min_budget);
  EXPECT_TRUE(failed.min_budget);

  const auto asked = rules_requests();
  for (const char* exchange : {"Binance", "bybit"}) {
    auto other = c;
    other.exchange_id = exchange;
    EXPECT_EQ(commands::budget_floor(app(), other).symbol_rules, "notApplicable") << exchange;
  }
  auto spot = c;
  spot.market = MarketKind::Spot;
  EXPECT_EQ(commands::budget_floor(app(), spot),
            (commands::BudgetFloor{.min_budget = validate::min_budget(spot, 5), .orders = 1}));
  EXPECT_EQ(rules_requests(), asked);

  EXPECT_EQ(commands::budget_floor(app(), grid_config(RelativeRange{8, 8}, 20)).orders, 20u);
}

}  // namespace
}  // namespace velmora::bot::strategy
