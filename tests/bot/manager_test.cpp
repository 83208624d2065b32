#include "bot/manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "bot/defaults.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"

namespace velmora::bot {
namespace {

namespace fs = std::filesystem;

// One process's view: an application over a data folder with its store and bot manager.
struct Process {
  explicit Process(const fs::path& dir)
      : clock(1'000, 0), app(lib::AppOptions{.data_dir = dir, .clock = &clock}) {
    app.manage(std::make_shared<store::StoreManager>(dir));
    app.manage(std::make_shared<BotManager>(&clock));
  }
  BotManager& bots() { return *app.state<BotManager>(); }
  store::StoreManager& store() { return *app.state<store::StoreManager>(); }

  platform::ManualClock clock;
  lib::App app;
};

struct Row {
  std::string kind, signal, symbol, direction, market, combo, reason, detail;
  bool operator==(const Row&) const = default;
};

std::vector<Row> skip_rows(store::StoreManager& s) {
  auto r = s.run([](store::Connection& c) -> Result<std::vector<Row>> {
    auto st = c.prepare(
        "SELECT bot_kind, signal_id, symbol, direction, market, combo, reason, detail FROM signal_skips ORDER BY id");
    if (!st) return fail("prepare");
    return store::collect_rows<Row>(*st, [](store::Statement& q) -> std::optional<Row> {
      return Row{*q.text(0), *q.text(1), *q.text(2), *q.text(3), *q.text(4), *q.text(5), *q.text(6), *q.text(7)};
    });
  });
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::vector<Row>{};
}

std::vector<std::string> ring_reasons(const BotManager& b) {
  std::vector<std::string> out;
  for (const RecentSkip& s : b.recent_skips()) out.push_back(s.symbol + " " + s.reason + (s.detail ? " " + *s.detail : ""));
  return out;
}

const SkipSubject kBtc{"sig-1", "BTCUSDT", "long", "futures", "trend"};
const SkipSubject kEth{"sig-2", "ETHUSDT", "short", "", ""};

TEST(BotManagerState, NewManagerIsEmpty) {
  BotManager b;
  for (BotKind k : kAllBotKinds) {
    EXPECT_EQ(b.config(k), std::nullopt);
    EXPECT_EQ(b.pilot_left(k), 0u);
    EXPECT_EQ(b.live_terms(k), std::nullopt);
  }
  EXPECT_FALSE(b.any_running());
  EXPECT_EQ(b.btc_regime(), BtcRegime::Unknown);
  EXPECT_FALSE(b.has_live_exposure());
  EXPECT_EQ(b.cached_balance(), std::nullopt);
  EXPECT_TRUE(b.recent_skips().empty());
}

TEST(BotManagerState, OpenedWithinAMinute) {
  BotManager b;
  b.note_opened("s", BotKind::Spot, 100'000);
  EXPECT_TRUE(b.opened_within_minute("s", BotKind::Spot, 160'000));
  EXPECT_FALSE(b.opened_within_minute("s", BotKind::Spot, 160'001));
  EXPECT_TRUE(b.opened_within_minute("s", BotKind::Spot, 50'000));  // the clock went back
  EXPECT_FALSE(b.opened_within_minute("s", BotKind::Futures, 100'000));
  EXPECT_FALSE(b.opened_within_minute("never", BotKind::Spot, 100'000));
  b.forget_opened("s", BotKind::Spot);
  EXPECT_FALSE(b.opened_within_minute("s", BotKind::Spot, 100'000));
}

TEST(BotManagerState, MarksIgnoreUnusablePrices) {
  BotManager b;
  b.set_mark("s", BotKind::Pump, 2.5, 7);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    b.set_mark("s", BotKind::Pump, bad, 8);
  EXPECT_EQ(b.mark("s", BotKind::Pump), (std::pair<double, std::uint64_t>{2.5, 7}));
  EXPECT_EQ(b.mark("s", BotKind::Spot), std::nullopt);
}

TEST(BotManagerState, PilotsClaimsAndExposure) {
  BotManager b;
  b.consume_pilot(BotKind::Futures);
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 0u);
  b.set_pilot_left(BotKind::Futures, 1);
  b.consume_pilot(BotKind::Futures);
  b.consume_pilot(BotKind::Futures);
  EXPECT_EQ(b.pilot_left(BotKind::Futures), 0u);

  EXPECT_TRUE(close_claim::claim(b, "s", BotKind::Futures));
  EXPECT_FALSE(close_claim::claim(b, "s", BotKind::Futures));
  EXPECT_TRUE(close_claim::claim(b, "s", BotKind::Spot));
  close_claim::release(b, "s", BotKind::Futures);
  EXPECT_TRUE(close_claim::claim(b, "s", BotKind::Futures));

  b.set_live_unreadable({"futures sig-9"});
  EXPECT_TRUE(b.has_live_exposure());
  b.set_live_unreadable({});
  BotConfig c = default_config(BotKind::Futures, "binance");
  c.mode = TradeMode::Live;  // the mode alone is not exposure; the armed flag is
  b.put_config(c);
  EXPECT_FALSE(b.has_live_exposure());
  c.live = true;
  b.put_config(c);
  EXPECT_TRUE(b.has_live_exposure());
}

TEST(BotManagerState, SavedConfigurationAndPilotCountsSurviveInTheStore) {
  fakes::TempDir dir;
  Process p(dir.path());
  BotConfig c = default_config(BotKind::Spot, "binance");
  p.bots().save_config(p.app, c);
  EXPECT_EQ(p.bots().config(BotKind::Spot), c);
  auto stored = store::meta::get(p.store(), "bot_config.spot");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(BotConfig::from_json(**stored), c);

  p.bots().set_pilot_left(BotKind::Pine, 2);
  p.bots().persist_pilot_left(p.app, BotKind::Pine);
  EXPECT_EQ(p.bots().read_pilot_left(p.app, BotKind::Pine), 2u);
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
           {" +7 ", 7u}, {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt}, {"1x", std::nullopt}}) {
    ASSERT_TRUE(store::meta::set(p.store(), "pilot_left.pump", text));
    EXPECT_EQ(p.bots().read_pilot_left(p.app, BotKind::Pump), expected) << text;
  }
  EXPECT_EQ(p.bots().read_pilot_left(p.app, BotKind::Futures), std::nullopt);
}

TEST(BotManagerState, AFailedConfigWriteIsNotedAndMemoryStillChanges) {
  fakes::TempDir dir;
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  Process p(blocker / "data");
  BotConfig c = default_config(BotKind::Pump, "binance");
  p.bots().save_config(p.app, c);
  EXPECT_EQ(p.bots().config(BotKind::Pump), c);
  ASSERT_EQ(p.bots().recent_skips().size(), 1u);
  EXPECT_EQ(p.bots().recent_skips()[0].symbol, "—");
  EXPECT_EQ(p.bots().recent_skips()[0].reason, "storeWriteFailed");
}

TEST(RecentSkips, RingKeepsTheNewestThirty) {
  platform::ManualClock clock(500);
  BotManager b(&clock);
  for (int i = 0; i < 31; ++i) b.push_recent("—", "n" + std::to_string(i));
  const auto ring = b.recent_skips();
  ASSERT_EQ(ring.size(), 30u);
  EXPECT_EQ(ring.front().reason, "n1");
  EXPECT_EQ(ring.back().reason, "n30");
  EXPECT_EQ(ring.back().at_ms, 500u);
  EXPECT_EQ(json::write_text(RecentSkip{5, "—", "botNotResumed", std::nullopt}),
            R"({"atMs":5,"symbol":"—","reason":"botNotResumed"})");
  EXPECT_EQ(json::write_text(RecentSkip{5, "X", "r", "d"}), R"({"atMs":5,"symbol":"X","reason":"r","detail":"d"})");
}

TEST(SkipRecording, OneRowPerKindSignalAndReasonAndTheRingOnlyOnNewRows) {
  fakes::TempDir dir;
  {
    Process p(dir.path());
    BotManager& b = p.bots();
    b.record_skip(p.app, BotKind::Futures, kBtc, "lowDepth", std::string("3.2"));
    b.record_skip(p.app, BotKind::Futures, kBtc, "lowDepth", std::string("other detail"));  // same pair
    b.record_skip(p.app, BotKind::Futures, kBtc, "fundingHigh", std::nullopt);             // second reason
    b.record_skip(p.app, BotKind::Spot, kBtc, "lowDepth", std::nullopt);                   // another kind
    b.record_skip(p.app, BotKind::Futures, kEth, "tooOld", std::nullopt);                  // final
    b.record_skip(p.app, BotKind::Futures, kEth, "expired", std::nullopt);                 // already handled
    EXPECT_TRUE(b.was_handled(BotKind::Futures, "sig-2"));
    EXPECT_FALSE(b.was_handled(BotKind::Futures, "sig-1"));
    EXPECT_EQ(ring_reasons(b), (std::vector<std::string>{"BTCUSDT lowDepth 3.2", "BTCUSDT fundingHigh",
                                                         "BTCUSDT lowDepth", "ETHUSDT tooOld"}));
    EXPECT_EQ(skip_rows(p.store()),
              (std::vector<Row>{{"futures", "sig-1", "BTCUSDT", "long", "futures", "trend", "lowDepth", "3.2"},
                                {"futures", "sig-1", "BTCUSDT", "long", "futures", "trend", "fundingHigh", ""},
                                {"spot", "sig-1", "BTCUSDT", "long", "futures", "trend", "lowDepth", ""},
                                {"futures", "sig-2", "ETHUSDT", "short", "", "", "tooOld", ""}}));
  }
  // A restart: the memory is empty, the rows stay, and a repeat is remembered without a ring entry.
  Process again(dir.path());
  again.bots().record_skip(again.app, BotKind::Futures, kBtc, "lowDepth", std::string("3.2"));
  again.bots().record_skip(again.app, BotKind::Futures, kEth, "tooOld", std::nullopt);
  EXPECT_TRUE(again.bots().recent_skips().empty());
  EXPECT_TRUE(again.bots().was_handled(BotKind::Futures, "sig-2"));
  EXPECT_EQ(skip_rows(again.store()).size(), 4u);
  again.bots().record_skip(again.app, BotKind::Futures, kBtc, "lowDepth", std::string("3.2"));
  EXPECT_TRUE(again.bots().recent_skips().empty());
}

TEST(SkipRecording, KeepsTheNewestTwentyThousandRows) {
  fakes::TempDir dir;
  Process p(dir.path());
  ASSERT_TRUE(p.store().run([](store::Connection& c) {
    return c.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO signal_skips (id, at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail) "
        "SELECT i, 0, 'futures', 'old-' || i, 'X', 'long', '', '', 'r', '' FROM n");
  }));
  auto ids = [&] {
    return *p.store().run([](store::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
      auto st = c.prepare("SELECT MIN(id), COUNT(*) FROM signal_skips");
      if (!st || st->step() != store::Statement::Step::row) return fail("query");
      return std::pair{*st->int64(0), *st->int64(1)};
    });
  };
  p.bots().record_skip(p.app, BotKind::Futures, kBtc, "lowDepth", std::nullopt);  // id 20001
  EXPECT_EQ(ids(), (std::pair<std::int64_t, std::int64_t>{2, 20000}));
  p.bots().record_skip(p.app, BotKind::Futures, SkipSubject{"old-5", "X", "long", "", ""}, "r", std::nullopt);
  EXPECT_EQ(ids(), (std::pair<std::int64_t, std::int64_t>{2, 20000}));  // ignored: nothing removed
}

TEST(SkipRecording, StoreFailureIsNotedBeforeTheSkipAndNotRetried) {
  fakes::TempDir dir;
  const fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  Process p(blocker / "data");
  p.bots().record_skip(p.app, BotKind::Pump, kEth, "lowVolume", std::nullopt);
  p.bots().record_skip(p.app, BotKind::Pump, kEth, "lowVolume", std::nullopt);
  EXPECT_EQ(ring_reasons(p.bots()), (std::vector<std::string>{"ETHUSDT storeWriteFailed storeDirFailed", "ETHUSDT lowVolume"}));
}

engine::OpenPosition pos(std::string id, BotKind kind, std::string symbol,
                         std::optional<std::string> timeframe = std::nullopt) {
  engine::OpenPosition p;
  p.signal_id = std::move(id);
  p.bot_kind = kind;
  p.symbol = std::move(symbol);
  p.timeframe = std::move(timeframe);
  return p;
}

TEST(TheBook, ReplaceRemoveAndSymbolChecks) {
  BotManager b;
  EXPECT_FALSE(b.replace_position(pos("x", BotKind::Futures, "BTCUSDT")));
  EXPECT_EQ(b.position_count(), 0u);

  b.push_position(pos("a", BotKind::Futures, "BTCUSDT"));
  b.push_position(pos("a", BotKind::Futures, "BTCUSDT"));
  b.push_position(pos("a", BotKind::Spot, "BTCUSDT", "1h"));
  b.note_opened("a", BotKind::Futures, 10);
  EXPECT_EQ(b.position_count_of(BotKind::Futures), 2u);
  auto moved = pos("a", BotKind::Futures, "ETHUSDT");
  EXPECT_TRUE(b.replace_position(moved));
  EXPECT_EQ(b.positions()[0].symbol, "ETHUSDT");
  EXPECT_EQ(b.positions()[1].symbol, "BTCUSDT");
  b.remove_position("a", BotKind::Futures);  // both of the pair go, with their open time
  EXPECT_EQ(b.position_count(), 1u);
  EXPECT_FALSE(b.opened_within_minute("a", BotKind::Futures, 10));

  EXPECT_TRUE(b.has_symbol_position(BotKind::Spot, "BTCUSDT", "1h"));
  EXPECT_FALSE(b.has_symbol_position(BotKind::Spot, "BTCUSDT", std::nullopt));
  EXPECT_FALSE(b.has_symbol_position(BotKind::Spot, "btcusdt", "1h"));
  b.push_position(pos("n", BotKind::Pump, "BTCUSDT"));
  EXPECT_TRUE(b.has_symbol_position(BotKind::Pump, "BTCUSDT", std::nullopt));
  EXPECT_FALSE(b.has_symbol_position(BotKind::Pump, "BTCUSDT", "1h"));
  EXPECT_TRUE(b.holds_symbol(BotKind::Spot, "btcUSDT"));
  EXPECT_FALSE(b.holds_symbol(BotKind::Futures, "BTCUSDT"));

  EXPECT_FALSE(b.add_position_unless_held(pos("z", BotKind::Spot, "btcusdt")));
  EXPECT_FALSE(b.add_position_unless_held(pos("a", BotKind::Spot, "SOLUSDT")));
  EXPECT_TRUE(b.add_position_unless_held(pos("z", BotKind::Futures, "btcusdt")));

  EXPECT_TRUE(b.claim_open_position("z", BotKind::Futures));
  EXPECT_FALSE(b.claim_open_position("z", BotKind::Futures));
  close_claim::release(b, "z", BotKind::Futures);
  EXPECT_TRUE(b.claim_open_position("z", BotKind::Futures));
  EXPECT_FALSE(b.claim_open_position("gone", BotKind::Futures));
  EXPECT_TRUE(close_claim::claim(b, "gone", BotKind::Futures));  // no claim was left behind

  EXPECT_FALSE(b.has_live_exposure());
  auto live = pos("l", BotKind::Futures, "XRPUSDT");
  live.live = true;
  b.push_position(live);
  EXPECT_TRUE(b.has_live_exposure());
}

TEST(TheBook, HolderOfASymbolIsAnyOtherKind) {
  const std::vector<engine::OpenPosition> book{pos("p", BotKind::Pine, "BTCUSDT"), pos("f", BotKind::Futures, "BTCUSDT"),
                                               pos("t", BotKind::TradingView, "ETHUSDT")};
  // A Pine position ahead in the book does not hide the futures one from the Pine bot,
  // and a TradingView position is seen by everyone but the TradingView bot.
  EXPECT_EQ(commands::holder_kind(book, "btcusdt", BotKind::Pine), BotKind::Futures);
  EXPECT_EQ(commands::holder_kind(book, "BTCUSDT", BotKind::TradingView), BotKind::Pine);
  EXPECT_EQ(commands::holder_kind(book, "ETHUSDT", BotKind::Pine), BotKind::TradingView);
  EXPECT_EQ(commands::holder_kind(book, "ETHUSDT", BotKind::TradingView), std::nullopt);
  EXPECT_EQ(commands::holder_kind(book, "SOLUSDT", BotKind::Pine), std::nullopt);
}

TEST(SkipRecording, FromTheSignalRecord) {
  fakes::TempDir dir;
  Process p(dir.path());
  signal::Signal s;
  s.id = "sig-7";
  s.symbol = "SOLUSDT";
  s.direction = Direction::Short;
  s.combo = "breakout";
  p.bots().record_skip(p.app, BotKind::Pump, s, engine::Skip{"notPumpSignal", std::nullopt});
  EXPECT_TRUE(p.bots().was_handled(BotKind::Pump, "sig-7"));
  EXPECT_EQ(skip_rows(p.store()),
            (std::vector<Row>{{"pump", "sig-7", "SOLUSDT", "short", "", "breakout", "notPumpSignal", ""}}));
  EXPECT_EQ(ring_reasons(p.bots()), std::vector<std::string>{"SOLUSDT notPumpSignal"});
}

TEST(SignalMemory, LimitsDropTheOldest) {
  BotManager b;
  for (int i = 0; i <= 2000; ++i) b.mark_handled(BotKind::Spot, "h" + std::to_string(i));
  EXPECT_FALSE(b.was_handled(BotKind::Spot, "h0"));
  EXPECT_TRUE(b.was_handled(BotKind::Spot, "h1"));
  EXPECT_TRUE(b.was_handled(BotKind::Spot, "h2000"));
  EXPECT_FALSE(b.was_handled(BotKind::Pump, "h5"));

  SignalMemory m;
  for (int i = 0; i <= 4000; ++i) EXPECT_TRUE(m.remember_skip(BotKind::Pump, "s" + std::to_string(i), "r"));
  EXPECT_EQ(m.skipped_count(BotKind::Pump), 4000u);
  EXPECT_TRUE(m.remember_skip(BotKind::Pump, "s0", "r"));  // dropped, so new again
  EXPECT_FALSE(m.remember_skip(BotKind::Pump, "s4000", "r"));
}

TEST(SignalMemory, ForgetConfigOutcomesKeepsTheOthers) {
  BotManager b;
  b.record_skip_once(BotKind::Futures, "a", "AUSDT", "lowDepth", std::nullopt);
  b.record_skip_once(BotKind::Futures, "a", "AUSDT", "lowDepth", std::nullopt);
  EXPECT_EQ(b.recent_skips().size(), 1u);
  b.record_skip_once(BotKind::Futures, "a", "AUSDT", "tooOld", std::nullopt);  // once-notes never mark handled
  EXPECT_FALSE(b.was_handled(BotKind::Futures, "a"));

  // Memory only: an application without a store records nothing on disk.
  lib::App bare(lib::AppOptions{});
  b.record_skip(bare, BotKind::Futures, SkipSubject{"a", "AUSDT", "long", "", ""}, "symbolFiltered", std::nullopt);
  b.record_skip(bare, BotKind::Futures, SkipSubject{"b", "BUSDT", "long", "", ""}, "expired", std::nullopt);
  b.mark_handled(BotKind::Futures, "c");
  EXPECT_EQ(b.handled_for_kind(BotKind::Futures), 5u);  // a, b, c handled; two skip pairs of a

  b.forget_config_outcomes(BotKind::Futures);
  EXPECT_FALSE(b.was_handled(BotKind::Futures, "a"));
  EXPECT_TRUE(b.was_handled(BotKind::Futures, "b"));
  EXPECT_TRUE(b.was_handled(BotKind::Futures, "c"));
  EXPECT_EQ(b.handled_for_kind(BotKind::Futures), 2u);
  EXPECT_TRUE(is_final_skip("liveStopBeyondLiquidation"));
  EXPECT_FALSE(is_final_skip("TooOld"));
}

}  // namespace
}  // namespace velmora::bot
