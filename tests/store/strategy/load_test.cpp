#include "store/strategy/load.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fixture.hpp"

namespace velmora::store::strategy {
namespace {
using fakes::error_of;
using namespace testing;
using Cycles = std::vector<std::pair<std::string, std::uint32_t>>;

class StrategyLoad : public ::testing::Test, public StoreFixture {
 protected:
  void put(const std::string& id, std::int64_t created_at, std::vector<CycleState> cycles = {},
           std::vector<std::pair<std::uint32_t, PlannedOrder>> orders = {}) {
    ASSERT_TRUE(persist_step(
        store, clock,
        StrategyStepWrite{.bot = make_bot(id, created_at), .cycles = std::move(cycles), .orders = std::move(orders)}));
  }
  Result<LoadedStrategies> load() { return load_active(store); }
};

TEST_F(StrategyLoad, EmptyStoreLoadsEmpty) {
  const auto r = load();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->bots.empty() && r->cycles.empty() && r->orders.empty() && r->cursors.empty());
  EXPECT_EQ(r->unreadable, restore_check::UnreadableRows{});
}

TEST_F(StrategyLoad, DamagedRowsAreLeftOutAndListed) {
  put("sb_1", 1);
  put("sb_2", 2, {dca_cycle("sb_2", 4)});
  put("sb_3", 3, {dca_cycle("sb_3", 7), dca_cycle("sb_3", 2), dca_cycle("sb_3", 9)});
  put("sb_4", 4);
  put("sb_old", 0, {dca_cycle("sb_old", 1)});
  auto f = file();
  f.exec("UPDATE strategy_bots SET config_json = '{\"name\":' WHERE id = 'sb_1'");
  f.exec("UPDATE strategy_bots SET config_json = '{}' WHERE id = 'sb_2'");
  f.exec("UPDATE strategy_bots SET archived_at = 5, config_json = 'x' WHERE id = 'sb_old'");
  f.exec(
      "UPDATE strategy_bots SET runtime_json = 'not json', run_state = 'sleeping', dead_reason = 'tp' "
      "WHERE id = 'sb_3'");
  f.exec("UPDATE strategy_bots SET dead_reason = 'meh' WHERE id = 'sb_4'");
  f.exec("UPDATE strategy_cycles SET state_json = NULL WHERE bot_id = 'sb_3' AND seq = 7");
  f.exec("UPDATE strategy_cycles SET state_json = '{' WHERE bot_id = 'sb_3' AND seq = 2");
  f.exec("UPDATE strategy_cycles SET state_json = '[]' WHERE bot_id = 'sb_old'");

  const auto r = load();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->bots.size(), 2u);
  EXPECT_EQ(r->bots[0].id, "sb_3");
  EXPECT_EQ(r->bots[0].runtime, bs::Runtime{});
  EXPECT_EQ(r->bots[0].run_state, bs::RunState::Stopped);
  EXPECT_EQ(r->bots[0].dead_reason, bs::ExitReason::Tp);
  EXPECT_EQ(r->bots[1].id, "sb_4");
  EXPECT_EQ(r->bots[1].dead_reason, std::nullopt);
  ASSERT_EQ(r->orders.size(), 2u);
  EXPECT_TRUE(r->orders[0].second.empty());
  // Open cycles of any bot come back when their state reads; matching is the caller's.
  std::vector<std::pair<std::string, std::uint32_t>> loaded;
  for (const auto& c : r->cycles) loaded.emplace_back(c.core.bot_id, c.core.seq);
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(loaded, (Cycles{{"sb_2", 4}, {"sb_3", 9}}));
  EXPECT_EQ(r->unreadable.bots, (std::vector<std::string>{"sb_1", "sb_2"}));
  EXPECT_EQ(r->unreadable.cycles, (Cycles{{"sb_3", 2}, {"sb_3", 7}}));
}

TEST_F(StrategyLoad, OpenOrdersAndCursors) {
  put("sb_1", 1, {},
      {{1, order("b-1-so")},
       {1, order("b-1-gs")},
       {1, order("b-1-np")},
       {1, order("b-1-ok")},
       {1, order("b-1-done", OrderState::Filled)}});
  put("sb_2", 2);
  auto f = file();
  f.exec("UPDATE strategy_orders SET role = 'so300' WHERE client_id = 'b-1-so'");
  f.exec("UPDATE strategy_orders SET role = 'gs70000' WHERE client_id = 'b-1-gs'");
  f.exec("UPDATE strategy_orders SET price = NULL WHERE client_id = 'b-1-np'");
  ASSERT_TRUE(save_cursor(store, "binance", bs::MarketKind::Futures, "BTCUSDT", 60'000, 42));

  const auto r = load();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->orders.size(), 2u);
  const auto& map = r->orders[0].second;
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("b-1-np").price, 0.0);
  EXPECT_EQ(map.at("b-1-ok"), order("b-1-ok"));
  EXPECT_EQ(r->cursors,
            (std::vector<BarCursor>(2, BarCursor{.symbol = "BTCUSDT", .last_close_ms = 60'000, .last_close = 42})));
}

TEST_F(StrategyLoad, UnreadableColumnsFailTheWholeLoad) {
  put("sb_1", 1);
  file().exec("UPDATE strategy_bots SET cycles_done = -1");
  EXPECT_EQ(error_of(load()), "invalid column type or value at index 6");
}

TEST(StrategyRows, AFailingStepEndsTheLenientWalkWithTheDatabaseMessage) {
  StoreFixture fx;
  const auto r = fx.store.run([](Connection& c) -> Result<std::vector<std::string>> {
    auto stmt = c.prepare(
        "SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) WHEN x = 2 THEN 5 ELSE 'a' END "
        "FROM (SELECT 1 AS x UNION ALL SELECT 2 UNION ALL SELECT 3)");
    if (!stmt) return std::unexpected(stmt.error());
    return collect_readable<std::string>(c, *stmt, [](const Statement& s) { return s.text(0); });
  });
  EXPECT_EQ(error_of(r), "integer overflow");
}

TEST(StrategyRows, RoleTexts) {
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{{"base", true},
                                                                          {"so0", true},
                                                                          {"so255", true},
                                                                          {"so256", false},
                                                                          {"so", false},
                                                                          {"so+5", false},
                                                                          {"gb65535", true},
                                                                          {"gs65536", false},
                                                                          {"tp", true},
                                                                          {"sl", true},
                                                                          {"close", true},
                                                                          {"Base", false},
                                                                          {"gb 1", false},
                                                                          {"x", false}}) {
    const auto role = role_from_text(text);
    EXPECT_EQ(role.has_value(), ok) << text;
    if (role) {
      EXPECT_EQ(role_to_text(*role), text);
    }
  }
}

}  // namespace
}  // namespace velmora::store::strategy
