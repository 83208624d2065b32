// The strategy read, close, archive, preview and budget-floor commands through the real velmora-cli, on a store
// seeded with the store's own writes and the fake Binance's prices and symbol rules.
#include "fakes/cli.hpp"

#include <gtest/gtest.h>

#include "bot/strategy/commands.hpp"
#include "fakes/binance.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"
#include "store/strategy/write.hpp"

namespace velmora {
namespace {

namespace bs = bot::strategy;
using fakes::ok_of;

bs::StrategyBot seeded_bot(std::string id, std::string symbol, std::int64_t created_at) {
  bs::StrategyBot b;
  b.id = std::move(id);
  b.config = bs::commands::default_config(false, "binance", std::move(symbol));
  b.config.name = "Bot " + b.id;
  b.config.budget = 200;
  b.created_at = created_at;
  b.peak_equity = 200;
  return b;
}

store::strategy::CycleState cycle(const std::string& bot_id, std::uint32_t seq, bool open) {
  store::strategy::CycleState c;
  c.core.bot_id = bot_id;
  c.core.seq = seq;
  c.core.opened_at = 1000 + seq;
  c.core.anchor_price = 50'000;  // the fake's candles stay near it: the engine leaves the cycle open
  c.core.size_factor = 1;
  c.core.budget = 200;
  c.core.costs = bs::kFuturesCosts;
  c.core.leverage = 1;
  c.core.open = open;
  c.core.now_ms = 2000 + seq;
  c.engine = bs::DcaState{.s = 1, .q = 0.002, .n = 100, .m = 100, .a = 50'000, .tp = 51'000,
                          .max_so = 1, .nso = 1, .tp_pct = 2};
  if (!open) {
    c.core.cash = 4;
    c.core.fees = 0.5;
    c.core.exit = bs::ExitReason::Tp;
  }
  return c;
}

TEST(StrategyCommandsCli, ReadCloseArchivePreviewAndBudgetFloor) {
  fakes::FakeBinance binance;
  binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT"), fakes::FakeBinance::symbol_entry("ETHUSDT"),
                               fakes::FakeBinance::symbol_entry("SOLUSDT")});
  binance.set_price(fakes::FakeBinance::kFutures, "BTCUSDT", 50'000.0);
  binance.set_price(fakes::FakeBinance::kFutures, "ETHUSDT", 50'000.0);
  binance.set_klines(fakes::FakeBinance::kFutures, "SOLUSDT", "[]");  // no price and no mark for SOLUSDT
  fakes::MakerService svc;
  fakes::TempDir home;
  const auto data_dir = home.path() / "com.ostrelquarven.velm";
  {
    std::filesystem::create_directories(data_dir);
    store::StoreManager s(data_dir);
    platform::ManualClock clock{1'700'000'000'000};
    store::strategy::StrategyStepWrite a{.bot = seeded_bot("sb_a", "BTCUSDT", 10)};
    a.cycles = {cycle("sb_a", 1, false), cycle("sb_a", 2, true)};
    a.orders = {{2, store::strategy::PlannedOrder{.client_id = "sb_a-2-so2", .price = 45, .qty = 1,
                                                   .state = bs::OrderState::Open}},
                {1, store::strategy::PlannedOrder{.client_id = "sb_a-1-tp", .price = 52, .qty = 1,
                                                   .state = bs::OrderState::Filled}}};
    a.fills = {{1, bs::Fill{.client_id = "sb_a-1-tp", .ts = 1500, .price = 52, .qty = -1, .realized_quote = 4}}};
    a.equity = {{.ts = 1500, .equity = 204}};
    ASSERT_TRUE(store::strategy::persist_step(s, clock, a));
    ASSERT_TRUE(store::strategy::persist_step(
        s, clock,
        {.bot = seeded_bot("sb_b", "ETHUSDT", 10), .cycles = {cycle("sb_b", 1, false), cycle("sb_b", 2, true)}}));
    ASSERT_TRUE(store::strategy::persist_step(
        s, clock, {.bot = seeded_bot("sb_c", "SOLUSDT", 5), .cycles = {cycle("sb_c", 1, true)}}));
  }
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                            {"VELMORA_API_BASE", svc.base_url()},
                                                            {"VELMORA_TEST_ENDPOINTS", binance.test_endpoints()}};
  const auto ids_of = [](const json::Value& list) {
    std::vector<std::string> ids;
    for (const auto& v : list) ids.push_back(v["id"]);
    return ids;
  };
  {
    fakes::CliProcess cli(env);
    ASSERT_TRUE(cli.started());
    EXPECT_EQ(ids_of(ok_of(cli.call("strategy_list"))), (std::vector<std::string>{"sb_c", "sb_a", "sb_b"}));
    const auto detail = ok_of(cli.call("strategy_detail", R"({"id":"sb_a"})"));
    EXPECT_EQ(detail["view"]["openCycle"]["seq"], 2);
    EXPECT_EQ(detail["config"]["symbol"], "BTCUSDT");
    EXPECT_TRUE(ok_of(cli.call("strategy_notes")).is_array());
    EXPECT_EQ(ok_of(cli.call("strategy_fills", R"({"id":"sb_a"})")).size(), 1u);
    EXPECT_FALSE(ok_of(cli.call("strategy_equity", R"({"id":"sb_a"})")).empty());

    const auto closed = ok_of(cli.call("strategy_close", R"({"id":"sb_a","mode":"market"})"));
    EXPECT_EQ(closed["runState"], "stopped");
    EXPECT_EQ(closed["openCycle"], nullptr);
    const auto cycles = ok_of(cli.call("strategy_cycles", R"({"id":"sb_a"})"));
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_EQ(cycles[0]["seq"], 2);
    EXPECT_EQ(cycles[0]["exitReason"], "manual");
    const auto notes = ok_of(cli.call("strategy_notes"));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back()["key"], "cycleClosed");

    EXPECT_EQ(ok_of(cli.call("strategy_close_all")), json::Value::parse(R"({"closed":1,"unpriced":1})"));
    EXPECT_EQ(cli.finish(), 0);
  }
  fakes::SqliteFile db(data_dir / "velm.db");
  EXPECT_EQ(db.rows("SELECT value FROM meta WHERE key = 'strategy_pending_close'"),
            std::vector<std::string>{R"({"sb_c":"manual"})"});
  {
    fakes::CliProcess cli(env);
    ASSERT_TRUE(cli.started());
    // The unpriced close is still queued and its cycle still open after the restart.
    EXPECT_EQ(ok_of(cli.call("strategy_detail", R"({"id":"sb_c"})"))["view"]["openCycle"]["seq"], 1);
    EXPECT_EQ(ok_of(cli.call("strategy_archive", R"({"id":"sb_b"})")), nullptr);
    EXPECT_EQ(ids_of(ok_of(cli.call("strategy_list"))), (std::vector<std::string>{"sb_c", "sb_a"}));
    const auto pnl = ok_of(cli.call("strategy_pnl"));
    EXPECT_EQ(pnl["totals"]["cycles"], 4);
    bool archived_seen = false;
    for (const auto& row : pnl["recent"])
      if (row["botId"] == "sb_b") archived_seen = row["archived"] == true;
    EXPECT_TRUE(archived_seen);

    const json::Value config{
        {"config", json::Codec<bs::StrategyConfig>::write(bs::commands::default_config(false, "binance", "BTCUSDT"))}};
    const auto preview = ok_of(cli.call("strategy_preview", config.dump()));
    EXPECT_EQ(preview["referencePrice"], 50'000.0);
    EXPECT_EQ(preview["kind"], "dca");
    EXPECT_EQ(preview["warnings"].back(), "symbolSharedLive");  // sb_a trades it
    const auto floor = ok_of(cli.call("strategy_budget_floor", config.dump()));
    EXPECT_EQ(floor["symbolRules"], "ok");
    EXPECT_EQ(floor["symbolMinOrder"], 100.0);
    EXPECT_TRUE(floor["liveMinBudget"].is_number());
    EXPECT_EQ(cli.finish(), 0);
  }
  EXPECT_EQ(db.rows("SELECT value FROM meta WHERE key = 'strategy_pending_close'"),
            std::vector<std::string>{R"({"sb_c":"manual"})"});
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM strategy_bots WHERE id = 'sb_b' AND archived_at IS NOT NULL"), 1);
}

}  // namespace
}  // namespace velmora
