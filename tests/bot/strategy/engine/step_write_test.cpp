#include "bot/strategy/engine/step_write.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/engine/engine_world.hpp"

namespace velmora::bot::strategy::engine {
namespace {

PlannedOrder order(std::string id, double price, double qty = 1.0) {
  return PlannedOrder{.client_id = std::move(id),
                      .role = OrderRole::safety(1),
                      .side = OrderSide::Buy,
                      .kind = OrderType::Limit,
                      .price = price,
                      .qty = qty,
                      .active_from_leg = 0,
                      .state = OrderState::Planned};
}

TEST(StrategyStepWrite, ClientIdSeq) {
  for (const auto& [id, seq] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"vqab", 0}, {"vqab-12", 12}, {"vqab-12-so1", 12}, {"vqab-1a-so1", 0}, {"vqab--so1", 0},
           {"vqab-+7-x", 7}, {"vqab-4294967296-x", 0}, {"vqab-4294967295", 4294967295u}})
    EXPECT_EQ(client_id_seq(id), seq) << id;
}

TEST(StrategyStepWrite, OrderDiffFilledCanceledRepricedNew) {
  OpenOrders open;
  for (const auto& o : {order("vq-1-a", 10), order("vq-1-b", 20), order("vq-1-c", 30), order("vq-1-d", 40)}) {
    auto stored = o;
    stored.state = OrderState::Open;
    open.emplace(o.client_id, stored);
  }
  // a filled, b dropped from the plan, c repriced, d unchanged; e new, f new and filled within the step.
  const std::vector<PlannedOrder> plan{order("vq-1-c", 31), order("vq-1-d", 40), order("vq-1-e", 50),
                                       order("vq-1-f", 60), order("vq-1-a", 10)};
  const auto rows = order_rows(open, plan, {"vq-1-a", "vq-1-f"});
  std::vector<std::pair<std::string, OrderState>> got;
  for (const auto& r : rows) got.emplace_back(r.order.client_id, r.order.state);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, OrderState>>{{"vq-1-a", OrderState::Filled},
                                                                   {"vq-1-b", OrderState::Canceled},
                                                                   {"vq-1-c", OrderState::Open},
                                                                   {"vq-1-e", OrderState::Open}}));
  EXPECT_EQ(rows[2].order.price, 31.0);
  EXPECT_EQ(rows[2].order.role, OrderRole::safety(1));
  EXPECT_EQ(rows[0].seq, 1u);
  std::vector<std::string> kept;
  for (const auto& [id, _] : open) kept.push_back(id);
  EXPECT_EQ(kept, (std::vector<std::string>{"vq-1-c", "vq-1-d", "vq-1-e"}));
}

TEST(StrategyStepWrite, ClientIdsOfThirtySixBytesOnly) {
  OpenOrders open;
  const std::string id36(36, 'x'), id37(37, 'x');
  EXPECT_TRUE(order_row(open, order(id36, 1)).has_value());
  EXPECT_FALSE(order_row(open, order(id37, 1)).has_value());
  EXPECT_EQ(open.size(), 1u);
  const Fill f{.client_id = id37, .ts = 1, .price = 1, .qty = -2, .leg = 3};
  EXPECT_TRUE(close_orders({f}).empty());
  auto short_fill = f;
  short_fill.client_id = "vq-2-close";
  const auto closes = close_orders({short_fill});
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].side, OrderSide::Sell);
  EXPECT_EQ(closes[0].qty, 2.0);
  EXPECT_EQ(closes[0].state, OrderState::Filled);
  EXPECT_EQ(closes[0].role, OrderRole::close());
}

TEST(StrategyStepWrite, FundingFillsDoNotFillOrders) {
  OpenOrders open;
  auto o = order("vq-1-a", 10);
  o.state = OrderState::Open;
  open.emplace(o.client_id, o);
  CycleFill funding{.seq = 1, .fill = Fill{.client_id = "vq-1-a", .kind = FillKind::Funding}};
  EXPECT_EQ(cycle_rows(open, std::nullopt, {funding}, {})[0].order.state, OrderState::Canceled);
}

TEST(StrategyStepWrite, CivilDateHasEightDigits) {
  EXPECT_EQ(civil_date(0), "strategy_equity_day.19700101");
  EXPECT_EQ(civil_date(1'766'016'000'000), "strategy_equity_day.20251218");
  EXPECT_EQ(civil_date(951'782'400'000), "strategy_equity_day.20000229");
  EXPECT_EQ(civil_date(253'402'300'799'000), "strategy_equity_day.99991231");
}

TEST(StrategyStepWrite, PendingClosesInIdOrder) {
  EXPECT_EQ(pending_closes_text({}), "{}");
  EXPECT_EQ(pending_closes_text({{"sb_b", ExitReason::Manual}, {"sb_a", ExitReason::PortfolioDd}}),
            R"({"sb_a":"portfolioDd","sb_b":"manual"})");
}

class StrategyStepWriteStore : public EngineWorld {};

// The second bar takes the profit while the fills table is missing; the third bar's write carries it.
TEST_F(StrategyStepWriteStore, AFailedWriteIsCarriedByTheNextOne) {
  put("sb_a", RunState::Armed, 200.0, "BTCUSDT", Side::Long, MarketKind::Futures, true);
  std::uint64_t now = clock.wall_ms();
  const std::uint64_t first = now - now % 60'000 - 60'000;
  // Each reply ends with the forming candle, as Binance sends it.
  set_candles(flat(first, 2, 100.0));
  run_tick();
  ASSERT_TRUE(manager().has_open_cycle("sb_a"));

  auto db = file();
  db.exec("ALTER TABLE strategy_fills RENAME TO strategy_fills_away");
  clock.advance(60'000);
  set_candles({Candle{first + 60'000, 100, 150, 100, 150}, Candle{first + 120'000, 150, 150, 150, 150}});
  run_tick();
  const auto keys = note_keys("sb_a");
  ASSERT_NE(std::find(keys.begin(), keys.end(), "storeWriteFailed"), keys.end());
  const auto realized = manager().bot_snapshot("sb_a")->realized_quote;
  ASSERT_GT(realized, 0.0);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_cycles WHERE closed_at IS NOT NULL"), 0);

  db.exec("ALTER TABLE strategy_fills_away RENAME TO strategy_fills");
  clock.advance(60'000);
  set_candles(flat(first + 120'000, 2, 150.0));
  run_tick();
  EXPECT_EQ(db.rows("SELECT seq, exit_reason FROM strategy_cycles WHERE closed_at IS NOT NULL"),
            std::vector<std::string>{"1|tp"});
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_fills WHERE seq = 1 AND realized_quote > 0"), 1);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_equity WHERE bot_id = 'sb_a'"), 3);
  EXPECT_FALSE(has_unwritten(app(), "sb_a"));
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
