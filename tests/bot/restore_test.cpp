#include "bot/restore.hpp"

#include <gtest/gtest.h>

#include "bot/commands.hpp"
#include "fakes/bot_world.hpp"
#include "store/trades.hpp"

namespace velmora::bot {
namespace {

using fakes::BotWorld;
using fakes::open_position;
using fakes::paper_config;

std::vector<std::string> notes(const RestoreOutcome& o) {
  std::vector<std::string> out;
  for (const auto& n : o.notes) out.push_back(n.symbol + " " + n.reason + (n.detail ? " " + *n.detail : ""));
  return out;
}

std::vector<std::string> ids(const std::vector<engine::OpenPosition>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.signal_id);
  return out;
}

struct Restore : ::testing::Test {
  Restore() : w(dir.path()) {}

  void config(BotKind key, const BotConfig& c) {
    ASSERT_TRUE(store::meta::set(w.store(), "bot_config." + std::string(kind_name(key)), c.serialize()));
  }
  void row(const std::string& kind, const std::string& id, const std::string& body, std::int64_t updated) {
    ASSERT_TRUE(store::positions::upsert(w.store(), id, kind, body, updated));
  }
  void position(const engine::OpenPosition& p, std::int64_t updated) {
    row(std::string(kind_name(p.bot_kind)), p.signal_id, p.serialize(), updated);
  }
  void trade(const engine::OpenPosition& p) {
    auto r = w.store().run([&](store::Connection& c) -> Status {
      auto st = c.prepare(
          "INSERT INTO trades (signal_id, bot_kind, symbol, direction, entry, exit, leverage, capital, pnl_pct, "
          "pnl_quote, exit_reason, opened_at, closed_at) VALUES (?1, ?2, ?3, 'long', 1, 1, 1, 1, 0, 0, 'tp', ?4, ?5)");
      if (!st || !st->bind_all(p.signal_id, kind_name(p.bot_kind), p.symbol, p.opened_at, p.opened_at + 1) ||
          st->step() != store::Statement::Step::done)
        return fail("insert");
      return {};
    });
    ASSERT_TRUE(r);
  }
  void mapped() { ASSERT_TRUE(store::meta::set(w.store(), "trade_mode_mapped", "")); }

  fakes::TempDir dir;
  BotWorld w;
};

TEST_F(Restore, ArmingNeverSurvivesAndTheResumeAsksToArmAgain) {
  mapped();
  auto c = paper_config(BotKind::Futures);
  c.live = true;
  c.mode = TradeMode::Live;
  config(BotKind::Futures, c);
  ASSERT_TRUE(store::meta::set(w.store(), "running_kinds", "futures"));
  w.bots().resume(w.app);
  auto back = w.bots().config(BotKind::Futures);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->live);
  EXPECT_EQ(back->mode, TradeMode::Live);
  EXPECT_FALSE(w.bots().running(BotKind::Futures));
  EXPECT_EQ(w.bots().recent_skips().back().detail, "futures liveArmRequired");
  EXPECT_EQ(w.bots().recent_skips().back().reason, "botNotResumed");
}

TEST_F(Restore, UnreadableAndInvalidConfigurations) {
  mapped();
  config(BotKind::Spot, paper_config(BotKind::Pump));
  auto bad = paper_config(BotKind::Futures);
  bad.leverage = 0;
  config(BotKind::Futures, bad);
  const auto before = w.meta("bot_config.spot");
  const auto out = BotManager::restore(w.store());
  EXPECT_EQ(notes(out), (std::vector<std::string>{"— restoreConfigInvalid botLeverageMin", "— restoreRowUnreadable spot config"}));
  ASSERT_EQ(out.configs.size(), 1u);
  EXPECT_EQ(out.configs[0].kind, BotKind::Futures);
  EXPECT_EQ(w.meta("bot_config.spot"), before);
}

TEST_F(Restore, SettledDroppedUnreadableRowsHeldOrNotedOrderKept) {
  mapped();
  config(BotKind::Futures, paper_config(BotKind::Futures));
  const auto a = open_position("a", BotKind::Futures, "AUSDT", false);
  const auto settled = open_position("b", BotKind::Futures, "BUSDT", false);
  const auto c = open_position("c", BotKind::Futures, "CUSDT", false);
  position(c, 30);
  position(settled, 20);
  position(a, 10);
  row("pump", "x", "not json", 25);
  row("spot", "y", R"({"live":false,"symbol":1})", 26);
  trade(settled);
  ASSERT_TRUE(store::meta::set(w.store(), "running_kinds", "pump,futures"));

  const auto out = BotManager::restore(w.store());
  EXPECT_EQ(ids(out.positions), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(notes(out), (std::vector<std::string>{"BUSDT settledPositionDropped", "— restoreLiveBlocked pump x",
                                                  "— restoreRowUnreadable spot y"}));
  EXPECT_EQ(out.blocked_keys, (std::vector<std::string>{"pump x"}));
  EXPECT_EQ(out.blocked_kinds, (std::set<BotKind>{BotKind::Pump}));
  auto rows = store::positions::load_all(w.store());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 4u);  // the settled one went; the unreadable ones stay

  BotWorld again(dir.path());
  again.bots().put_config(paper_config(BotKind::Pump));
  again.bots().resume(again.app);
  EXPECT_FALSE(again.bots().running(BotKind::Pump));
  EXPECT_TRUE(again.bots().running(BotKind::Futures));
  EXPECT_EQ(again.bots().live_unreadable(), (std::vector<std::string>{"pump x"}));
  EXPECT_EQ(again.bots().recent_skips().back().detail, "pump restoreLiveBlocked");
  EXPECT_TRUE(again.bots().was_handled(BotKind::Futures, "a"));
  EXPECT_TRUE(again.bots().engine_started());
}

TEST_F(Restore, TradeModeMigrationRunsOnce) {
  config(BotKind::Futures, paper_config(BotKind::Futures));
  config(BotKind::Spot, paper_config(BotKind::Spot));
  position(open_position("a", BotKind::Futures, "AUSDT", true), 1);
  auto out = BotManager::restore(w.store());
  EXPECT_EQ(notes(out), (std::vector<std::string>{"— liveBotMapped futures"}));
  EXPECT_EQ(out.configs[0].mode, TradeMode::Live);
  EXPECT_EQ(out.configs[1].mode, TradeMode::Paper);
  EXPECT_EQ(w.meta("trade_mode_mapped"), "1");
  EXPECT_EQ(BotConfig::from_json(w.meta("bot_config.futures"))->mode, TradeMode::Live);
  EXPECT_EQ(ids(out.positions), (std::vector<std::string>{"a"}));

  // Once flagged, a live row on a paper bot is held back and stays in the store.
  config(BotKind::Futures, paper_config(BotKind::Futures));
  position(open_position("t", BotKind::TradingView, "TUSDT", true), 2);
  out = BotManager::restore(w.store());
  EXPECT_EQ(notes(out), (std::vector<std::string>{"AUSDT liveRowOnPaperBot futures a",
                                                  "TUSDT liveRowOnPaperBot tradingview t"}));
  EXPECT_TRUE(out.positions.empty());
  EXPECT_EQ(out.blocked_kinds, (std::set<BotKind>{BotKind::Futures, BotKind::TradingView}));
  EXPECT_EQ(store::positions::load_all(w.store())->size(), 2u);
}

TEST_F(Restore, NoStoreMeansNothingComesBack) {
  fakes::TempDir other;
  std::filesystem::remove(other.path());
  std::filesystem::create_directories(other.path() / "velm.db");  // a folder where the file should be
  BotWorld broken(other.path());
  const auto out = BotManager::restore(broken.store());
  EXPECT_TRUE(out.configs.empty());
  EXPECT_TRUE(out.positions.empty());
  ASSERT_FALSE(out.notes.empty());
  EXPECT_EQ(out.notes.front().reason, "storeReadFailed");
}

TEST(RunningKinds, NamesBothWays) {
  EXPECT_EQ(kinds_from_names(" spot ,, futures,bogus,Spot"), (std::vector<BotKind>{BotKind::Spot, BotKind::Futures}));
  EXPECT_TRUE(kinds_from_names("").empty());
  EXPECT_EQ(kind_names({BotKind::Pine, BotKind::Futures}), (std::vector<std::string>{"futures", "pine"}));
  EXPECT_EQ(normalize_symbols({" btcusdt", "", "BTCUSDT"}), (std::vector<std::string>{"BTCUSDT", "BTCUSDT"}));
}

TEST(PineHalt, ClearedOnlyWhenPresent) {
  fakes::TempDir dir;
  BotWorld w(dir.path(), BotWorld::roomy());
  auto pine = paper_config(BotKind::Pine);
  pine.pine->script = "strategy('x')";
  pine.pine->symbols = {"BTCUSDT"};
  w.bots().put_config(pine);
  ASSERT_TRUE(w.bots().start(w.app, BotKind::Pine));
  EXPECT_EQ(w.meta("pine.halted"), "<none>");
  ASSERT_TRUE(store::meta::set(w.store(), "pine.halted", R"({"reason":"failures"})"));
  ASSERT_TRUE(w.bots().start(w.app, BotKind::Pine));
  EXPECT_EQ(w.meta("pine.halted"), "");
}

}  // namespace
}  // namespace velmora::bot
