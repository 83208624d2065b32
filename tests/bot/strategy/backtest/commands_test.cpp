#include "bot/strategy/backtest/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/maker_service.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "store/store.hpp"
#include "store/strategy/backtest.hpp"

namespace velmora::bot::strategy::backtest_commands {
namespace {

using fakes::MakerService;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kT0 = 1'765'929'600'000;  // a UTC midnight

// ---- tables -------------------------------------------------------------------------------------------

TEST(BacktestTables, Intervals) {
  EXPECT_EQ(interval_ms("15m"), 900'000u);
  EXPECT_EQ(interval_ms("1h"), kHour);
  EXPECT_EQ(interval_ms("4h"), 4 * kHour);
  EXPECT_EQ(interval_ms("1d"), kDay);
  for (const char* bad : {"1H", "30m", "", " 1h", "1h "}) EXPECT_EQ(interval_ms(bad), std::nullopt) << bad;
}

TEST(BacktestTables, RunToken) {
  EXPECT_EQ(sanitize_run_token(" a b/c\\d-é_9\t"), "abcd-_9");
  EXPECT_EQ(sanitize_run_token(std::string(100, 'x')), std::string(64, 'x'));
  EXPECT_EQ(sanitize_run_token("/ \xc3\xa9"), "");
}

TEST(BacktestTables, Window) {
  const std::uint64_t now = kT0 + 20 * kHour + 1234;
  // 10:07 to 14:59 at 1h: 10:00 to 14:00.
  EXPECT_EQ(align_window(kT0 + 10 * kHour + 7 * 60'000, kT0 + 14 * kHour + 59 * 60'000, kHour, now),
            (Window{kT0 + 10 * kHour, kT0 + 14 * kHour}));
  // A future end is capped at the present interval's start.
  EXPECT_EQ(align_window(kT0, now + kDay, kHour, now), (Window{kT0, kT0 + 20 * kHour}));
  EXPECT_EQ(align_window(kT0 + 20 * kHour + 5, now + kDay, kHour, now).error(), "windowInvalid");
  EXPECT_EQ(align_window(kT0 + 5 * kHour, kT0 + 5 * kHour, kHour, now).error(), "windowInvalid");
  const std::uint64_t far = kT0 + 2000 * kDay;
  EXPECT_EQ(align_window(far - kMaxWindowMs, far, kHour, far + 1).value(), (Window{far - kMaxWindowMs, far}));
  EXPECT_EQ(align_window(far - kMaxWindowMs - kHour, far, kHour, far + 1).error(), "windowTooLong");
}

// ---- the loader against the fake service ----------------------------------------------------------------

std::vector<MakerService::Candle> hours(std::uint64_t from, std::size_t n, std::vector<std::size_t> skip = {}) {
  std::vector<MakerService::Candle> out;
  for (std::size_t i = 0; i < n; ++i)
    if (std::find(skip.begin(), skip.end(), i) == skip.end())
      out.push_back({from + i * kHour, 100, 101, 99, 100 + 0.5 * static_cast<double>(i % 3)});
  return out;
}

class HistoryLoad : public ::testing::Test {
 protected:
  HistoryLoad() { svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"}); }
  void sign_in() { ASSERT_TRUE(membership.sign_in("ann@example.com", "pw")); }
  HistoryRequest request(std::uint64_t start, std::uint64_t end) {
    return HistoryRequest{.symbol = "BTCUSDT", .market = MarketKind::Futures, .interval = "1h",
                          .interval_ms = kHour, .start_ms = start, .end_ms = end, .run_token = "tok"};
  }
  Result<History> load(std::uint64_t start, std::uint64_t end) {
    return load_history(membership, http, request(start, end),
                        [this](const BacktestProgress& p) { events.push_back(p); });
  }
  std::vector<std::uint32_t> done() const {
    std::vector<std::uint32_t> out;
    for (const auto& e : events) out.push_back(e.done);
    return out;
  }
  std::size_t requests() const { return svc.count("GET", MakerService::kCandlesHistory); }

  MakerService svc;
  membership::MembershipManager membership{membership::MembershipManager::Options{
      .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}};
  platform::HttpClient http{platform::HttpClientOptions{.timeout = std::chrono::seconds(10)}};
  std::vector<BacktestProgress> events;
};

TEST_F(HistoryLoad, SignedOutSendsNothing) {
  svc.serve_candles(hours(kT0, 24));
  EXPECT_EQ(load(kT0, kT0 + kDay).error(), "historySignIn");
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(HistoryLoad, ChunksOfNineThousandIntervals) {
  sign_in();
  const std::uint64_t end = kT0 + (8999 * 2 + 1) * kHour;
  svc.serve_candles({{kT0, 1, 1, 1, 1}, {kT0 + 8999 * kHour, 2, 2, 2, 2}, {end - kHour, 3, 3, 3, 3}});
  auto got = load(kT0, end);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->candles.size(), 3u);
  EXPECT_EQ(got->data.requests, 3u);
  EXPECT_EQ(done(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  for (const auto& e : events) {
    EXPECT_EQ(e.total, 3u);
    EXPECT_EQ(e.run_token, "tok");
  }
  const auto sent = svc.server().requests("GET", MakerService::kCandlesHistory);
  ASSERT_EQ(sent.size(), 3u);
  // Chunk edges as UTC second texts, form-encoded.
  EXPECT_NE(sent[0].query.find("start=2025-12-17T00%3A00%3A00Z"), std::string::npos) << sent[0].query;
  EXPECT_NE(sent[2].query.find("interval=1h"), std::string::npos);
  EXPECT_EQ(sent[0].header("Authorization").value_or("").rfind("Bearer ", 0), 0u);

  // The user's symbol stays one query value.
  auto odd = request(kT0, kT0 + kHour);
  odd.symbol = "BTC&END=X";
  svc.server().clear_requests();
  ASSERT_TRUE(load_history(membership, http, odd, nullptr));
  const auto query = svc.server().requests("GET", MakerService::kCandlesHistory).at(0).query;
  EXPECT_EQ(query.rfind("symbol=BTC%26END%3DX&market=futures&", 0), 0u) << query;
}

TEST_F(HistoryLoad, OneRefreshPerLoad) {
  sign_in();
  svc.serve_candles(hours(kT0, 24));
  svc.reject_candles(1);
  auto got = load(kT0, kT0 + kDay);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(done(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(got->data.requests, 1u);

  events.clear();
  svc.reject_candles(2);
  EXPECT_EQ(load(kT0, kT0 + kDay).error(), "historyUnauthorized");
  EXPECT_EQ(done(), (std::vector<std::uint32_t>{0}));
}

TEST_F(HistoryLoad, ServiceFailures) {
  sign_in();
  svc.serve_candles(hours(kT0, 24));
  const std::vector<std::pair<fakes::FakeReply, std::string>> table = {
      {{400, R"({"error":"symbol unknown"})"}, "historyBadRequest|symbol unknown"},
      {{400, R"({"message":"bad range"})"}, "historyBadRequest|bad range"},
      {{400, "{}"}, "historyBadRequest"},
      {{403, R"({"error":"no"})"}, "historyUnauthorized"},  // the refresh is used by the first
      {{404, "{}"}, "historyNotAvailable"},
      {{429, "{}"}, "historyRateLimited"},
      {{503, R"({"error":"down"})"}, "historyUpstream|503 down"},
      {{503, ""}, "historyUpstream|503"},
      {{200, "not json"}, "historyBadResponse"},
  };
  for (const auto& [reply, code] : table) {
    events.clear();
    // Two replies: a refusal is tried once more after the refresh.
    svc.script_candles({reply, reply});
    EXPECT_EQ(load(kT0, kT0 + 2 * 8999 * kHour).error(), code) << reply.status << " " << reply.body;
    EXPECT_EQ(done(), (std::vector<std::uint32_t>{0})) << code;
    svc.script_candles({});
  }
  svc.server().clear_requests();
  // A failure of a later chunk drops what came before; no event after it.
  events.clear();
  svc.script_candles({{200, R"({"candles":[]})"}, {429, "{}"}});
  EXPECT_EQ(load(kT0, kT0 + 2 * 8999 * kHour).error(), "historyRateLimited");
  EXPECT_EQ(done(), (std::vector<std::uint32_t>{0, 1}));
}

// 24 hourly bars of the day before now, with coverage from the fake.
TEST_F(HistoryLoad, CoverageFigures) {
  sign_in();
  const Window w{kT0, kT0 + kDay};
  const std::uint64_t now = kT0 + kDay + 10;
  svc.set_candle_coverage(kHour);
  svc.serve_candles(hours(kT0, 24));
  auto all = window_bars(load(w.start_ms, w.end_ms).value(), kHour, w, now);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->data.candle_count, 24u);
  EXPECT_EQ(all->data.expected_candles, 24u);
  EXPECT_EQ(all->data.coverage_pct, 100.0);
  EXPECT_EQ(all->data.missing_bars, 0u);
  EXPECT_EQ(all->data.source, "fake");

  svc.serve_candles(hours(kT0, 24, {5, 6}));
  auto gap = window_bars(load(w.start_ms, w.end_ms).value(), kHour, w, now);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->data.candle_count, 22u);
  EXPECT_NEAR(*gap->data.coverage_pct, 91.6667, 1e-3);
  EXPECT_EQ(gap->data.missing_bars, 2u);

  // No coverage objects, no source: counted here from the window.
  svc.set_candle_coverage(std::nullopt);
  svc.set_candle_source(std::nullopt);
  auto local = window_bars(load(w.start_ms, w.end_ms).value(), kHour, w, now);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->data.expected_candles, 24u);
  EXPECT_NEAR(*local->data.coverage_pct, 22.0 / 24 * 100, 1e-9);
  EXPECT_EQ(local->data.source, "");

  // Candles outside the window, an unreadable time and an unfinished-looking invalid one.
  svc.script_candles({{200, R"({"source":"b","candles":[
      {"ts":"2025-12-16T23:00:00Z","o":1,"h":1,"l":1,"c":1},
      {"ts":"2025-12-17T03:00:00Z","o":1,"h":2,"l":1,"c":1},
      {"ts":"not a time","o":1,"h":1,"l":1,"c":1},
      {"ts":"2025-12-17T04:00:00Z","o":1,"h":0.5,"l":1,"c":1},
      {"ts":"2025-12-18T00:00:00Z","o":1,"h":1,"l":1,"c":1}]})"}});
  auto cut = window_bars(load(w.start_ms, w.end_ms).value(), kHour, w, now);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->data.candle_count, 1u);
  // The unreadable time, the inconsistent prices and the unfinished bar at the window end; not the one before.
  EXPECT_EQ(cut->data.dropped_candles, 3u);
  EXPECT_EQ(cut->data.source, "b");

  svc.script_candles({{200, R"({"candles":[{"ts":"2025-12-16T23:00:00Z","o":1,"h":1,"l":1,"c":1}]})"}});
  EXPECT_EQ(window_bars(load(w.start_ms, w.end_ms).value(), kHour, w, now).error(), "historyEmpty");
}

// ---- the commands on an application --------------------------------------------------------------------

StrategyConfig grid_config() {
  StrategyConfig c;
  c.name = "Grid";
  c.exchange_id = "binance";
  c.symbol = "BTCUSDT";
  c.side = Side::Neutral;
  c.budget = 1000;
  c.leverage = 1;
  c.params = GridParams{.range = RelativeRange{8, 8}, .n_grids = 16, .spacing = GridSpacing::Geom, .stop_out_pct = 3};
  return c;
}

StrategyConfig dca_config() {
  StrategyConfig c = grid_config();
  c.name = "DCA";
  c.side = Side::Long;
  c.params = DcaParams{.base_weight = 1, .safety_weight = 1, .max_so = 8, .so_step_pct = 2.5, .step_scale = 1.3,
                       .volume_scale = 1.4, .tp_pct = 2};
  return c;
}

class BacktestApp : public ::testing::Test {
 protected:
  BacktestApp() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    app.manage(std::make_shared<membership::MembershipManager>(membership::MembershipManager::Options{
        .api_base = svc.base_url(), .store = std::make_shared<platform::MemoryCredentialStore>()}));
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    svc.set_candle_coverage(kHour);
    svc.serve_candles(MakerService::random_walk(kHour, 40 * 24, 7, kNow));
  }
  void sign_in() { ASSERT_TRUE(app.state<membership::MembershipManager>()->sign_in("ann@example.com", "pw")); }
  store::StoreManager& store() { return *app.state<store::StoreManager>(); }
  BacktestArgs args(StrategyConfig c = dca_config()) {
    return BacktestArgs{.config = std::move(c), .symbol = " btcusdt ", .market = MarketKind::Futures,
                        .interval = "1h", .start_ms = kNow - 10 * kDay + 5, .end_ms = kNow + kDay,
                        .run_token = "my run/1"};
  }
  std::vector<BacktestProgress> progress() {
    std::lock_guard lk(mu);
    return events;
  }

  static constexpr std::uint64_t kNow = kT0 + 13 * kHour + 1234;
  MakerService svc;
  fakes::TempDir dir;
  platform::ManualClock clock{kNow, 0};
  std::mutex mu;
  std::vector<BacktestProgress> events;
  lib::App app{lib::AppOptions{.data_dir = dir.path(),
                               .events =
                                   [this](std::string_view name, const json::Value& payload) {
                                     ASSERT_EQ(name, "backtest:progress");
                                     std::lock_guard lk(mu);
                                     events.push_back({payload.at("runToken").get<std::string>(),
                                                       payload.at("done").get<std::uint32_t>(),
                                                       payload.at("total").get<std::uint32_t>()});
                                   },
                               .clock = &clock}};
};

TEST_F(BacktestApp, RunStoresAndReadsBack) {
  sign_in();
  auto run = backtest_run(app, args());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->id.rfind("bt_", 0), 0u);
  EXPECT_EQ(run->id.size(), 15u);
  EXPECT_EQ(run->symbol, "BTCUSDT");
  EXPECT_EQ(run->created_at, kNow);
  EXPECT_EQ(run->start_ms, kNow - 10 * kDay - 1234);
  EXPECT_EQ(run->end_ms, kNow - 1234);
  EXPECT_EQ(run->data.candle_count, 240u);
  EXPECT_EQ(run->data.coverage_pct, 100.0);
  EXPECT_FALSE(run->data.funding_included);
  EXPECT_EQ(progress(), (std::vector<BacktestProgress>{{"myrun1", 0, 1}, {"myrun1", 1, 1}}));

  auto listed = store::backtest::list_runs(store());
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ(listed->at(0).id, run->id);
  EXPECT_EQ(listed->at(0).kind, "dca");
  EXPECT_EQ(listed->at(0).open_at_end, run->result.open_at_end.has_value());
  auto back = backtest_get(store(), run->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::write_text(*back), json::write_text(*run));
  if (listed->at(0).open_at_end) {
    EXPECT_TRUE(back->result.open_at_end);
  }

  std::string upper = run->id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(backtest_get(store(), upper).error(), "runNotFound");
  EXPECT_EQ(backtest_get(store(), "bt_nothing").error(), "runNotFound");
}

TEST_F(BacktestApp, FailuresStoreNothing) {
  auto a = args();
  a.interval = "1H";
  a.start_ms = a.end_ms + 1;  // the interval is checked before the window
  EXPECT_EQ(backtest_run(app, a).error(), "intervalInvalid");
  EXPECT_EQ(backtest_run(app, args()).error(), "historySignIn");
  EXPECT_EQ(svc.count("GET", MakerService::kCandlesHistory), 0u);
  sign_in();
  auto c = dca_config();
  c.leverage = 0;
  EXPECT_EQ(backtest_run(app, args(c)).error(), "leverageInvalid|leverage");
  c = dca_config();
  c.budget = 0;
  EXPECT_EQ(backtest_run(app, args(c)).error().find("budget"), 0u) << backtest_run(app, args(c)).error();
  svc.serve_candles({});
  EXPECT_EQ(backtest_run(app, args()).error(), "historyEmpty");
  EXPECT_TRUE(store::backtest::list_runs(store())->empty());
}

TEST_F(BacktestApp, StoredRunsKeepTheNewestFiftyAndADamagedOneIsListedUnreadableAndDeletable) {
  sign_in();
  auto a = args();
  a.start_ms = kNow - kDay;
  std::string first;
  for (int i = 0; i < 60; ++i) {
    clock.set_wall(kNow + i);
    auto r = backtest_run(app, a);
    ASSERT_TRUE(r) << r.error();
    if (i == 0) first = r->id;
  }
  auto listed = store::backtest::list_runs(store());
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ(listed->front().created_at, kNow + 59);
  EXPECT_EQ(backtest_get(store(), first).error(), "runNotFound");

  const std::string id = listed->front().id;
  fakes::SqliteFile(dir.path() / store::kDatabaseFile)
      .exec("UPDATE backtest_runs SET run_json = '{\"id\":1}' WHERE id = '" + id + "'");
  EXPECT_EQ(store::backtest::list_runs(store())->front().id, id);
  EXPECT_EQ(backtest_get(store(), id).error(), "backtestRunUnreadable");
  EXPECT_EQ(store::backtest::delete_run(store(), id).value(), true);
  EXPECT_EQ(store::backtest::list_runs(store())->size(), 49u);
}

// ---- grid suggestion -------------------------------------------------------------------------------------

TEST(GridSuggestion, WorkedExampleAndLimits) {
  const auto s = suggest_from(100, 90, 105, 2, 0.5, kFuturesCosts);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lower_pct, 10.0);
  EXPECT_EQ(s->upper_pct, 5.0);
  EXPECT_EQ(s->n_grids, 30);
  EXPECT_NEAR(s->step_pct, 0.515158, 1e-6);
  EXPECT_NEAR(s->net_per_grid_pct, 0.475158, 1e-6);
  EXPECT_EQ(s->atr_hour_pct, 0.5);
  EXPECT_EQ(s->atr_day_pct, 2.0);
  EXPECT_EQ(s->window_low, 90.0);
  EXPECT_EQ(s->window_high, 105.0);

  EXPECT_EQ(suggest_from(100, 40, 105, 2, 0.5, kFuturesCosts)->lower_pct, 50.0);
  EXPECT_EQ(suggest_from(100, 90, 250, 2, 0.5, kFuturesCosts)->upper_pct, 100.0);
  EXPECT_EQ(suggest_from(100, 50, 200, 0.1, 0.01, kFuturesCosts)->n_grids, 100);  // K far above 100
  const auto narrow = suggest_from(100, 99.9, 100, 0.1, 1, kFuturesCosts);      // K = 1
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->n_grids, 2);
  EXPECT_EQ(narrow->lower_pct, 0.5);
  // The price at the high: the upper bound from the daily range alone.
  EXPECT_EQ(suggest_from(100, 90, 100, 2, 0.5, kFuturesCosts)->upper_pct, 3.0);
  EXPECT_FALSE(suggest_from(100, 0, 105, 2, 0.5, kFuturesCosts));
  EXPECT_FALSE(suggest_from(100, 106, 105, 2, 0.5, kFuturesCosts));
}

TEST(GridSuggestion, AverageTrueRangeAndShortHistory) {
  std::vector<StrategyBar> bars;
  for (int i = 0; i < 16; ++i) {
    const double c = 100 + (i % 2);
    bars.push_back({.open_time = kT0 + i * kHour, .close_time = kT0 + (i + 1) * kHour - 1, .open = c,
                    .high = c + 1, .low = c - 1, .close = c});
  }
  EXPECT_FALSE(atr14(std::span(bars).first(14)));
  // Every true range is 2 (high − low; the close moves by 1 only).
  EXPECT_DOUBLE_EQ(*atr14(std::span(bars).first(15)), 2.0);
  bars[15].high = 130;  // TR = 130 − 100 → (13 × 2 + 30) / 14
  EXPECT_DOUBLE_EQ(*atr14(bars), (26.0 + 30.0) / 14.0);
  // Sixteen hours are one UTC day: too short for the daily range.
  EXPECT_FALSE(suggest_grids(bars, kFuturesCosts));
}

TEST_F(BacktestApp, GridSuggestTestsBothConfigurations) {
  auto dca = grid_suggest(app, dca_config());
  EXPECT_EQ(dca.error(), "suggestGridOnly");
  EXPECT_EQ(grid_suggest(app, grid_config()).error(), "historySignIn");
  sign_in();
  auto got = grid_suggest(app, grid_config());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->end_ms, kNow - 1234);
  EXPECT_EQ(got->start_ms, kNow - 1234 - 30 * kDay);
  EXPECT_EQ(got->bars, 720u);
  EXPECT_EQ(got->coverage_pct, 100.0);
  EXPECT_TRUE(got->current);
  EXPECT_TRUE(got->suggested) << got->suggested_error.value_or("");
  EXPECT_GE(got->suggestion.n_grids, 2);
  EXPECT_EQ(progress().front(), (BacktestProgress{"grid-suggest", 0, 1}));

  auto lev = grid_config();
  lev.leverage = 125;
  auto refused = grid_suggest(app, lev);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->current);
  EXPECT_FALSE(refused->suggested);
  EXPECT_EQ(refused->suggested_error, "leverageAboveCeiling|leverage");

  // 14 × 24 hours reach into 15 UTC days; 14 × 24 − 14 do not.
  svc.serve_candles(MakerService::random_walk(kHour, 14 * 24, 7, kNow));
  EXPECT_TRUE(grid_suggest(app, grid_config()));
  svc.serve_candles(MakerService::random_walk(kHour, 14 * 24 - 14, 7, kNow));
  auto short_history = grid_suggest(app, grid_config());
  ASSERT_FALSE(short_history);
  EXPECT_EQ(short_history.error(), "suggestHistoryShort");
}

}  // namespace
}  // namespace velmora::bot::strategy::backtest_commands
