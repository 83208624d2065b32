// The remote commands against the real managers: a store file, paper positions in the book, strategy bots with
// their rows and the application's clock set by the test.
#include "link/remote.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "bot/engine/close.hpp"
#include "bot/manager.hpp"
#include "bot/strategy/engine/engine_world.hpp"
#include "fakes/bot_world.hpp"
#include "fakes/error_of.hpp"
#include "portfolio/snapshot.hpp"
#include "store/store.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"

namespace velmora::link {
namespace {

using bot::BotKind;
using bot::strategy::RunState;
using desk_link::BotSelector;
using desk_link::Outcome;
using bot::strategy::commands::kDay;

class RemoteWorld : public bot::strategy::engine::EngineWorld {
 protected:
  RemoteWorld() {
    // The engine loop that a start makes sure of does nothing here: what the book holds is the test's.
    bots().set_engine_tick([](lib::App&) {});
    fakes::ExchangePrices::shared().clear_prices();
  }

  bot::BotManager& bots() { return *app().state<bot::BotManager>(); }

  void run(BotKind kind) {
    auto c = fakes::paper_config(kind);
    if (kind == BotKind::Pine) c.pine = bot::PineSettings{.script = "//@version=5", .symbols = {"BTCUSDT"}};
    bots().put_config(std::move(c));
    ASSERT_TRUE(bots().start(app(), kind)) << bot::kind_name(kind);
  }
  std::vector<BotKind> running() {
    std::vector<BotKind> out;
    for (BotKind k : bot::kAllBotKinds)
      if (bots().running(k)) out.push_back(k);
    return out;
  }
  void open_position(std::string id, BotKind kind, bool live = false) {
    bot::engine::book::add_position(app(), fakes::open_position(std::move(id), kind, "ETHUSDT", live));
  }
  // Armed bots on BTCUSDT whose cycles the engine opens on one closed bar at 100.
  void open_cycles_by_engine(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      put(id, RunState::Armed, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);
    const std::uint64_t now = clock.wall_ms();
    set_candles(bot::strategy::engine::flat(now - now % 60'000 - 60'000, 2, 100.0));
    run_tick();
    for (const auto& id : ids) ASSERT_TRUE(manager().has_open_cycle(id)) << id;
  }
  void set_price(const std::string& symbol, double price) {
    fakes::ExchangePrices::shared().set_price(fakes::ExchangePrices::kBinanceFutures, symbol, price);
    fakes::ExchangePrices::shared().set_price(fakes::ExchangePrices::kBinanceSpot, symbol, price);
  }
  std::vector<std::string> trade_reasons() {
    return file().rows("SELECT signal_id || ':' || exit_reason FROM trades ORDER BY signal_id");
  }
  // The text of the file an export command wrote; `member` names the path in an object reply.
  std::string exported(const char* command, const char* member = nullptr) {
    const auto r = call(command);
    EXPECT_TRUE(r.has_value()) << fakes::error_of(r);
    std::string text;
    if (r.has_value()) {
      EXPECT_FALSE(files::read_all((member ? r.value()[member] : r.value()).get<std::string>(), text));
    }
    return text;
  }
  RunState state_of(const std::string& id) { return manager().bot_snapshot(id)->run_state; }
  std::string stored_state(const std::string& id) {
    const auto rows = file().rows("SELECT run_state FROM strategy_bots WHERE id = '" + id + "'");
    return rows.empty() ? "<none>" : rows.front();
  }
};

TEST(SelectorKinds, OneKindOrAllFiveInKindOrder) {
  const auto kinds = [](BotSelector s) {
    const auto k = selector_kinds(s);
    return std::vector<BotKind>(k.begin(), k.end());
  };
  EXPECT_EQ(kinds(BotSelector::Futures), std::vector<BotKind>{BotKind::Futures});
  EXPECT_EQ(kinds(BotSelector::Spot), std::vector<BotKind>{BotKind::Spot});
  EXPECT_EQ(kinds(BotSelector::Pump), std::vector<BotKind>{BotKind::Pump});
  EXPECT_EQ(kinds(BotSelector::All), (std::vector<BotKind>{BotKind::Futures, BotKind::Spot, BotKind::Pump,
                                                           BotKind::TradingView, BotKind::Pine}));
}

TEST_F(RemoteWorld, StopOpeningOneKindLeavesTheOthersAndCountsEverythingOpen) {
  run(BotKind::Futures);
  run(BotKind::Spot);
  open_position("f1", BotKind::Futures);
  open_position("p1", BotKind::Pump);
  const auto armed = put("sb_a", RunState::Armed, 200.0, "BTCUSDT", bot::strategy::Side::Long,
                         bot::strategy::MarketKind::Futures, true);
  open_cycle(armed);

  const Outcome out = stop_opening_all(app(), BotSelector::Spot);
  EXPECT_EQ(out, Outcome::stopped(3));
  EXPECT_EQ(out.describe(), "not opening new positions; 3 open positions still managed");
  EXPECT_EQ(running(), std::vector<BotKind>{BotKind::Futures});
  EXPECT_EQ(meta("running_kinds"), "futures");
  EXPECT_EQ(state_of("sb_a"), RunState::Armed);
  EXPECT_EQ(bots().position_count(), 2u);
  EXPECT_TRUE(manager().has_open_cycle("sb_a"));
}

TEST_F(RemoteWorld, StopOpeningAllStopsEveryKindAndTheActiveStrategiesOnly) {
  for (BotKind k : {BotKind::Futures, BotKind::Pump, BotKind::TradingView, BotKind::Pine}) run(k);
  open_position("f1", BotKind::Futures);
  const auto put_stored = [&](const char* id, RunState s) {
    return put(id, s, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);
  };
  put_stored("sb_armed", RunState::Armed);
  open_cycle(put_stored("sb_cycle", RunState::InCycle));
  put_stored("sb_paused", RunState::Paused);
  // The idle bots' memory differs from their rows: a write of them would show.
  std::string stored_name;
  for (const auto& [id, s] : {std::pair{"sb_dead", RunState::Dead}, std::pair{"sb_stopped", RunState::Stopped}}) {
    auto b = put_stored(id, s);
    stored_name = b.config.name;
    b.config.name += " changed in memory";
    manager().upsert_bot(b);
  }

  ASSERT_EQ(running().size(), 4u);
  EXPECT_EQ(stop_opening_all(app(), BotSelector::All), Outcome::stopped(2));
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(meta("running_kinds"), "");
  for (const char* id : {"sb_armed", "sb_cycle", "sb_paused"}) {
    EXPECT_EQ(state_of(id), RunState::Stopped) << id;
    EXPECT_EQ(stored_state(id), "stopped") << id;
  }
  EXPECT_TRUE(manager().has_open_cycle("sb_cycle"));
  EXPECT_EQ(state_of("sb_dead"), RunState::Dead);
  EXPECT_EQ(stored_state("sb_dead"), "dead");
  EXPECT_EQ(stored_state("sb_stopped"), "stopped");
  EXPECT_EQ(file().rows("SELECT name FROM strategy_bots WHERE id IN ('sb_dead', 'sb_stopped') ORDER BY id"),
            (std::vector<std::string>{stored_name, stored_name}));
  // A second call finds nothing left to stop and answers the same count.
  EXPECT_EQ(stop_opening_all(app(), BotSelector::All), Outcome::stopped(2));
}

TEST_F(RemoteWorld, StopOpeningWithNothingRunningStillRewritesTheRunningKinds) {
  ASSERT_TRUE(store::meta::set(*app().state<store::StoreManager>(), "running_kinds", "stale"));
  const Outcome out = stop_opening_all(app(), BotSelector::All);
  EXPECT_EQ(out.code(), "stopped");
  EXPECT_EQ(out.counts(), (Outcome::Counts{{"open", 0}}));
  EXPECT_EQ(meta("running_kinds"), "");
}

TEST(RemoteStoreDown, StopOpeningHoldsInMemoryAndLeavesTheTraces) {
  fakes::TempDir dir;
  std::filesystem::create_directory(dir.path() / store::kDatabaseFile);  // where the database file should be
  fakes::BotWorld w{dir.path()};
  auto strategies = std::make_shared<bot::strategy::StrategyManager>();
  w.app.manage(strategies);
  bot::strategy::StrategyBot b;
  b.id = "sb_a";
  b.config = bot::strategy::commands::default_config(false, "binance", "BTCUSDT");
  b.run_state = RunState::Armed;
  strategies->upsert_bot(b);

  EXPECT_EQ(stop_opening_all(w.app, BotSelector::All), Outcome::stopped(0));
  EXPECT_EQ(strategies->bot_snapshot("sb_a")->run_state, RunState::Stopped);
  const auto ring = w.bots().recent_skips();
  ASSERT_FALSE(ring.empty());
  EXPECT_EQ(ring.back().symbol, bot::kNoSymbol);
  EXPECT_EQ(ring.back().reason, "storeWriteFailed");
  const auto notes = strategies->notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().bot_id, "sb_a");
  EXPECT_EQ(notes.front().key, "storeWriteFailed");
}

TEST_F(RemoteWorld, CloseAllOfOneKindClosesItsPositionsAsRemoteKillAndTouchesNothingElse) {
  set_price("ETHUSDT", 104);
  run(BotKind::Futures);
  run(BotKind::Spot);
  for (const char* id : {"f1", "f2", "f3"}) open_position(id, BotKind::Futures);
  open_position("s1", BotKind::Spot);
  put("sb_a", RunState::Armed, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);

  const Outcome out = close_all(app(), BotSelector::Futures);
  EXPECT_EQ(out, Outcome(Outcome::closed(3, 0)));
  EXPECT_EQ(out.counts(), (Outcome::Counts{{"closed", 3}}));
  EXPECT_EQ(out.describe(), "3 positions closed");
  EXPECT_EQ(running(), std::vector<BotKind>{BotKind::Spot});
  EXPECT_EQ(trade_reasons(), (std::vector<std::string>{"f1:remoteKill", "f2:remoteKill", "f3:remoteKill"}));
  EXPECT_EQ(bots().position_count_of(BotKind::Spot), 1u);
  EXPECT_EQ(state_of("sb_a"), RunState::Armed);

  // The reason comes back as stored from every reader of the trades.
  const auto list = call("trades_list");
  ASSERT_TRUE(list.has_value()) << fakes::error_of(list);
  ASSERT_EQ(list.value().size(), 3u);
  for (const auto& t : list.value()) EXPECT_EQ(t["exitReason"], "remoteKill");
  const auto stats = call("trades_stats", json::Value{{"live", false}});
  ASSERT_TRUE(stats.has_value()) << fakes::error_of(stats);
  EXPECT_EQ(stats.value()["totalTrades"], 3);
  EXPECT_EQ(stats.value()["wins"], 0);
  EXPECT_EQ(stats.value()["losses"], 0);
  const std::string csv = exported("trades_export_csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
  for (std::size_t at = 0, n = 0; n < 3; ++n) {
    at = csv.find(",remoteKill,", at);
    ASSERT_NE(at, std::string::npos) << csv;
    ++at;
  }
}

TEST_F(RemoteWorld, CloseAllWithNothingOpenStopsEveryKindAndEveryStrategyBot) {
  for (BotKind k : {BotKind::Futures, BotKind::Spot, BotKind::TradingView}) run(k);
  put("sb_a", RunState::Armed, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);
  put("sb_p", RunState::Paused, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);

  const Outcome out = close_all(app(), BotSelector::All);
  EXPECT_EQ(out.counts(), (Outcome::Counts{{"closed", 0}}));
  EXPECT_EQ(out.code(), "closed");
  EXPECT_EQ(out.describe(), "0 positions closed");
  EXPECT_TRUE(running().empty());
  EXPECT_EQ(meta("running_kinds"), "");
  for (const char* id : {"sb_a", "sb_p"}) {
    EXPECT_EQ(state_of(id), RunState::Stopped) << id;
    EXPECT_EQ(stored_state(id), "stopped") << id;
  }
  EXPECT_TRUE(trade_reasons().empty());
}

TEST_F(RemoteWorld, CloseAllLeavesAFailedLiveCloseOpenAsPendingAndClosesTheCycles) {
  open_cycles_by_engine({"sb_a", "sb_b"});
  set_price("BTCUSDT", 101);
  set_price("ETHUSDT", 104);
  open_position("l1", BotKind::Futures, true);  // the vault is locked: its close fails

  const Outcome out = close_all(app(), BotSelector::All);
  EXPECT_EQ(out.code(), "closed_partial");
  EXPECT_EQ(out.counts(), (Outcome::Counts{{"closed", 2}, {"pending", 1}}));
  EXPECT_EQ(out.describe(), "2 positions closed, 1 could not be priced and will close next round");
  EXPECT_EQ(bots().position_count(), 1u);
  ASSERT_FALSE(bots().recent_skips().empty());  // the failed close is noted
  EXPECT_EQ(bots().recent_skips().back().reason, "liveVaultLocked");
  EXPECT_TRUE(bots().claim_close("l1", BotKind::Futures));  // and its claim released
  EXPECT_TRUE(trade_reasons().empty());
  for (const char* id : {"sb_a", "sb_b"}) {
    EXPECT_EQ(state_of(id), RunState::Stopped) << id;
    EXPECT_FALSE(manager().has_open_cycle(id)) << id;
  }

  // The strategy history hands the reason back unchanged.
  const auto cycles = call("strategy_cycles", json::Value{{"id", "sb_a"}});
  ASSERT_TRUE(cycles.has_value()) << fakes::error_of(cycles);
  ASSERT_EQ(cycles.value().size(), 1u);
  EXPECT_EQ(cycles.value()[0]["exitReason"], "remoteKill");
  const auto pnl = call("strategy_pnl");
  ASSERT_TRUE(pnl.has_value()) << fakes::error_of(pnl);
  ASSERT_EQ(pnl.value()["recent"].size(), 2u);
  for (const auto& c : pnl.value()["recent"]) EXPECT_EQ(c["exitReason"], "remoteKill");
  EXPECT_NE(exported("strategy_export_csv", "cyclesPath").find("remoteKill"), std::string::npos);
}

TEST_F(RemoteWorld, StartAllStartsTheConfiguredSignalKindsInOrderButNeverTradingViewOrPine) {
  for (BotKind k : {BotKind::TradingView, BotKind::Pine}) {
    run(k);
    bots().mark_stopped(app(), k);
  }
  bots().put_config(fakes::paper_config(BotKind::Futures));
  bots().put_config(fakes::paper_config(BotKind::Pump));

  const Outcome out = start_bots(app(), BotSelector::All);
  EXPECT_EQ(out, Outcome::started({BotSelector::Futures, BotSelector::Pump}));
  EXPECT_EQ(out.counts(), (Outcome::Counts{{"futures", 1}, {"pump", 1}}));
  EXPECT_EQ(out.describe(), "started: futures, pump");
  EXPECT_EQ(running(), (std::vector<BotKind>{BotKind::Futures, BotKind::Pump}));
  EXPECT_EQ(meta("running_kinds"), "futures,pump");
}

TEST_F(RemoteWorld, StartRefusals) {
  // Nothing configured in the selection.
  EXPECT_EQ(start_bots(app(), BotSelector::Spot), Outcome::code("nothing_to_start"));
  EXPECT_EQ(start_bots(app(), BotSelector::All), Outcome::code("nothing_to_start"));

  // The daily loss stop tripped today refuses until the next UTC day.
  bots().put_config(fakes::paper_config(BotKind::Futures));
  bots().set_tripped_day(utc_day_start(clock.wall_ms()));
  EXPECT_EQ(start_bots(app(), BotSelector::Futures), Outcome::code("kill_switch_tripped"));
  EXPECT_TRUE(running().empty());
  clock.set_wall(utc_day_start(clock.wall_ms()) + kDay);
  EXPECT_EQ(start_bots(app(), BotSelector::Futures), Outcome::started({BotSelector::Futures}));
  bots().mark_stopped(app(), BotKind::Futures);

  // Any other refusal ends the loop: futures stays running, pump is not tried.
  auto spot = fakes::paper_config(BotKind::Spot);
  spot.capital = 1e9;
  bots().put_config(spot);
  bots().put_config(fakes::paper_config(BotKind::Pump));
  EXPECT_EQ(start_bots(app(), BotSelector::All), Outcome::code("start_failed"));
  EXPECT_EQ(running(), std::vector<BotKind>{BotKind::Futures});
}

TEST_F(RemoteWorld, DeskHostAnswersEveryCommandThroughExecute) {
  using desk_link::CommandKind;
  set_price("ETHUSDT", 104);
  bots().put_config(fakes::paper_config(BotKind::Futures));
  open_position("f1", BotKind::Futures);
  open_position("p1", BotKind::Pump);
  const auto host = make_desk_host(app());

  struct Row {
    desk_link::Command command;
    bool applied;
    Outcome reply;
  };
  const std::vector<Row> rows{
      {{CommandKind::StopOpening, BotSelector::Pump}, true, Outcome::stopped(2)},
      {{CommandKind::Start, BotSelector::Spot}, false, Outcome::code("nothing_to_start")},
      {{CommandKind::Start, BotSelector::Futures}, true, Outcome::started({BotSelector::Futures})},
      {{CommandKind::CloseAll, BotSelector::Futures}, true, Outcome::closed(1, 0)},
  };
  std::uint64_t seq = 10;
  for (const Row& r : rows) {
    ++seq;
    const auto message = desk_link::execute(*host, r.command, seq, 5000 + seq);
    ASSERT_TRUE(std::holds_alternative<desk_link::Ack>(message)) << seq;
    const auto& ack = std::get<desk_link::Ack>(message);
    EXPECT_EQ(ack.for_seq, seq);
    EXPECT_EQ(ack.at_ms, 5000 + seq);
    EXPECT_EQ(ack.applied, r.applied) << seq;
    EXPECT_EQ(ack.reply, r.reply) << seq;
    ASSERT_TRUE(ack.reply) << seq;
    EXPECT_EQ(ack.detail, ack.reply->describe()) << seq;
  }
  EXPECT_EQ(desk_link::write_message(desk_link::execute(*host, {CommandKind::Start, BotSelector::Futures}, 20, 7)),
            R"({"msg":"ack","for_seq":20,"applied":true,"at_ms":7,"detail":"started: futures",)"
            R"("reply":{"code":"started","futures":1}})");

  // The status is the portfolio snapshot: the pump position is left, futures runs again.
  const auto status = desk_link::execute(*host, {CommandKind::Status, BotSelector::All}, 21, 8);
  ASSERT_TRUE(std::holds_alternative<desk_link::DeskStatus>(status));
  const auto& desk = std::get<desk_link::DeskStatus>(status);
  EXPECT_EQ(desk, portfolio::snapshot(app()));
  EXPECT_EQ(desk.open_positions, 1u);
  EXPECT_EQ(desk.bots_running, std::vector<std::string>{"futures"});
}

TEST_F(RemoteWorld, StopOpeningWaitsForAStrategyCommandOnTheOperationLock) {
  run(BotKind::Futures);
  put("sb_a", RunState::Armed, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures, true);
  std::future<Outcome> stop;
  {
    // A strategy command in the middle of its work.
    std::unique_lock op(manager().op_lock());
    stop = std::async(std::launch::async, [&] { return stop_opening_all(app(), BotSelector::All); });
    // The signal half needs no lock of the strategies.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!running().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(running().empty());
    EXPECT_EQ(state_of("sb_a"), RunState::Armed);
    // What the command finishes is seen whole by the stop that follows it.
    auto b = put("sb_b", RunState::Armed, 200.0, "ETHUSDT", bot::strategy::Side::Long,
                 bot::strategy::MarketKind::Futures, true);
    open_cycle(b);
  }
  EXPECT_EQ(stop.get(), Outcome::stopped(1));
  for (const char* id : {"sb_a", "sb_b"}) {
    EXPECT_EQ(state_of(id), RunState::Stopped) << id;
    EXPECT_EQ(stored_state(id), "stopped") << id;
  }
}

TEST_F(RemoteWorld, StopOpeningRacingAStrategyStartLeavesEveryBotWholeInMemoryAndRow) {
  put("sb_a", RunState::Stopped, 200.0, "BTCUSDT", bot::strategy::Side::Long, bot::strategy::MarketKind::Futures,
      true);
  for (int round = 0; round < 20; ++round) {
    auto start = std::async(std::launch::async, [&] { return call("strategy_start", json::Value{{"id", "sb_a"}}); });
    const Outcome out = stop_opening_all(app(), BotSelector::All);
    const auto started = start.get();
    ASSERT_TRUE(started.has_value()) << fakes::error_of(started);
    EXPECT_EQ(out, Outcome::stopped(0));
    // Either order is fine; a bot armed in memory but stopped in its row (or the reverse) is not.
    const RunState s = state_of("sb_a");
    EXPECT_TRUE(s == RunState::Armed || s == RunState::Stopped) << round;
    EXPECT_EQ(stored_state("sb_a"), bot::strategy::run_state_name(s)) << round;
    if (s == RunState::Armed) {
      EXPECT_EQ(stop_opening_all(app(), BotSelector::All), Outcome::stopped(0));
    }
    EXPECT_EQ(state_of("sb_a"), RunState::Stopped);
  }
}

}  // namespace
}  // namespace velmora::link
