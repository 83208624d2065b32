#include "store/trades.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "store/positions.hpp"
#include "store/recalc.hpp"
#include "util/clock.hpp"

namespace velmora::store {
namespace {
using fakes::error_of;
using fakes::SqliteFile;

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kToday = 19'800 * kDay;  // a UTC midnight

TradeRecord paper(std::string signal, std::string kind, double pnl, std::uint64_t closed_at,
                  std::string reason = "tp") {
  TradeRecord t;
  t.signal_id = std::move(signal);
  t.bot_kind = std::move(kind);
  t.symbol = "BTCUSDT";
  t.entry = 100;
  t.exit = 101;
  t.leverage = 5;
  t.capital = 50;
  t.pnl_pct = pnl / 2;
  t.pnl_quote = pnl;
  t.exit_reason = std::move(reason);
  t.opened_at = closed_at - 1000;
  t.closed_at = closed_at;
  return t;
}

TradeRecord as_read(TradeRecord t, std::int64_t id) {
  t.id = id;
  t.pnl_usdt = t.pnl_quote;
  t.pnl_pct_of_capital = t.pnl_pct;
  return t;
}

class TradesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_open(store)); }

  void record(const TradeRecord& t) { ASSERT_TRUE(trades::record_close(store, t, t.signal_id, t.bot_kind)); }
  // Ids 1 and 2: paper futures, a loss yesterday and a win today; id 3: a live spot loss today.
  void record_two_paper_one_live() {
    record(paper("p1", "futures", -10, kToday - kDay, "sl"));
    record(paper("p2", "futures", 5, kToday + 10));
    TradeRecord live = paper("l1", "spot", -20, kToday + 20, "sl");
    live.live = true;
    record(live);
  }
  SqliteFile db() { return SqliteFile(dir.path() / "velm.db"); }

  fakes::TempDir dir;
  StoreManager store{dir.path()};
  platform::ManualClock clock{kToday + 5 * 3'600'000};
};

// ---- recording ----

TEST_F(TradesTest, RecordCloseInsertsTheTradeAndDeletesThePositionNamedByItsOwnKey) {
  ASSERT_TRUE(positions::upsert(store, "pos-1", "futures", "{}", 1));
  ASSERT_TRUE(positions::upsert(store, "sig-1", "futures", "{}", 1));
  const auto t = paper("sig-1", "futures", 4, kToday);
  ASSERT_TRUE(trades::record_close(store, t, "pos-1", "futures"));
  EXPECT_EQ(positions::load_all(store).value(), (std::vector<positions::Row>{{"sig-1", "futures", "{}"}}));
  EXPECT_EQ(trades::list(store, 10).value(), std::vector<TradeRecord>{as_read(t, 1)});
  // A position that is already gone is no failure.
  ASSERT_TRUE(trades::record_close(store, t, "pos-1", "futures"));
  EXPECT_EQ(db().integer("SELECT COUNT(*) FROM trades"), 2);
}

// Every optional member present, with values the CSV text must carry exactly.
TradeRecord every_field() {
  TradeRecord t = paper("+sig", "pump", -1.25, 1'700'000'000'500, "max_loss");
  t.exchange_id = "bybit";
  t.symbol = "=HYPER";
  t.direction = bot::Direction::Short;
  t.leverage = 255;
  t.capital = 1e-7;
  t.fr_at_open = -0.0001;
  t.ld_at_open = std::numeric_limits<double>::infinity();
  t.unlevered_net_pct = 3;
  t.live = true;
  t.fill_entry = 123.456;
  t.fill_exit = 5e-324;
  t.commission_usdt = 0;
  t.sizing_mode = "risk";
  t.risk_pct = 1;
  t.notional_usdt = 2;
  t.effective_leverage = 4.75;
  t.risk_capped = true;
  t.veto_reason_code = "-1";
  t.veto_reason_text = "funding, \"high\"";
  t.tp_target = "";
  t.tp_fallback_from = "@tp3,x";
  return t;
}

TEST_F(TradesTest, EveryColumnRoundTrips) {
  record(every_field());
  EXPECT_EQ(trades::list(store, 1).value(), std::vector<TradeRecord>{as_read(every_field(), 1)});
}

// A failure at any step leaves neither the trade nor its manual mark, and the position row stays.
TEST_F(TradesTest, RecordCloseIsAtomic) {
  struct Case {
    const char* name;
    const char* trigger;  // SQL run before the call, nullptr for none
    std::uint64_t opened_at;
  };
  const Case cases[] = {
      {"open time beyond the signed range", nullptr, std::numeric_limits<std::uint64_t>::max()},
      {"trade insert refused",
       "CREATE TRIGGER t BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'no'); END", kToday},
      {"manual mark refused",
       "CREATE TRIGGER t BEFORE INSERT ON manual_trades BEGIN SELECT RAISE(ABORT, 'no'); END", kToday},
      {"position delete refused",
       "CREATE TRIGGER t BEFORE DELETE ON open_positions BEGIN SELECT RAISE(ABORT, 'no'); END", kToday},
  };
  ASSERT_TRUE(positions::upsert(store, "sig", "pump", "{\"open\":true}", 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.trigger) db().exec(c.trigger);
    TradeRecord t = paper("sig", "pump", 1, kToday + 5000);
    t.opened_at = c.opened_at;
    t.manual = true;
    EXPECT_EQ(error_of(trades::record_close(store, t, "sig", "pump")), "storeWriteFailed");
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM trades"), 0);
    EXPECT_EQ(db().integer("SELECT COUNT(*) FROM manual_trades"), 0);
    EXPECT_EQ(positions::load_all(store).value(), (std::vector<positions::Row>{{"sig", "pump", "{\"open\":true}"}}));
    if (c.trigger) db().exec("DROP TRIGGER t");
  }
  // The connection is usable afterwards.
  record(paper("sig", "pump", 1, kToday));
  EXPECT_TRUE(positions::load_all(store)->empty());
}

TEST_F(TradesTest, ManualTradesAreMarkedOnceAndFlaggedByTheirExactOpenTime) {
  TradeRecord t = paper("m", "spot", 2, kToday);
  t.manual = true;
  record(t);
  record(t);  // the same key again: a second trade, no second mark
  record(paper("m", "spot", 2, kToday + 10));  // same signal and kind, another open time: not manual
  EXPECT_EQ(db().integer("SELECT COUNT(*) FROM trades"), 3);
  EXPECT_EQ(db().integer("SELECT COUNT(*) FROM manual_trades"), 1);
  const auto rows = trades::list(store, 50).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].manual);
  EXPECT_TRUE(rows[1].manual);
  EXPECT_TRUE(rows[2].manual);
}

TEST_F(TradesTest, ExistsAndRecentKeys) {
  record(paper("a", "futures", 1, 5000));  // opened at 4000
  record(paper("a", "futures", 1, 6000));  // opened at 5000
  record(paper("a", "pump", 1, 9000));
  record(paper("old", "futures", 1, 2000));
  EXPECT_TRUE(trades::exists(store, "a", "futures", 4000).value());
  EXPECT_FALSE(trades::exists(store, "a", "futures", 4001).value());
  EXPECT_FALSE(trades::exists(store, "a", "spot", 4000).value());
  auto keys = trades::recent_keys(store, 4000).value();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{{"a", "futures"}, {"a", "pump"}}));
}

// ---- reading ----

TEST_F(TradesTest, ListHonoursTheLimitNewestFirst) {
  for (std::uint64_t i = 1; i <= 4; ++i) record(paper("s" + std::to_string(i), "spot", 1, i * 1000));
  EXPECT_TRUE(trades::list(store, 0)->empty());
  const auto two = trades::list(store, 2).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].signal_id, "s4");
  EXPECT_EQ(two[1].signal_id, "s3");
}

TEST_F(TradesTest, DamagedRowsFailTheWholeRead) {
  record(paper("good", "spot", 1, 1000));
  const char* damage[] = {
      "UPDATE trades SET leverage = 300",
      "UPDATE trades SET direction = 'up'",
      "UPDATE trades SET closed_at = -1",
      "UPDATE trades SET fr_at_open = 'x'",
      "UPDATE trades SET symbol = x'07'",
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    auto file = db();
    file.exec(sql);
    EXPECT_EQ(error_of(trades::list(store, 50)), "storeRowMalformed");
    EXPECT_EQ(error_of(trades::stats(store, clock, std::nullopt)), "storeRowMalformed");
    EXPECT_EQ(error_of(trades::export_csv(store)), "storeRowMalformed");
    file.exec("DELETE FROM trades");
    record(paper("good", "spot", 1, 1000));
  }
}

TEST_F(TradesTest, ListAttachesRecalculatedOutcomesOnly) {
  record(paper("a", "futures", 5, kToday + 1));
  record(paper("b", "futures", 6, kToday + 2));
  const TradeRecalc r{98.5, "sl", kToday - 10, -1.5, -3, std::nullopt};
  ASSERT_TRUE(recalc::save_result(store, 1, r, 77));
  ASSERT_TRUE(recalc::mark(store, 2, "notOstrel", 77));
  const auto rows = trades::list(store, 50).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].recalc, std::nullopt);
  EXPECT_EQ(rows[1].recalc, r);
  EXPECT_EQ(rows[1].exit_reason, "tp");  // the recorded members stay
  EXPECT_EQ(rows[1].pnl_quote, 5);

  ASSERT_TRUE(recalc::mark(store, 1, "noCandles", 78));  // replaces the outcome
  EXPECT_EQ(trades::list(store, 50).value()[1].recalc, std::nullopt);
}

TEST_F(TradesTest, RecalculatedRowWithoutOutcomeIsMalformed) {
  record(paper("a", "futures", 5, 1000));
  db().exec("INSERT INTO trade_recalcs (trade_id, status, checked_at) VALUES (1, 'recalculated', 1)");
  EXPECT_EQ(error_of(trades::list(store, 50)), "storeRowMalformed");
  EXPECT_EQ(error_of(trades::stats_by_bot(store, clock, std::nullopt)), "storeRowMalformed");
}

TEST_F(TradesTest, JsonMembersInOrderWithManualAndRecalcOnlyWhenSet) {
  TradeRecord t = as_read(paper("a", "pine", 1.5, 2000), 9);
  EXPECT_EQ(json::write_text(t),
            R"({"id":9,"signalId":"a","botKind":"pine","exchangeId":"binance","symbol":"BTCUSDT",)"
            R"("direction":"long","entry":100.0,"exit":101.0,"leverage":5,"capital":50.0,"pnlPct":0.75,)"
            R"("pnlQuote":1.5,"exitReason":"tp","frAtOpen":null,"ldAtOpen":null,"openedAt":1000,"closedAt":2000,)"
            R"("unleveredNetPct":null,"live":false,"fillEntry":null,"fillExit":null,"commissionUsdt":null,)"
            R"("sizingMode":"fixed","riskPct":null,"notionalUsdt":null,"effectiveLeverage":null,)"
            R"("riskCapped":false,"pnlUsdt":1.5,"pnlPctOfCapital":0.75,"vetoReasonCode":null,)"
            R"("vetoReasonText":null,"tpTarget":null,"tpFallbackFrom":null})");
  t.manual = true;
  t.recalc = TradeRecalc{1, "sl", 3, -1, -2, std::nullopt};
  const std::string text = json::write_text(t);
  EXPECT_TRUE(text.ends_with(
      R"("tpFallbackFrom":null,"manual":true,"recalc":{"exit":1.0,"exitReason":"sl","closedAt":3,"pnlPct":-1.0,)"
      R"("pnlQuote":-2.0,"unleveredNetPct":null}})"))
      << text;
}

// ---- statistics ----

TradeOutcome out(double quote, std::string reason = "tp", std::uint64_t closed_at = 0, double pct = 0) {
  return TradeOutcome{std::move(reason), quote, pct, closed_at};
}

TEST(ComputeStats, Cases) {
  struct Case {
    const char* name;
    std::vector<TradeOutcome> rows;
    PnlStats want;
  };
  const Case cases[] = {
      {"no trades", {}, PnlStats{}},
      {"drawdown counts from 0",
       {out(-10, "sl"), out(5, "tp"), out(-20, "sl")},
       {3, 1, 2, 1.0 / 3, -25, 0, 5.0 / 30, 25, -25}},
      {"only winners", {out(3, "tp"), out(4, "tp")}, {2, 2, 0, 1.0, 7, 0, std::nullopt, 0, 7}},
      {"breakeven only: no win rate, sums still count",
       {out(-1, "breakeven", 0, -2), out(2, "breakeven", 0, 4)},
       {2, 0, 0, std::nullopt, 1, 1, 2.0, 1, 1}},
      {"a zero result is no loss", {out(0, "horizon")}, {1, 0, 0, std::nullopt, 0, 0, std::nullopt, 0, 0}},
      {"exit reasons match exactly", {out(1, "TP"), out(-1, "sl ")}, {2, 0, 0, std::nullopt, 0, 0, 1.0, 1, 0}},
      {"recovery then a deeper fall",
       {out(10), out(-4, "sl"), out(6), out(-15, "sl")},
       {4, 2, 2, 0.5, -3, 0, 16.0 / 19, 15, -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trades::compute_stats(c.rows, 0), c.want) << json::write_text(trades::compute_stats(c.rows, 0));
  }
}

TEST(ComputeStats, TodayStartsAtTheUtcDayBoundaryAndAveragesPercent) {
  const std::vector<TradeOutcome> rows{out(1, "tp", kToday - 1, 2), out(2, "tp", kToday, 4), out(4, "tp", kToday + 1, 9)};
  const auto s = trades::compute_stats(rows, kToday);
  EXPECT_EQ(s.today_pnl_quote, 6);
  EXPECT_EQ(s.avg_pnl_pct, 5);
  EXPECT_EQ(json::write_text(trades::compute_stats({}, kToday)),
            R"({"totalTrades":0,"wins":0,"losses":0,"winRate":null,"netPnlQuote":0.0,"avgPnlPct":0.0,)"
            R"("profitFactor":null,"maxDrawdownQuote":0.0,"todayPnlQuote":0.0})");
}

TEST_F(TradesTest, StatsLayRecalculationsOverTheRecordAndFilterByLive) {
  record_two_paper_one_live();

  auto all = trades::stats(store, clock, std::nullopt).value();
  EXPECT_EQ(all.total_trades, 3u);
  EXPECT_EQ(all.max_drawdown_quote, 25);
  EXPECT_EQ(all.today_pnl_quote, -15);
  EXPECT_EQ(trades::stats(store, clock, true)->net_pnl_quote, -20);
  EXPECT_EQ(trades::stats(store, clock, false)->net_pnl_quote, -5);

  // The paper winner now closes yesterday as a loss: out of today in the statistics, not in the quick ones.
  ASSERT_TRUE(recalc::save_result(store, 2, TradeRecalc{99, "sl", kToday - 1, -1, -2, 0.5}, 1));
  const auto paper_stats = trades::stats(store, clock, false).value();
  EXPECT_EQ(paper_stats.wins, 0u);
  EXPECT_EQ(paper_stats.losses, 2u);
  EXPECT_EQ(paper_stats.net_pnl_quote, -12);
  EXPECT_EQ(paper_stats.today_pnl_quote, 0);
  EXPECT_EQ(trades::quick_stats(store, clock, false)->today_pnl_quote, 5);
  EXPECT_EQ(trades::quick_stats(store, clock, true)->today_pnl_quote, -20);
}

TEST_F(TradesTest, StatsByBotInByteOrderOfTheKind) {
  EXPECT_TRUE(trades::stats_by_bot(store, clock, std::nullopt)->empty());
  for (const char* kind : {"tradingview", "spot", "pump", "pine", "futures"}) record(paper(kind, kind, 1, kToday));
  record(paper("x", "futures", -3, kToday + 1, "sl"));
  const auto groups = trades::stats_by_bot(store, clock, std::nullopt).value();
  std::vector<std::string> kinds;
  for (const auto& g : groups) kinds.push_back(g.bot_kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"futures", "pine", "pump", "spot", "tradingview"}));
  EXPECT_EQ(groups[0].stats.total_trades, 2u);
  EXPECT_EQ(groups[0].stats.max_drawdown_quote, 3);
  EXPECT_TRUE(json::write_text(groups[1]).starts_with(R"({"botKind":"pine","stats":{"totalTrades":1,)"));
  EXPECT_TRUE(trades::stats_by_bot(store, clock, true)->empty());
}

// The polled reads keep their results; every change that moves them must reach them.
TEST_F(TradesTest, KeptStatisticsFollowEveryWriteTheDayAndTheFilter) {
  record_two_paper_one_live();

  std::optional<PnlStats> before;
  const auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    const std::uint64_t day = utc_day_start(clock.wall_ms());
    for (const LiveFilter f : {LiveFilter{}, LiveFilter{false}, LiveFilter{true}}) {
      const auto fresh = store.run([&](Connection& c) -> Result<std::pair<PnlStats, std::vector<BotStats>>> {
        const auto rows = trades::rows_with_recalcs(c, f).value();
        std::vector<TradeOutcome> outcomes;
        for (const auto& r : rows) outcomes.push_back(r.outcome);
        return std::pair{trades::compute_stats(outcomes, day), trades::group_by_bot(c, day, f).value()};
      });
      for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(trades::stats(store, clock, f).value(), fresh->first);
        EXPECT_EQ(trades::stats_by_bot(store, clock, f).value(), fresh->second);
      }
    }
    const auto all = trades::stats(store, clock, std::nullopt).value();
    EXPECT_NE(before, all);  // each step below moves the figures
    before = all;
  };

  check("first reads");
  record(paper("p3", "futures", 7, kToday + 30));
  check("a trade recorded");
  ASSERT_TRUE(recalc::save_result(store, 2, TradeRecalc{99, "sl", kToday - 1, -1, -2, 0.5}, 1));
  check("an outcome recalculated");
  ASSERT_TRUE(recalc::mark(store, 2, "noCandles", 2));
  check("the outcome replaced by a status");
  db().exec("UPDATE trades SET pnl_quote = 1 WHERE id = 1");
  check("a trade changed by another program");
  db().exec("DELETE FROM trades WHERE id = 3");
  check("a trade deleted by another program");
  clock.set_wall(kToday + kDay);
  check("the next UTC day");
  ASSERT_TRUE(store.run([](Connection& c) { return c.exec("DELETE FROM trades"); }));
  check("the history wiped");
}

TEST_F(TradesTest, DailyStopSumMatchesTheQuickStatistics) {
  // Paper and live trades over three days, several closing at the same millisecond.
  const double results[] = {0.1, -0.7, 0.2, 1e-9, -3.3, 0.3, 12.5, -0.01};
  int n = 0;
  for (std::uint64_t at : {kToday - kDay, kToday - 1, kToday, kToday, kToday + 7, kToday + 7, kToday + 7, kToday + kDay / 2}) {
    for (bool live : {false, true}) {
      TradeRecord t = paper("s" + std::to_string(n), "futures", results[n % 8] * (live ? 3 : 1), at);
      t.live = live;
      record(t);
      ++n;
    }
  }
  for (bool live : {false, true}) {
    const double quick = trades::quick_stats(store, clock, live)->today_pnl_quote;
    EXPECT_EQ(trades::today_pnl_quote(store, clock, live).value(), quick);
  }
  clock.set_wall(kToday + kDay);  // the next UTC day: nothing closed yet
  EXPECT_EQ(trades::today_pnl_quote(store, clock, false).value(), 0);
}

// ---- CSV ----

constexpr std::string_view kHeader =
    "id,signal_id,bot_kind,exchange_id,symbol,direction,entry,exit,leverage,capital,pnl_pct,pnl_quote,exit_reason,"
    "fr_at_open,ld_at_open,opened_at,closed_at,unlevered_net_pct,live,fill_entry,fill_exit,commission_usdt,"
    "sizing_mode,risk_pct,notional_usdt,effective_leverage,risk_capped,veto_reason_code,veto_reason_text,tp_target,"
    "tp_fallback_from\n";

TEST_F(TradesTest, CsvOfAnEmptyTableIsTheHeaderAlone) {
  const auto text = trades::export_csv(store).value();
  EXPECT_EQ(text, kHeader);
  EXPECT_EQ(text.size(), 338u);
}

TEST_F(TradesTest, CsvGolden) {
  TradeRecord bare = paper("sig-1", "futures", 2, 1'700'000'000'000);
  bare.leverage = 0;
  bare.entry = 0.1;
  bare.exit = 1e21;
  bare.pnl_pct = -0.5;
  record(bare);

  record(every_field());

  // 5e-324, the smallest double, is 0. followed by 323 zeros and a 5.
  const std::string want = std::string(kHeader) +
      "2,'+sig,pump,bybit,'=HYPER,short,100,101,255,0.0000001,-0.625,-1.25,max_loss,-0.0001,inf,1699999999500,"
      "1700000000500,3,true,123.456,0." + std::string(323, '0') + "5,0,risk,1,2,4.75,true,'-1,\"funding, \"\"high\"\"\",,"
      "\"'@tp3,x\"\n"
      "1,sig-1,futures,binance,BTCUSDT,long,0.1,1000000000000000000000,0,50,-0.5,2,tp,,,1699999999000,1700000000000,,"
      "false,,,,fixed,,,,false,,,,\n";
  EXPECT_EQ(trades::export_csv(store).value(), want);
}

}  // namespace
}  // namespace velmora::store
