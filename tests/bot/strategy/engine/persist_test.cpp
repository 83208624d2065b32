#include "bot/strategy/engine/persist.hpp"

#include <gtest/gtest.h>

#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy::engine {
namespace {

StrategyBot bot(std::string id) {
  StrategyBot b;
  b.id = std::move(id);
  b.created_at = 10;
  b.config.symbol = "ETHUSDT";
  b.config.exchange_id = "binance";
  return b;
}

TEST(StrategyPersistBot, WritesTheRowAndKeepsItsCreationTime) {
  fakes::TempDir dir;
  platform::ManualClock clock{500};
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock});
  auto b = bot("sb_a");
  b.run_state = RunState::Dead;
  b.dead_reason = ExitReason::Liq;
  persist_bot(*backend.app, b);
  clock.advance(5);
  b.created_at = 99;
  persist_bot(*backend.app, b);
  EXPECT_EQ(
      fakes::SqliteFile(dir.path() / "velm.db").rows("SELECT created_at, updated_at, dead_reason FROM strategy_bots"),
      std::vector<std::string>{"10|505|liq"});
  EXPECT_TRUE(backend.app->state<StrategyManager>()->notes().empty());
}

TEST(StrategyPersistBot, AFailureLeavesOneNoteWithTheError) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  fakes::ScopedEnv home("HOME", nullptr);
  platform::ManualClock clock{500};
  auto backend = lib::assemble(lib::AppOptions{.clock = &clock});
  persist_bot(*backend.app, bot("sb_a"));
  persist_bot(*backend.app, bot("sb_a"));
  const auto notes = backend.app->state<StrategyManager>()->notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (StrategyNote{.at_ms = 500,
                                    .bot_id = "sb_a",
                                    .symbol = "ETHUSDT",
                                    .key = "storeWriteFailed",
                                    .detail = "app data dir unavailable"}));
}

TEST(StrategyPortfolioState, PeakAndTrippedDayAsPlainDecimals) {
  for (const auto& [peak, text] : std::vector<std::pair<double, std::string>>{
           {0.0, "0"}, {-0.0, "0"}, {12.5, "12.5"}, {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}})
    EXPECT_EQ(peak_text(peak), text);

  fakes::TempDir dir;
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path()});
  auto& manager = *backend.app->state<StrategyManager>();
  manager.restore_risk(StrategyRisk{}, 1'728'000'000'000, 12.5);
  persist_portfolio_state(*backend.app, manager);
  auto& store = *backend.app->state<store::StoreManager>();
  EXPECT_EQ(store::meta::get(store, kPortfolioPeakKey).value(), "12.5");
  EXPECT_EQ(store::meta::get(store, kPortfolioTrippedDayKey).value(), "1728000000000");
}

}  // namespace
}  // namespace velmora::bot::strategy::engine
