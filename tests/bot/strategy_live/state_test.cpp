#include "bot/strategy_live/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bot/strategy/manager.hpp"
#include "bot/strategy_live/live_use.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "store/meta.hpp"
#include "store/strategy/write.hpp"

namespace velmora::bot::strategy_live {
namespace {

constexpr const char* kFull =
    R"({"enabled":true,"syncedQty":0.5,"seq":4,"orderN":2,"preparedSeq":4,"stopAlgoId":-9007199254740993,)"
    R"("stopPx":61000.5,"halted":null,"lastRealQty":0.5,"lastEntryPrice":62000.0,"lastUnrealized":-1.25,)"
    R"("lastSyncMs":1700000000000,"pendingCheck":true,"closedSeq":3,"blindSince":null,"failCount":1,)"
    R"("symbol":"BTCUSDT","unprotected":false,"pilotCyclesLeft":2,"cycleFactor":0.25,"venue":"bybit",)"
    R"("exposureSinceMs":1699999999000})";
// The nine required members only.
constexpr const char* kBare =
    R"({"enabled":false,"syncedQty":0,"seq":0,"orderN":0,"preparedSeq":0,"lastRealQty":0,"lastEntryPrice":0,)"
    R"("lastUnrealized":0,"lastSyncMs":0})";

Result<LiveState> read(std::string_view text) { return json::read_text<LiveState>(text); }

TEST(LiveStateRecord, ReadsWritesAndRefuses) {
  auto full = read(kFull);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->stop_algo_id, -9007199254740993LL);
  EXPECT_EQ(full->venue, "bybit");
  EXPECT_EQ(json::write_text(*full), std::string(kFull));

  auto bare = read(kBare);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->venue, "binance");
  EXPECT_EQ(bare->cycle_factor, 0.0);
  EXPECT_EQ(bare->pilot_cycles_left, 0u);
  EXPECT_FALSE(bare->pending_check || bare->unprotected || bare->symbol || bare->blind_since);
  // Absent options are written as null, except the exposure time, which is left out: 21 members.
  const auto written = json::parse_strict(json::write_text(*bare));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 21u);
  EXPECT_FALSE(written->contains("exposureSinceMs"));
  EXPECT_TRUE((*written)["stopAlgoId"].is_null() && (*written)["symbol"].is_null());
  EXPECT_EQ((*written)["venue"], "binance");

  // An empty venue is written unchanged; a non-finite number is written as null.
  auto empty_venue = empty_state();
  empty_venue.last_unrealized = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(json::write_text(empty_venue).find(R"("lastUnrealized":null)"), std::string::npos);
  EXPECT_NE(json::write_text(empty_venue).find(R"("venue":"")"), std::string::npos);

  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"syncedQty":0,"seq":0,"orderN":0,"preparedSeq":0,"lastRealQty":0,"lastEntryPrice":0,)"
       R"("lastUnrealized":0,"lastSyncMs":0})",
       false},  // no `enabled`
      {R"({"enabled":true,"enabled":true,"syncedQty":0,"seq":0,"orderN":0,"preparedSeq":0,"lastRealQty":0,)"
       R"("lastEntryPrice":0,"lastUnrealized":0,"lastSyncMs":0})",
       false},  // a member given twice
      {R"({"enabled":1,"syncedQty":0,"seq":0,"orderN":0,"preparedSeq":0,"lastRealQty":0,"lastEntryPrice":0,)"
       R"("lastUnrealized":0,"lastSyncMs":0})",
       false},
      {R"({"enabled":true,"syncedQty":1,"seq":2.0,"orderN":0,"preparedSeq":0,"lastRealQty":0,"lastEntryPrice":0,)"
       R"("lastUnrealized":0,"lastSyncMs":0})",
       false},  // an integer member written as a float
      {R"({"enabled":true,"syncedQty":1,"seq":4294967296,"orderN":0,"preparedSeq":0,"lastRealQty":0,)"
       R"("lastEntryPrice":0,"lastUnrealized":0,"lastSyncMs":0})",
       false},  // beyond 32 bits
      {R"({"enabled":true,"syncedQty":1,"seq":1,"orderN":0,"preparedSeq":0,"lastRealQty":0,)"
       R"("lastEntryPrice":0,"lastUnrealized":0,"lastSyncMs":0,"closedSeq":-1})",
       false},
      {R"({"enabled":true,"syncedQty":1,"seq":1,"orderN":0,"preparedSeq":0,"lastRealQty":0,)"
       R"("lastEntryPrice":0,"lastUnrealized":0,"lastSyncMs":0,"other":[1,2],"halted":null})",
       true},  // other names ignored, null for an option
      {"[true,0,1,0,0,null,null,null,0,0,0,5]", true},
      {"[true,0,1,0,0,null,null,null,0,0,0]", false},  // eleven values
      {"[true,0,1,0,0,null,null,null,0,0,0,5,false,null,null,0,\"ETHUSDT\",false,3,1,\"okx\",7]", true},
      {"[true,0,1,0,0,null,null,null,0,0,0,5,false,null,null,0,\"ETHUSDT\",false,3,1,\"okx\",7,9]", true},
      {"[true,0,1,0,0,null,null,null,0,0,0,5,false,null,null,0,\"ETHUSDT\",false,3,1,\"okx\",7,9,1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text).has_value(), c.ok) << c.text;
  auto twelve = read("[true,0,1,0,0,null,null,null,0,0,0,5]");
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->venue, "binance");
  EXPECT_EQ(twelve->last_sync_ms, 5u);
  auto all = read("[true,0,1,0,0,null,null,null,0,0,0,5,false,null,null,0,\"ETHUSDT\",false,3,1,\"okx\",7]");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->exposure_since_ms, 7u);
  EXPECT_EQ(all->venue, "okx");
  EXPECT_FALSE(all->stop_undecided_since);
  // The time an unreadable stop fate was first met is kept, and left out while there is none.
  auto waiting = *all;
  waiting.stop_undecided_since = 1700000000000;
  EXPECT_NE(json::write_text(waiting).find(R"("stopUndecidedSince":1700000000000)"), std::string::npos);
  const auto back = read(json::write_text(waiting));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, waiting);
}

LiveState state(bool enabled, double synced = 0.0, double real = 0.0, std::string symbol = "BTCUSDT") {
  LiveState s;
  s.enabled = enabled;
  s.synced_qty = synced;
  s.last_real_qty = real;
  s.symbol = std::move(symbol);
  return s;
}

TEST(StrategyLiveManager, CountsStopsAndArming) {
  StrategyLiveManager m;
  EXPECT_FALSE(m.any_live());
  m.put("a", state(true));
  auto halted = state(false);
  halted.halted = "liveMismatch";
  halted.stop_algo_id = 5;
  m.put("b", halted);
  auto no_symbol = state(false);
  no_symbol.symbol.reset();
  no_symbol.stop_algo_id = 6;
  m.put("c", no_symbol);
  EXPECT_TRUE(m.any_live());
  EXPECT_EQ(m.enabled_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(m.live_counts().enabled, 1u);
  EXPECT_EQ(m.live_counts().halted, 1u);
  EXPECT_EQ(m.live_stops(), (std::vector<std::pair<std::string, std::int64_t>>{{"BTCUSDT", 5}}));

  m.put("a", state(false, 0.0, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(m.any_live());  // NaN counts as holding a quantity
  m.put("a", state(false));
  EXPECT_FALSE(m.any_live());

  m.disarm("x");
  m.arm("a");
  m.arm("a");
  EXPECT_TRUE(m.is_armed("a"));
  m.disarm("a");
  EXPECT_FALSE(m.is_armed("a"));
}

TEST(StrategyLiveManager, StepStoreKeepsTheLowerPilotCount) {
  StrategyLiveManager m;
  auto s = state(true);
  s.pilot_cycles_left = 3;
  m.put("a", s);
  // The step copied the state, end-pilot lowered the map's count, then the step stores its copy.
  auto copy = *m.get("a");
  auto ended = *m.get("a");
  ended.pilot_cycles_left = 0;
  m.put("a", ended);
  copy.seq = 9;
  m.put_from_step("a", copy);
  EXPECT_EQ(m.get("a")->pilot_cycles_left, 0u);
  EXPECT_EQ(m.get("a")->seq, 9u);
  // A step lowering the count itself keeps its own.
  copy.pilot_cycles_left = 2;
  m.put("a", s);
  m.put_from_step("a", copy);
  EXPECT_EQ(m.get("a")->pilot_cycles_left, 2u);
}

class LiveStore : public ::testing::Test {
 protected:
  lib::App& app() { return *backend.app; }
  store::StoreManager& store() { return *app().state<store::StoreManager>(); }
  StrategyLiveManager& live() { return *app().state<StrategyLiveManager>(); }
  strategy::StrategyManager& strategies() { return *app().state<strategy::StrategyManager>(); }
  void stored(const std::string& text) { ASSERT_TRUE(store::meta::set(store(), kLiveStateKey, text)); }

  strategy::StrategyBot bot(std::string id, std::string symbol, strategy::RunState run) {
    strategy::StrategyBot b;
    b.id = std::move(id);
    b.config.exchange_id = "binance";
    b.config.symbol = std::move(symbol);
    b.config.budget = 100;
    b.created_at = 1;
    b.run_state = run;
    strategies().upsert_bot(b);
    return b;
  }

  fakes::TempDir dir;
  platform::ManualClock clock{5'000'000};
  lib::Backend backend = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock});
};

TEST_F(LiveStore, LoadsMemberByMemberAndListsEngagedIds) {
  auto none = load_states(app());
  EXPECT_FALSE(none.unreadable);
  EXPECT_TRUE(none.states.empty());
  EXPECT_FALSE(none.raw_text);
  EXPECT_EQ(stored_live_ids(app()), LiveIds{});

  const std::string mixed = std::string(R"({"sb_z":{"syncedQty":1},"sb_full":)") + kFull + R"(,"sb_flat":)" + kBare +
                            R"(,"sb_held":[false,0,0,0,0,null,null,null,0.5,0,0,0],"sb_a":7})";
  stored(mixed);
  auto loaded = load_states(app());
  EXPECT_FALSE(loaded.unreadable);
  EXPECT_EQ(loaded.raw_text, mixed);
  EXPECT_EQ(loaded.undecodable_ids, (std::vector<std::string>{"sb_a", "sb_z"}));
  EXPECT_EQ(loaded.states.size(), 3u);
  EXPECT_EQ(loaded.states.at("sb_full").pilot_cycles_left, 2u);
  // Disabled and flat is not listed; one still holding a read quantity and the undecodable ones are.
  EXPECT_EQ(stored_live_ids(app()), (LiveIds{"sb_a", "sb_full", "sb_held", "sb_z"}));

  for (const char* bad : {"[]", "{", "not json", R"("text")"}) {
    stored(bad);
    auto l = load_states(app());
    EXPECT_TRUE(l.unreadable) << bad;
    EXPECT_TRUE(l.states.empty());
    EXPECT_EQ(l.raw_text, std::string(bad));
    EXPECT_EQ(stored_live_ids(app()), std::nullopt) << bad;
  }
}

TEST_F(LiveStore, PersistsTheWholeMapAndReadsItBack) {
  auto a = *read(kFull);
  live().put("sb_a", a);
  live().put("sb_b", empty_state());
  live().arm("sb_a");
  persist_states(app());
  auto loaded = load_states(app());
  EXPECT_TRUE(loaded.undecodable_ids.empty());
  ASSERT_EQ(loaded.states.size(), 2u);
  EXPECT_EQ(loaded.states.at("sb_a"), a);
  EXPECT_EQ(loaded.states.at("sb_b"), empty_state());
  // Arming is never stored.
  EXPECT_EQ(loaded.raw_text->find("armed"), std::string::npos);
}

TEST_F(LiveStore, SymbolUseEngagementBlindnessAndStop) {
  bot("sb_on", "BTCUSDT", strategy::RunState::Armed);
  bot("sb_read", "ETHUSDT", strategy::RunState::Stopped);
  bot("sb_synced", "SOLUSDT", strategy::RunState::Dead);
  live().put("sb_on", state(true));
  live().put("sb_read", state(false, 0.0, 0.5));
  live().put("sb_synced", state(false, std::numeric_limits<double>::quiet_NaN()));
  live().put("sb_gone", state(true, 0.0, 0.0, "XRPUSDT"));
  EXPECT_TRUE(symbol_in_live_use(app(), "BTCUSDT"));
  EXPECT_FALSE(symbol_in_live_use(app(), "btcusdt"));
  EXPECT_FALSE(symbol_in_live_use(app(), "ETHUSDT"));  // only a read quantity
  EXPECT_TRUE(symbol_in_live_use(app(), "SOLUSDT"));
  EXPECT_FALSE(symbol_in_live_use(app(), "XRPUSDT"));  // its strategy is gone
  EXPECT_TRUE(is_engaged(app(), "sb_read"));
  EXPECT_FALSE(is_engaged(app(), "sb_none"));
  EXPECT_EQ(live_counts(app()).enabled, 2u);

  mark_blind_since(app(), "sb_on");
  EXPECT_EQ(live().get("sb_on")->blind_since, 5'000'000u);
  clock.set_wall(6'000'000);
  mark_blind_since(app(), "sb_on");
  EXPECT_EQ(live().get("sb_on")->blind_since, 5'000'000u);
  mark_blind_since(app(), "sb_none");
  EXPECT_FALSE(live().get("sb_none"));

  // A dead strategy stays dead but its row is still written.
  ASSERT_TRUE(store::strategy::register_bot(app(), strategies(), *strategies().bot_snapshot("sb_synced"), 1));
  stop_strategy(app(), "sb_on");
  stop_strategy(app(), "sb_synced");
  stop_strategy(app(), "sb_none");
  EXPECT_EQ(strategies().bot_snapshot("sb_on")->run_state, strategy::RunState::Stopped);
  EXPECT_EQ(strategies().bot_snapshot("sb_synced")->run_state, strategy::RunState::Dead);
  fakes::SqliteFile file(dir.path() / "velm.db");
  EXPECT_EQ(file.rows("SELECT run_state FROM strategy_bots WHERE id = 'sb_synced'"),
            std::vector<std::string>{"dead"});
}

}  // namespace
}  // namespace velmora::bot::strategy_live
