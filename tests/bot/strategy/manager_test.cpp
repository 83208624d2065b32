#include "bot/strategy/manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "json/text.hpp"

namespace velmora::bot::strategy {
namespace {

constexpr std::uint64_t kDay = 86'400'000;

StrategyBot make_bot(std::string id, RunState state = RunState::Armed, double budget = 1000.0,
                     std::int64_t created_at = 1) {
  StrategyBot b;
  b.id = std::move(id);
  b.created_at = created_at;
  b.run_state = state;
  b.config.name = "Bot";
  b.config.exchange_id = "binance";
  b.config.symbol = "BTCUSDT";
  b.config.budget = budget;
  b.config.leverage = 1;
  return b;
}

StrategyBot grid_bot(std::string id, RunState state = RunState::Armed) {
  StrategyBot b = make_bot(std::move(id), state);
  b.config.params = GridParams{};
  return b;
}

CycleState dca_cycle(const std::string& bot_id, double s, double q, double n, double cash = 0.0, bool open = true) {
  CycleState c;
  c.core.bot_id = bot_id;
  c.core.seq = 4;
  c.core.cash = cash;
  c.core.open = open;
  c.core.budget = 1000.0;
  c.core.leverage = 1.0;
  DcaState d;
  d.s = s;
  d.q = q;
  d.n = n;
  d.a = q > 0.0 ? n / q : 0.0;
  c.engine = d;
  return c;
}

CycleState grid_cycle(const std::string& bot_id, double pos, double a, double lower, double upper) {
  CycleState c;
  c.core.bot_id = bot_id;
  c.core.seq = 2;
  c.core.open = true;
  c.core.budget = 1000.0;
  c.core.leverage = 2.0;
  GridState g;
  g.pos = pos;
  g.a = a;
  g.lower = lower;
  g.upper = upper;
  c.engine = g;
  return c;
}

void mark(StrategyManager& m, double close, std::int64_t at = 60'000) {
  m.set_mark(MarketKind::Futures, "BTCUSDT", StrategyMark{at, close, 0});
}

TEST(StrategyManager, ListsByCreationTimeThenIdBytes) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_b", RunState::Armed, 1000.0, 5));
  m.upsert_bot(make_bot("sb_ab", RunState::Armed, 1000.0, 5));
  m.upsert_bot(make_bot("sb_a", RunState::Armed, 1000.0, 5));
  m.upsert_bot(make_bot("sb_z", RunState::Armed, 1000.0, 1));
  std::vector<std::string> ids;
  for (const auto& b : m.list_bots()) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sb_z", "sb_a", "sb_ab", "sb_b"}));
}

TEST(StrategyManager, TakeAndPutCycle) {
  StrategyManager m;
  EXPECT_FALSE(m.take_cycle("sb_none"));
  m.upsert_bot(make_bot("sb_a", RunState::InCycle));
  OpenOrders orders{{"b", PlannedOrder{.client_id = "b"}}, {"a", PlannedOrder{.client_id = "a"}}};
  m.put_cycle(make_bot("sb_a", RunState::InCycle), dca_cycle("sb_a", 1, 1, 100), orders);
  ASSERT_TRUE(m.has_open_cycle("sb_a"));
  ASSERT_EQ(m.open_orders("sb_a").size(), 2u);
  EXPECT_EQ(m.open_orders("sb_a")[0].client_id, "a");

  auto taken = m.take_cycle("sb_a");
  ASSERT_TRUE(taken && taken->cycle && taken->orders);
  EXPECT_FALSE(m.has_open_cycle("sb_a"));
  EXPECT_TRUE(m.open_orders("sb_a").empty());
  EXPECT_TRUE(m.bot_snapshot("sb_a"));

  m.put_cycle(taken->bot, taken->cycle, *taken->orders);
  EXPECT_EQ(m.open_cycle_count(), 1u);
  EXPECT_EQ(m.last_bar_close("sb_a"), 0u);

  // A check-in carrying an archive time removes the bot.
  StrategyBot archived = taken->bot;
  archived.archived_at = 9;
  m.put_cycle(archived, std::nullopt, {});
  EXPECT_FALSE(m.bot_snapshot("sb_a"));
  EXPECT_FALSE(m.has_open_cycle("sb_a"));
}

TEST(StrategyManager, RemoveBotKeepsCycleNoteKeyAndMarks) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  m.put_cycle(make_bot("sb_a"), dca_cycle("sb_a", 1, 1, 100), {{"x", PlannedOrder{}}});
  m.set_stall_reason("sb_a", "priceStale");
  m.queue_pending_close("sb_a", ExitReason::Manual);
  m.push_note("sb_a", "BTCUSDT", "k", std::nullopt, 1);
  mark(m, 100.0);
  m.remove_bot("sb_a");
  EXPECT_FALSE(m.bot_snapshot("sb_a"));
  EXPECT_TRUE(m.has_open_cycle("sb_a"));
  EXPECT_TRUE(m.open_orders("sb_a").empty());
  EXPECT_TRUE(m.pending_closes().empty());
  EXPECT_TRUE(m.mark(MarketKind::Futures, "BTCUSDT"));
  m.push_note("sb_a", "BTCUSDT", "k", std::nullopt, 2);  // the last key survives
  EXPECT_EQ(m.notes().size(), 1u);
}

TEST(StrategyManager, StopAllAndActiveKinds) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a", RunState::Armed));
  StrategyBot free = make_bot("sb_b", RunState::InCycle);
  free.config.portfolio_breaker = false;
  m.upsert_bot(free);
  m.upsert_bot(make_bot("sb_c", RunState::Paused));
  m.upsert_bot(make_bot("sb_d", RunState::Dead));
  m.upsert_bot(grid_bot("sb_g", RunState::Stopped));
  EXPECT_EQ(m.active_kinds(), std::vector<StrategyKind>{StrategyKind::Dca});
  EXPECT_TRUE(m.has_active_work());

  auto stopped = m.stop_all(true);
  EXPECT_EQ(stopped.size(), 2u);
  EXPECT_EQ(m.bot_snapshot("sb_b")->run_state, RunState::InCycle);
  stopped = m.stop_all(false);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].id, "sb_b");
  EXPECT_EQ(stopped[0].run_state, RunState::Stopped);
  EXPECT_EQ(m.bot_snapshot("sb_d")->run_state, RunState::Dead);
  EXPECT_TRUE(m.active_kinds().empty());
  EXPECT_FALSE(m.has_active_work());
}

TEST(StrategyManager, CyclePositionTakesTheTighterStop) {
  StrategyManager m;
  for (const char* id : {"sb_long", "sb_short", "sb_closed"}) m.upsert_bot(make_bot(id));
  // Long: stop-loss 95, and the drawdown floor -3 is reached at (1 * (-3 - 0) + 100) / 1 = 97.
  CycleState lng = dca_cycle("sb_long", 1, 1, 100);
  std::get<DcaState>(lng.engine).sl = 95.0;
  lng.core.drawdown_floor = -3.0;
  CycleState sht = dca_cycle("sb_short", -1, 1, 100);
  std::get<DcaState>(sht.engine).sl = 105.0;
  sht.core.drawdown_floor = -3.0;  // (-1 * (-3) + 100) / 1 = 103
  m.put_cycle(make_bot("sb_long"), lng, {});
  m.put_cycle(make_bot("sb_short"), sht, {});
  m.put_cycle(make_bot("sb_closed"), dca_cycle("sb_closed", 1, 1, 100, 0.0, false), {});

  auto p = m.cycle_position("sb_long");
  ASSERT_TRUE(p && p->stop);
  EXPECT_DOUBLE_EQ(*p->stop, 97.0);
  EXPECT_DOUBLE_EQ(p->signed_qty, 1.0);
  EXPECT_EQ(p->seq, 4u);
  p = m.cycle_position("sb_short");
  ASSERT_TRUE(p && p->stop);
  EXPECT_DOUBLE_EQ(*p->stop, 103.0);
  EXPECT_FALSE(m.cycle_position("sb_closed"));
  EXPECT_FALSE(m.cycle_position("sb_none"));

  // A grid short: hiStop, and a floor price that is not a price is ignored.
  m.upsert_bot(make_bot("sb_grid"));
  CycleState g = grid_cycle("sb_grid", -2.0, 100.0, 90.0, 110.0);
  std::get<GridState>(g.engine).hi_stop = 112.0;
  std::get<GridState>(g.engine).lo_stop = 80.0;
  g.core.drawdown_floor = 500.0;  // (500 - 0) / -2 + 100 = -150
  m.put_cycle(make_bot("sb_grid"), g, {});
  p = m.cycle_position("sb_grid");
  ASSERT_TRUE(p && p->stop);
  EXPECT_DOUBLE_EQ(*p->stop, 112.0);
}

TEST(StrategyManager, MarkOfZeroIsNoPrice) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  m.put_cycle(make_bot("sb_a"), dca_cycle("sb_a", 1, 2, 200, -1.5), {});
  mark(m, 0.0);
  ASSERT_TRUE(m.mark(MarketKind::Futures, "BTCUSDT"));
  EXPECT_DOUBLE_EQ(m.bot_pnl("sb_a"), -1.5);
  mark(m, 110.0);
  EXPECT_DOUBLE_EQ(m.bot_pnl("sb_a"), -1.5 + 20.0);
  auto snaps = m.open_cycle_snapshots();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].mark, 110.0);
  EXPECT_EQ(m.open_notionals(), std::vector<double>{200.0});
}

TEST(StrategyBreaker, TripsAtTheThresholdOfTheBreakerBudget) {
  StrategyManager m;
  EXPECT_FALSE(m.check_portfolio_drawdown(100.0, 1000.0));
  EXPECT_DOUBLE_EQ(m.portfolio_peak(), 100.0);
  EXPECT_TRUE(m.check_portfolio_drawdown(-50.0, 1000.0));
  EXPECT_FALSE(m.check_portfolio_drawdown(-49.99, 1000.0));
  EXPECT_FALSE(m.check_portfolio_drawdown(-5000.0, 0.0));
  EXPECT_FALSE(m.check_portfolio_drawdown(100.0, 1000.0));
  EXPECT_DOUBLE_EQ(m.portfolio_peak(), 100.0);
}

TEST(StrategyBreaker, RearmOnTheTripDayRefusedNextDaySetsPeak) {
  StrategyManager m;
  StrategyBot b = make_bot("sb_a");
  b.realized_quote = -40.0;
  m.upsert_bot(b);
  StrategyBot other = make_bot("sb_b");
  other.config.portfolio_breaker = false;
  other.realized_quote = 500.0;
  m.upsert_bot(other);
  m.restore_risk(StrategyRisk{}, 3 * kDay, 100.0);
  EXPECT_EQ(m.rearm_breaker(3 * kDay).error(), "portfolioDdTripped");
  EXPECT_EQ(m.tripped_day(), 3 * kDay);
  EXPECT_DOUBLE_EQ(m.portfolio_peak(), 100.0);
  EXPECT_TRUE(m.rearm_breaker(4 * kDay));
  EXPECT_FALSE(m.is_portfolio_tripped());
  EXPECT_DOUBLE_EQ(m.portfolio_peak(), -40.0);
  EXPECT_EQ(m.breaker_counts(), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
  EXPECT_DOUBLE_EQ(m.breaker_budget(), 1000.0);
}

TEST(StrategyBreaker, ReservedBudgetCountsActiveOrHoldingBots) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a", RunState::Armed, 100.0));
  m.upsert_bot(make_bot("sb_b", RunState::Stopped, 200.0));
  m.upsert_bot(make_bot("sb_c", RunState::Stopped, 400.0));
  m.put_cycle(make_bot("sb_c", RunState::Stopped, 400.0), dca_cycle("sb_c", 1, 1, 100), {});
  EXPECT_DOUBLE_EQ(m.reserved_budget(), 500.0);
  EXPECT_DOUBLE_EQ(m.reserved_budget("sb_a"), 400.0);
}

TEST(StrategyDay, RollsOnceAndSumsAgainstDayStart) {
  StrategyManager m;
  StrategyBot a = make_bot("sb_a");
  a.realized_quote = 10.0;
  m.upsert_bot(a);
  auto first = m.roll_day(kDay);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->at("sb_a"), 1010.0);
  EXPECT_FALSE(m.roll_day(kDay));
  a.realized_quote = 25.0;
  m.upsert_bot(a);
  StrategyBot late = make_bot("sb_late");
  late.realized_quote = -5.0;
  m.upsert_bot(late);
  EXPECT_DOUBLE_EQ(m.day_pnl(kDay), 15.0 - 5.0);
  EXPECT_DOUBLE_EQ(m.day_pnl(0), 0.0);
  // A stored map for a new day replaces the figures and is not handed back.
  EXPECT_FALSE(m.roll_day(2 * kDay, DayEquity{{"sb_a", 1000.0}}));
  EXPECT_EQ(m.pnl_day(), 2 * kDay);
  EXPECT_DOUBLE_EQ(m.day_pnl(2 * kDay), 25.0 - 5.0);
}

TEST(StrategyDay, HourlyTimer) {
  StrategyManager m;
  EXPECT_TRUE(m.hourly_due(3'600'000));
  EXPECT_FALSE(m.hourly_due(7'199'999));
  EXPECT_TRUE(m.hourly_due(7'200'000));
  EXPECT_FALSE(m.hourly_due(5));  // a clock that went back
}

TEST(StrategyNotes, RingDropsRepeatsOfTheLastKey) {
  StrategyManager m;
  m.push_note("sb_a", "BTCUSDT", "A", std::nullopt, 1);
  m.push_note("sb_a", "BTCUSDT", "B", std::nullopt, 2);
  m.push_note("sb_a", "BTCUSDT", "A", std::nullopt, 3);
  m.push_note("sb_a", "BTCUSDT", "A", "other detail", 4);
  m.push_note("", "\xE2\x80\x94", "portfolioDdTripped", std::nullopt, 5);
  m.push_note("", "\xE2\x80\x94", "portfolioDdTripped", std::nullopt, 6);
  auto notes = m.notes();
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0].at_ms, 6u);
  EXPECT_EQ(notes[2].at_ms, 3u);
  EXPECT_FALSE(notes[2].detail);
  m.clear_last_note("sb_a");
  m.push_note("sb_a", "BTCUSDT", "A", std::nullopt, 7);
  EXPECT_EQ(m.notes()[0].at_ms, 7u);

  StrategyManager ring;
  for (std::uint64_t i = 1; i <= 51; ++i) ring.push_note("sb_" + std::to_string(i), "S", "k", std::nullopt, i);
  notes = ring.notes();
  ASSERT_EQ(notes.size(), 50u);
  EXPECT_EQ(notes.front().at_ms, 51u);
  EXPECT_EQ(notes.back().at_ms, 2u);
}

TEST(StrategyNotes, SinkBindsBotSymbolAndTime) {
  StrategyManager m;
  auto sink = make_note_sink(m, "sb_a", "ETHUSDT", 42);
  sink("liveStopFilled", "at 10");
  sink("liveStopFilled", "again");
  auto notes = m.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (StrategyNote{42, "sb_a", "ETHUSDT", "liveStopFilled", "at 10"}));
}

TEST(StrategyNotes, PendingClosesSortedAndTakenOnce) {
  StrategyManager m;
  m.queue_pending_close("sb_b", ExitReason::DailyStop);
  m.queue_pending_close("sb_ab", ExitReason::Manual);
  m.queue_pending_close("sb_a", ExitReason::Manual);
  m.queue_pending_close("sb_a", ExitReason::PortfolioDd);
  auto list = m.pending_closes();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (std::pair<std::string, ExitReason>{"sb_a", ExitReason::PortfolioDd}));
  EXPECT_EQ(list[1].first, "sb_ab");
  EXPECT_TRUE(m.take_pending_close("sb_a"));
  EXPECT_FALSE(m.take_pending_close("sb_a"));
}

TEST(StrategyRestore, StopsBotsDropsClosedCyclesAndResumes) {
  StrategyManager m;
  m.restore({make_bot("sb_a", RunState::InCycle), make_bot("sb_b", RunState::Dead), make_bot("sb_c", RunState::Armed),
             make_bot("sb_p", RunState::Paused)},
            {dca_cycle("sb_a", 1, 1, 100, 0.0, false), dca_cycle("sb_c", 1, 1, 100), dca_cycle("sb_gone", 1, 1, 100)},
            {{"sb_c", OpenOrders{{"o", PlannedOrder{}}}}},
            {{MarkKey{MarketKind::Spot, "ETHUSDT"}, StrategyMark{1, 2.0, 3}}});
  EXPECT_EQ(m.bot_snapshot("sb_a")->run_state, RunState::Stopped);
  EXPECT_FALSE(m.has_open_cycle("sb_a"));
  EXPECT_FALSE(m.has_open_cycle("sb_gone"));
  EXPECT_EQ(m.open_orders("sb_c").size(), 1u);
  EXPECT_TRUE(m.mark(MarketKind::Spot, "ETHUSDT"));

  m.resume_run_state("sb_a", RunState::InCycle);
  EXPECT_EQ(m.bot_snapshot("sb_a")->run_state, RunState::Armed);
  m.resume_run_state("sb_c", RunState::Armed);
  EXPECT_EQ(m.bot_snapshot("sb_c")->run_state, RunState::InCycle);
  m.resume_run_state("sb_p", RunState::Paused);
  EXPECT_EQ(m.bot_snapshot("sb_p")->run_state, RunState::Paused);
  m.resume_run_state("sb_b", RunState::Armed);
  EXPECT_EQ(m.bot_snapshot("sb_b")->run_state, RunState::Dead);
  m.resume_run_state("sb_c", RunState::Paused);  // already resumed: unchanged
  EXPECT_EQ(m.bot_snapshot("sb_c")->run_state, RunState::InCycle);
}

TEST(StrategyView, DrawdownAgainstPeakEquity) {
  StrategyManager m;
  StrategyBot b = make_bot("sb_a");
  b.realized_quote = 50.0;
  b.peak_equity = 1100.0;
  m.upsert_bot(b);
  auto v = m.bot_view("sb_a");
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->equity, 1050.0);
  EXPECT_DOUBLE_EQ(v->drawdown_pct, -5.0);
  EXPECT_DOUBLE_EQ(v->realized_pct, 5.0);
  EXPECT_DOUBLE_EQ(v->utilisation_in_position, 0.0);
  b.realized_quote = 150.0;
  m.upsert_bot(b);
  EXPECT_DOUBLE_EQ(m.bot_view("sb_a")->drawdown_pct, 0.0);
}

TEST(StrategyView, ShownRunStateFromReasonsAndCycle) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_armed", RunState::Armed));
  m.upsert_bot(make_bot("sb_stopped", RunState::Stopped));
  m.upsert_bot(make_bot("sb_paused", RunState::Paused));
  for (const char* id : {"sb_armed", "sb_stopped"}) m.set_stall_reason(id, "priceStale");
  m.set_hold_reason("sb_armed", "btcBreak");
  auto armed = m.bot_view("sb_armed");
  EXPECT_EQ(armed->run_state, "paused");
  EXPECT_EQ(armed->pause_reason, "priceStale");
  EXPECT_EQ(armed->held_by, "btcBreak");
  EXPECT_TRUE(armed->accepting_new_cycles);
  EXPECT_EQ(m.bot_view("sb_stopped")->run_state, "stopped");
  EXPECT_FALSE(m.bot_view("sb_stopped")->accepting_new_cycles);
  EXPECT_EQ(m.bot_view("sb_paused")->run_state, "armed");
  EXPECT_EQ(run_state_name(RunState::InCycle), "inCycle");
  EXPECT_EQ(json::read_text<RunState>(R"("dead")"), RunState::Dead);
  EXPECT_FALSE(m.bot_view("sb_none"));
}

TEST(StrategyView, GridOutsideItsBandShowsPaused) {
  StrategyManager m;
  StrategyBot b = grid_bot("sb_g");
  m.upsert_bot(b);
  m.put_cycle(b, grid_cycle("sb_g", 2.0, 100.0, 90.0, 110.0), {});
  auto v = m.bot_view("sb_g");
  EXPECT_EQ(v->run_state, "inCycle");
  EXPECT_FALSE(v->pause_reason);
  mark(m, 111.0, 777);
  v = m.bot_view("sb_g");
  EXPECT_EQ(v->run_state, "paused");
  EXPECT_EQ(v->pause_reason, "outOfRange");
  ASSERT_TRUE(v->open_cycle);
  EXPECT_TRUE(v->open_cycle->out_of_range);
  EXPECT_DOUBLE_EQ(v->open_cycle->unrealized_quote, 22.0);
  EXPECT_DOUBLE_EQ(v->open_cycle->margin, 100.0);
  EXPECT_EQ(v->mark_ts, 777);
  EXPECT_EQ(v->kind, StrategyKind::Grid);
}

TEST(StrategyView, UnrealizedShownEvenWhenTheCycleIsNotOpen) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  m.put_cycle(make_bot("sb_a"), dca_cycle("sb_a", 1, 0, 0, 3.0, false), {});
  mark(m, 100.0);
  auto v = m.bot_view("sb_a");
  ASSERT_TRUE(v->open_cycle);
  EXPECT_FALSE(v->open_cycle->avg_entry);
  EXPECT_DOUBLE_EQ(v->open_cycle->signed_qty, 0.0);
  EXPECT_DOUBLE_EQ(v->equity, 1003.0);

  CycleState closed = dca_cycle("sb_a", 1, 1, 90, 0.0, false);
  m.put_cycle(make_bot("sb_a"), closed, {});
  v = m.bot_view("sb_a");
  EXPECT_DOUBLE_EQ(v->open_cycle->unrealized_quote, 10.0);
  EXPECT_DOUBLE_EQ(v->equity, 1000.0);  // the equity ignores a cycle that is no longer open
}

TEST(StrategyView, LastNoteOfThisBotAndJsonForm) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  m.push_note("sb_a", "BTCUSDT", "first", std::nullopt, 1);
  m.push_note("sb_a", "BTCUSDT", "second", "d", 2);
  m.push_note("sb_b", "BTCUSDT", "other", std::nullopt, 3);
  auto v = m.bot_view("sb_a");
  ASSERT_TRUE(v->last_note);
  EXPECT_EQ(v->last_note->key, "second");

  StrategyBot zero = make_bot("sb_zero", RunState::Armed, 0.0);
  m.upsert_bot(zero);
  const json::Value j = json::Codec<StrategyBotView>::write(*m.bot_view("sb_zero"));
  ASSERT_EQ(j.size(), 30u);
  EXPECT_TRUE(j["realizedPct"].is_null());  // 0 / 0 is written as null
  EXPECT_EQ(j["paper"], true);
  EXPECT_EQ(j["kind"], "dca");
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(std::prev(j.end()).key(), "utilisationCommitted");
}

TEST(StrategyView, DetailInThreeSectionsOrBotUnknown) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  m.put_cycle(make_bot("sb_a"), dca_cycle("sb_a", 1, 1, 100), {{"c1", PlannedOrder{.client_id = "c1"}}});
  auto detail = commands::detail(m, "sb_a");
  ASSERT_TRUE(detail);
  const json::Value d = json::Codec<commands::StrategyDetail>::write(*detail);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"view", "config", "openOrders"}));
  EXPECT_EQ(d["openOrders"][0]["clientId"], "c1");
  EXPECT_EQ(d["view"]["openCycle"].size(), 18u);
  EXPECT_EQ(commands::detail(m, "sb_x").error(), "botUnknown");
  EXPECT_EQ(commands::view_or_unknown(m, "sb_x").error(), "botUnknown");
}

TEST(StrategyManager, OpLockSerialisesCallersWithoutTheStateLock) {
  StrategyManager m;
  m.upsert_bot(make_bot("sb_a"));
  std::unique_lock op(m.op_lock());
  std::thread other([&] {
    EXPECT_TRUE(m.bot_view("sb_a"));  // views never wait for op_lock
    EXPECT_FALSE(m.op_lock().try_lock());
  });
  other.join();
}

}  // namespace
}  // namespace velmora::bot::strategy
