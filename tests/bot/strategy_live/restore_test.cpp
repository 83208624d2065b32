#include "bot/strategy_live/restore.hpp"

#include <gtest/gtest.h>

#include "bot/manager.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "json/text.hpp"
#include "live_world.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

class LiveRestore : public LiveWorld {
 protected:
  void stored(const std::string& text) {
    ASSERT_TRUE(store::meta::set(*app().state<store::StoreManager>(), kLiveStateKey, text));
  }
  static std::string state_text(bool enabled, std::uint64_t last_sync, double synced = 0.0) {
    LiveState s;
    s.enabled = enabled;
    s.last_sync_ms = last_sync;
    s.synced_qty = synced;
    s.blind_since = 1;
    return json::write_text(s);
  }
  std::vector<std::string> skips() {
    std::vector<std::string> out;
    for (const auto& r : app().state<BotManager>()->recent_skips())
      out.push_back(r.symbol + " " + r.reason + " " + r.detail.value_or(""));
    return out;
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& n : strategies().notes()) out.push_back(n.bot_id + " " + n.symbol + " " + n.key);
    return out;
  }
  bool engine_running() { return app().state<BotManager>()->engine_started(); }
};

TEST_F(LiveRestore, NothingStored) {
  restore_on_start(app());
  EXPECT_TRUE(live().snapshot().empty());
  EXPECT_TRUE(skips().empty());
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(engine_running());
}

TEST_F(LiveRestore, BlindSinceForEnabledStatesNothingArmedNothingPersisted) {
  const std::uint64_t hour_ago = kNow - 3'600'000;
  const std::string text = R"({"sb_old":)" + state_text(true, hour_ago) + R"(,"sb_new":)" + state_text(true, kNow - 1000) +
                           R"(,"sb_off":)" + state_text(false, 5, 0.01) + "}";
  stored(text);
  live().arm("sb_old");  // as if left from before; a fresh start begins empty
  live().disarm("sb_old");
  restore_on_start(app());
  EXPECT_EQ(live().get("sb_old")->blind_since, hour_ago);
  EXPECT_EQ(live().get("sb_new")->blind_since, kNow - 120'001);
  EXPECT_EQ(live().get("sb_off")->blind_since, 1u);  // disabled: unchanged
  EXPECT_FALSE(live().is_armed("sb_old") || live().is_armed("sb_new"));
  EXPECT_EQ(meta(kLiveStateKey), text);
  EXPECT_TRUE(engine_running());
}

TEST_F(LiveRestore, UndecodableMembersAreSetAsideStoppedAndReported) {
  put_bot("sb_bad", RunState::InCycle, "ETHUSDT");
  const std::string text = R"({"sb_bad":{"syncedQty":1},"sb_gone":[1],"sb_ok":)" + state_text(false, 5) + "}";
  stored(text);
  restore_on_start(app());
  EXPECT_EQ(meta(std::string(kLiveStateKey) + ".unreadable." + std::to_string(kNow)), text);
  EXPECT_EQ(strategies().bot_snapshot("sb_bad")->run_state, RunState::Stopped);
  EXPECT_EQ(notes(), (std::vector<std::string>{"sb_gone  liveStateUnreadable", "sb_bad ETHUSDT liveStateUnreadable"}));
  EXPECT_EQ(skips(), (std::vector<std::string>{"ETHUSDT restoreLiveBlocked sb_bad", "— restoreLiveBlocked sb_gone"}));
  EXPECT_TRUE(live().get("sb_ok"));
  EXPECT_FALSE(engine_running());  // nothing live
  // The next write of the map leaves the bad members out.
  persist_states(app());
  EXPECT_EQ(load_states(app()).undecodable_ids, std::vector<std::string>{});
}

TEST_F(LiveRestore, StatesWithImpossibleAmountsAreSetAsideLikeUndecodableOnes) {
  put_bot("sb_neg", RunState::InCycle, "ETHUSDT");
  put_bot("sb_stop", RunState::InCycle, "BTCUSDT");
  auto damaged = [](const char* member, double v) {
    auto value = json::Codec<LiveState>::write(LiveState{.enabled = true, .synced_qty = 0.01});
    value[member] = v;
    return json::to_text(value);
  };
  const std::string text = R"({"sb_neg":)" + damaged("lastEntryPrice", -3) + R"(,"sb_stop":)" +
                           damaged("stopPx", 0) + R"(,"sb_ok":)" + state_text(false, 5) + "}";
  stored(text);
  restore_on_start(app());
  EXPECT_EQ(meta(std::string(kLiveStateKey) + ".unreadable." + std::to_string(kNow)), text);
  for (const char* id : {"sb_neg", "sb_stop"}) {
    EXPECT_EQ(strategies().bot_snapshot(id)->run_state, RunState::Stopped) << id;
    EXPECT_FALSE(live().get(id)) << id;
  }
  EXPECT_EQ(notes(), (std::vector<std::string>{"sb_stop BTCUSDT liveStateUnreadable", "sb_neg ETHUSDT liveStateUnreadable"}));
  EXPECT_TRUE(live().get("sb_ok"));
}

TEST_F(LiveRestore, UnreadableValue) {
  stored("[1,2]");
  restore_on_start(app());
  EXPECT_EQ(meta(std::string(kLiveStateKey) + ".unreadable." + std::to_string(kNow)), "[1,2]");
  EXPECT_EQ(skips(), std::vector<std::string>{"— restoreLiveBlocked DCA/Grid"});
  EXPECT_TRUE(live().snapshot().empty());
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
