// The portfolio record over the real managers, a temporary store and a manual clock.
#include "portfolio/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "bot/engine/close.hpp"
#include "bot/strategy/manager.hpp"
#include "desk_link/messages.hpp"
#include "fakes/bot_world.hpp"
#include "store/trades.hpp"
#include "util/clock.hpp"

namespace velmora::portfolio {
namespace {

using bot::BotKind;
using bot::strategy::RunState;
using bot::strategy::StrategyBot;
using desk_link::DeskStatus;
using desk_link::SkipCount;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class FakeLiveStrategies final : public LiveStrategies {
 public:
  std::vector<LiveStrategyState> states() const override { return list; }
  Result<double> realized_since(std::uint64_t since_ms) const override {
    asked_since = since_ms;
    return realized;
  }
  std::vector<LiveStrategyState> list;
  Result<double> realized = 0.0;
  mutable std::uint64_t asked_since = 0;
};

struct World {
  explicit World(const std::filesystem::path& dir) : w(dir) {
    w.app.manage(strategies);
    w.app.manage<LiveStrategies>(live);
  }

  void position(std::string id, bool live_pos, std::uint8_t leverage, double capital, double notional = 0.0) {
    auto p = fakes::open_position(std::move(id), BotKind::Futures, "ETHUSDT", live_pos);
    p.leverage = leverage;
    p.capital = capital;
    p.notional_usdt = notional;
    w.bots().push_position(p);
  }

  StrategyBot strategy_bot(std::string id, RunState state, bool grid = false) {
    StrategyBot b;
    b.id = std::move(id);
    b.run_state = state;
    b.config.name = "Bot";
    b.config.exchange_id = "binance";
    b.config.symbol = "BTCUSDT";
    b.config.budget = 1000.0;
    b.config.leverage = 1;
    if (grid) b.config.params = bot::strategy::GridParams{};
    strategies->upsert_bot(b);
    return b;
  }

  void cycle(std::string id, bot::strategy::Engine engine) {
    bot::strategy::CycleState c;
    c.core.bot_id = id;
    c.core.open = true;
    const bool grid = std::holds_alternative<bot::strategy::GridState>(engine);
    c.engine = std::move(engine);
    strategies->put_cycle(strategy_bot(std::move(id), RunState::InCycle, grid), c, {});
  }
  void dca_cycle(std::string id, double notional) { cycle(std::move(id), bot::strategy::DcaState{.n = notional}); }
  void grid_cycle(std::string id, double pos, double avg) {
    cycle(std::move(id), bot::strategy::GridState{.pos = pos, .a = avg});
  }

  void trade_today(std::string id, double pnl, bool live_trade) {
    auto t = bot::engine::book::trade_from_position(fakes::open_position(id, BotKind::Futures, "XUSDT", live_trade),
                                                    100, "tp", w.clock.wall_ms());
    t.pnl_quote = pnl;
    t.live = live_trade;
    ASSERT_TRUE(store::trades::record_close(w.store(), t, id, "futures"));
  }

  fakes::BotWorld w;
  std::shared_ptr<bot::strategy::StrategyManager> strategies = std::make_shared<bot::strategy::StrategyManager>();
  std::shared_ptr<FakeLiveStrategies> live = std::make_shared<FakeLiveStrategies>();
};

struct Case {
  const char* name;
  std::function<void(World&)> setup;
  DeskStatus expected;
};

TEST(PortfolioSnapshot, WorkedCases) {
  const Case cases[] = {
      {"nothing running, nothing open", [](World&) {}, {}},
      {"paper position sized by leverage times capital",
       [](World& x) { x.position("p", false, 5, 100.0); },
       {{}, 1, 0.0, {}, 50.0, 1.0, false}},
      {"notionalUsdt above 0 wins", [](World& x) { x.position("p", false, 5, 100.0, 120.0); },
       {{}, 1, 0.0, {}, 12.0, 1.0, false}},
      {"two items",
       [](World& x) {
         x.position("p1", false, 1, 10.0);
         x.position("p2", false, 1, 10.0);
       },
       {{}, 2, 0.0, {}, 2.0, 1.7, false}},
      {"ten items",
       [](World& x) {
         for (int i = 0; i < 10; ++i) x.position("p" + std::to_string(i), false, 1, 10.0);
       },
       {{}, 10, 0.0, {}, 10.0, 3.8, false}},
      {"paper strategy cycles: DCA notional, grid |qty| times average",
       [](World& x) {
         x.dca_cycle("sb_d", 200.0);
         x.grid_cycle("sb_g", -2.0, 50.0);
       },
       {{"dca", "grid"}, 2, 0.0, {}, 30.0, 1.7, false}},
      {"live mode ignores paper positions and cycles",
       [](World& x) {
         x.position("paper", false, 5, 100.0);
         x.position("live", true, 3, 10.0);
         x.dca_cycle("sb_d", 200.0);
       },
       {{"dca"}, 1, 0.0, {}, 3.0, 1.0, false}},
      {"a live strategy state with a quantity makes the mode live",
       [](World& x) {
         x.position("paper", false, 5, 100.0);
         x.live->list = {{false, -2.0, 50.0}, {true, 0.0, 70.0}};
       },
       {{}, 1, 0.0, {}, 10.0, 1.0, false}},
      {"a live state that is not a number counts, adding nothing",
       [](World& x) { x.live->list = {{true, kNaN, 100.0}, {true, 1.0, 50.0}, {true, 1.0, kNaN}}; },
       {{}, 3, 0.0, {}, 5.0, 2.2, false}},
      {"stopped and dead grid bots do not run, a paused DCA does",
       [](World& x) {
         x.strategy_bot("sb_s", RunState::Stopped, true);
         x.strategy_bot("sb_x", RunState::Dead, true);
         x.strategy_bot("sb_p", RunState::Paused);
       },
       {{"dca"}, 0, 0.0, {}, 0.0, 0.0, false}},
      {"an armed grid bot runs",
       [](World& x) {
         x.strategy_bot("sb_x", RunState::Dead, true);
         x.strategy_bot("sb_a", RunState::Armed, true);
       },
       {{"grid"}, 0, 0.0, {}, 0.0, 0.0, false}},
      {"signal bots in kind order",
       [](World& x) {
         x.w.bots().put_config(fakes::paper_config(BotKind::Spot));
         x.w.bots().put_config(fakes::paper_config(BotKind::Futures));
         ASSERT_TRUE(x.w.bots().start(x.w.app, BotKind::Spot));
         ASSERT_TRUE(x.w.bots().start(x.w.app, BotKind::Futures));
         x.strategy_bot("sb_a", RunState::Armed, true);
         x.strategy_bot("sb_d", RunState::Armed);
       },
       {{"futures", "spot", "dca", "grid"}, 0, 0.0, {}, 0.0, 0.0, false}},
      {"skips by count, then reason bytes",
       [](World& x) {
         for (const char* r : {"a", "b", "b", "c", "c", "B"}) x.w.bots().push_recent("XUSDT", r);
       },
       {{}, 0, 0.0, {{"b", 2}, {"c", 2}, {"B", 1}, {"a", 1}}, 0.0, 0.0, false}},
      {"cached live balance 1100 with 100 made today",
       [](World& x) {
         x.live->list = {{true, 0.0, 0.0}};
         x.w.bots().set_cached_balance(1100.0, x.w.clock.wall_ms());
         x.trade_today("t", 60.0, true);
         x.trade_today("paper", 500.0, false);
         x.live->realized = 40.0;
       },
       {{}, 0, 10.0, {}, 0.0, 0.0, false}},
      {"live without a cached balance: the risk balance for both",
       [](World& x) {
         x.position("live", true, 10, 10.0);
         x.trade_today("t", 50.0, true);
       },
       {{}, 1, 5.0, {}, 10.0, 1.0, false}},
      {"live strategies' fills unreadable: no result today",
       [](World& x) {
         x.live->list = {{true, 0.0, 0.0}};
         x.trade_today("t", 50.0, true);
         x.live->realized = std::unexpected("storeQueryFailed");
       },
       {{}, 0, 0.0, {}, 0.0, 0.0, false}},
      {"paper: today's trades plus the strategies' day result",
       [](World& x) {
         x.trade_today("t", 20.0, false);
         x.trade_today("live", -300.0, true);
         auto b = x.strategy_bot("sb_a", RunState::Armed);
         b.realized_quote = 30.0;
         x.strategies->upsert_bot(b);
         x.strategies->roll_day(utc_day_start(x.w.clock.wall_ms()), bot::strategy::DayEquity{{"sb_a", 1000.0}});
       },
       {{"dca"}, 0, 5.0, {}, 0.0, 0.0, false}},
      {"a trade of yesterday is not today's",
       [](World& x) {
         x.trade_today("t", 20.0, false);
         x.w.clock.advance(86'400'000);
       },
       {{}, 0, 0.0, {}, 0.0, 0.0, false}},
      {"kill switch", [](World& x) { x.w.bots().trip_daily_stop(x.w.app); }, {{}, 0, 0.0, {}, 0.0, 0.0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir dir;
    World x(dir.path());
    c.setup(x);
    const DeskStatus got = snapshot(x.w.app);
    EXPECT_EQ(got.bots_running, c.expected.bots_running);
    EXPECT_EQ(got.open_positions, c.expected.open_positions);
    EXPECT_NEAR(got.today_net_pct, c.expected.today_net_pct, 1e-9);
    EXPECT_EQ(got.skips_today, c.expected.skips_today);
    EXPECT_NEAR(got.exposure_pct, c.expected.exposure_pct, 1e-9);
    EXPECT_EQ(got.effective_bets, c.expected.effective_bets);
    EXPECT_EQ(got.kill_switch_tripped, c.expected.kill_switch_tripped);
  }
}

TEST(PortfolioSnapshot, LiveStrategiesAreAskedFromTheUtcDayStart) {
  fakes::TempDir dir;
  World x(dir.path());
  x.live->list = {{true, 0.0, 0.0}};
  (void)snapshot(x.w.app);
  EXPECT_EQ(x.live->asked_since, utc_day_start(fakes::kBotWorldNow));
}

TEST(PortfolioSnapshot, EffectiveBetsToOneDecimal) {
  const std::pair<std::uint32_t, double> cases[] = {{0, 0.0}, {1, 1.0}, {2, 1.7}, {3, 2.2}, {10, 3.8}, {50, 5.1}};
  for (auto [n, bets] : cases) EXPECT_EQ(effective_bets(n), bets) << n;
}

TEST(PortfolioSnapshot, WithoutDataFolderTodayIsZeroAndTheRestStands) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
  platform::ManualClock clock(fakes::kBotWorldNow, 0);
  lib::App app(lib::AppOptions{.clock = &clock});
  app.manage(std::make_shared<store::StoreManager>(std::filesystem::path{}));
  auto bots = std::make_shared<bot::BotManager>(&clock);
  app.manage(bots);
  app.manage(std::make_shared<risk::RiskManager>(risk::RiskLoad{}));
  auto p = fakes::open_position("p", BotKind::Futures, "ETHUSDT", false);
  p.leverage = 5;
  p.capital = 100.0;
  bots->push_position(p);
  bots->push_recent("XUSDT", "stale");
  const DeskStatus got = snapshot(app);
  EXPECT_EQ(got, (DeskStatus{{}, 1, 0.0, {{"stale", 1}}, 50.0, 1.0, false}));
}

TEST(PortfolioSnapshot, UnreadableStoreLeavesTodayAtZero) {
  fakes::TempDir dir;
  World x(dir.path());
  {
    std::ofstream garbage(dir.path() / "velm.db", std::ios::binary);
    garbage << std::string(4096, 'x');
  }
  x.position("p", false, 5, 100.0);
  x.w.bots().push_recent("XUSDT", "stale");
  // The strategies made 30 today, but without the trades there is no day's result at all.
  auto b = x.strategy_bot("sb_a", RunState::Stopped);
  b.realized_quote = 30.0;
  x.strategies->upsert_bot(b);
  x.strategies->roll_day(utc_day_start(x.w.clock.wall_ms()), bot::strategy::DayEquity{{"sb_a", 1000.0}});
  EXPECT_EQ(snapshot(x.w.app), (DeskStatus{{}, 1, 0.0, {{"stale", 1}}, 50.0, 1.0, false}));
  EXPECT_FALSE(read(x.w.app).today_known);
}

TEST(PortfolioSnapshot, WrittenAsTheDeskReadsIt) {
  fakes::TempDir dir;
  World x(dir.path());
  EXPECT_TRUE(read(x.w.app).today_known);
  EXPECT_EQ(desk_link::write_message(snapshot(x.w.app)),
            R"({"msg":"status","bots_running":[],"open_positions":0,"today_net_pct":0.0,"skips_today":[],)"
            R"("exposure_pct":0.0,"effective_bets":0.0,"kill_switch_tripped":false})");
}

}  // namespace
}  // namespace velmora::portfolio
