#include "bot/pinebot/commands.hpp"

#include <gtest/gtest.h>

#include "bot/commands.hpp"
#include "bot/pinebot/manager.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "store/pine.hpp"

namespace velmora::bot::pinebot {
namespace {
using fakes::BotWorld;
using fakes::error_of;

// 2026-12-18 12:00:00.000 UTC
constexpr std::uint64_t kNoon = 1'797'595'200'000;

struct CommandWorld {
  fakes::TempDir dir;
  BotWorld w{dir.path(), BotWorld::roomy()};
  std::shared_ptr<PineManager> manager = std::make_shared<PineManager>();
  CommandWorld() { w.app.manage(manager); }

  BotConfig save(std::vector<std::string> symbols = {"BTCUSDT", "ETHUSDT"}) {
    BotConfig c = fakes::paper_config(BotKind::Pine);
    c.pine->script = "//@version=6\nindicator(\"a\")";
    c.pine->symbols = std::move(symbols);
    c.pine->timeframe = PineTimeframe::H4;
    auto saved = bot::commands::pine_save_config(w.app, w.bots(), c);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : c;
  }
  fakes::SqliteFile db() {
    (void)store::pine::count_since(w.store(), 0);  // opens and migrates
    return fakes::SqliteFile(dir.path() / store::kDatabaseFile);
  }
};

TEST(PineCommands, ResultsAreNewestFirstWithinTheirLimits) {
  CommandWorld c;
  c.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO pine_actions (key, script_hash, symbol, bar_close_ms, created_ms, body) "
      "SELECT 'k' || i, 'h', 'BTCUSDT', i, i, '{\"key\":\"k' || i || '\"}' FROM n");
  const auto count = [&](std::optional<std::uint32_t> limit) {
    auto r = commands::pine_results(c.w.app, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? r->size() : 0;
  };
  EXPECT_EQ(count(std::nullopt), 100u);
  EXPECT_EQ(count(0), 1u);
  EXPECT_EQ(count(10000), 500u);
  EXPECT_EQ(commands::pine_results(c.w.app, 2)->front().key, "k600");
}

TEST(PineCommands, UnreadableBodiesAreLeftOutAndStoreFailuresAnswered) {
  CommandWorld c;
  {
    auto db = c.db();
    db.exec("INSERT INTO pine_actions (key, script_hash, symbol, bar_close_ms, created_ms, body) VALUES "
            "('a', 'h', 'X', 1, 1, '{\"outcome\":\"opened\"}'), ('b', 'h', 'X', 1, 2, 'not json'), "
            "('c', 'h', 'X', 1, 3, '{\"outcome\":\"closed\",\"unknown\":1}')");
  }
  const auto r = commands::pine_results(c.w.app, 3);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].outcome, "closed");
  EXPECT_EQ((*r)[1].outcome, "opened");
  c.db().exec("UPDATE pine_actions SET body = x'00ff' WHERE key = 'a'");
  EXPECT_EQ(error_of(commands::pine_results(c.w.app, 3)), "storeQueryFailed");
}

TEST(PineCommands, StatusWithoutAConfigurationOrWithoutItsPineSection) {
  CommandWorld c;
  EXPECT_EQ(status(c.w.app), PineStatus{});
  EXPECT_EQ(error_of(commands::pine_start(c.w.app)), "botNotConfigured");

  BotConfig bare = fakes::paper_config(BotKind::Pine);
  bare.pine.reset();
  c.w.bots().put_config(bare);
  const PineStatus s = status(c.w.app);
  EXPECT_TRUE(s.configured);
  EXPECT_EQ(s.timeframe, PineTimeframe::H1);
  EXPECT_EQ(s.max_opens_per_day, 20u);
  EXPECT_EQ(s.script_hash, "");
  EXPECT_TRUE(s.symbols.empty());
  EXPECT_EQ(s.mode, TradeMode::Paper);
}

TEST(PineCommands, StatusReadsTheManagerAndTheStore) {
  CommandWorld c;
  c.save();
  c.manager->record_run("ETHUSDT", 5, 4, 300, 9, {});
  ASSERT_EQ(store::pine::record_action(c.w.store(), {.key = "k1", .script_hash = "h", .symbol = "ETHUSDT",
                                                     .bar_close_ms = 1, .created_ms = kNoon - 1, .body = "{}"}),
            true);
  ASSERT_EQ(store::pine::record_action(c.w.store(), {.key = "k2", .script_hash = "h", .symbol = "ETHUSDT",
                                                     .bar_close_ms = 1, .created_ms = kNoon - 100'000'000,
                                                     .body = "{}"}),
            true);
  ASSERT_TRUE(store::pine::update_action(c.w.store(), "k1", "{}", true, std::string_view("{}")));
  ASSERT_TRUE(store::pine::update_action(c.w.store(), "k2", "{}", true, std::nullopt));

  for (const std::uint64_t now : {kNoon, kNoon + 1}) {
    c.w.clock.set_wall(now);
    const PineStatus s = status(c.w.app);
    EXPECT_EQ(s.next_bar_close, kNoon + 4 * 3'600'000);  // 16:00 on a 4h bot, also exactly at 12:00
    EXPECT_EQ(s.opens_today, 1u);
    EXPECT_EQ(s.pending, 1u);
    ASSERT_EQ(s.symbols.size(), 2u);
    EXPECT_EQ(s.symbols[0], PineSymbolRun{.symbol = "BTCUSDT"});  // never run: its name alone
    EXPECT_EQ(s.symbols[1].bars_used, 300u);
  }
}

TEST(PineCommands, StartAndStopAnswerTheStatus) {
  CommandWorld c;
  c.save();
  EXPECT_FALSE(commands::pine_stop(c.w.app).running);  // not running: no error, nothing changes
  EXPECT_EQ(c.w.meta("running_kinds").find("pine"), std::string::npos);

  write_halted(*c.manager, c.w.app, "pineHalted|3");
  c.manager->with_state([](PineManager::State& s) { s.failed_in_a_row = 3; });
  const auto started = commands::pine_start(c.w.app);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->halted, std::nullopt);
  EXPECT_EQ(started->failed_in_a_row, 0u);
  EXPECT_EQ(c.w.meta("pine.halted"), "");

  EXPECT_FALSE(commands::pine_stop(c.w.app).running);
}

TEST(PineCommands, SavingRefusesAnotherKind) {
  CommandWorld c;
  EXPECT_EQ(error_of(bot::commands::pine_save_config(c.w.app, c.w.bots(), fakes::paper_config(BotKind::TradingView))),
            "pineBotKind");
  EXPECT_EQ(c.w.bots().config(BotKind::Pine), std::nullopt);
}

TEST(PineCommands, TheDefaultConfigurationIsSizedFromTheCapitalCap) {
  struct Case {
    double balance;  // cautious: the cap is 2 % of it
    double capital;
    double risk_pct;
  };
  const Case cases[] = {{0, 100, 1},       {12500, 100, 1}, {4030, 80, 1},  {2500, 50, 1.1}, {1875, 37, 1.4},
                        {1000, 20, 2.6},   {500, 10, 5},    {25, 0.5, 5},   {0.2, 0, 1}};
  for (const auto& c : cases) {
    const risk::RiskManager rm(risk::RiskLoad{risk::RiskConfig{.balance = c.balance}, {}});
    const BotConfig d = default_config(rm);
    EXPECT_EQ(d.capital, c.capital) << c.balance;
    EXPECT_DOUBLE_EQ(d.risk_per_trade_pct, c.risk_pct) << c.balance;
    EXPECT_EQ(d.kind, BotKind::Pine);
    EXPECT_EQ(d.exchange_id, "binance");
  }
}

}  // namespace
}  // namespace velmora::bot::pinebot
