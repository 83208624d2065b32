#include "bot/strategy_live/seams.hpp"

#include <gtest/gtest.h>

#include "bot/strategy_live/checks.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "fakes/error_of.hpp"
#include "live_world.hpp"
#include "portfolio/snapshot.hpp"
#include "store/strategy/write.hpp"
#include "telegram/tasks.hpp"
#include "vault/commands.hpp"

namespace velmora::bot::strategy_live::testing {
namespace {

using fakes::error_of;

class LiveSeams : public LiveWorld {};

TEST_F(LiveSeams, EveryReaderSeesTheLiveStates) {
  add_key();
  auto bot = put_bot("sb");
  ASSERT_TRUE(store::strategy::register_bot(app(), strategies(), bot, 1));
  auto activity = app().state<vault::LiveActivity>();
  EXPECT_FALSE(activity->any_live());
  EXPECT_EQ(portfolio::snapshot(app()).open_positions, 0u);

  auto s = new_state(empty_state(), "BTCUSDT", "binance");
  live().put("sb", s);
  EXPECT_TRUE(activity->any_live());
  // Engaged: no edit; enabled and not armed in this run: no start.
  auto cfg = json::Codec<StrategyConfig>::write(bot.config);
  EXPECT_EQ(error_of(call("strategy_update", {{"id", "sb"}, {"config", cfg}})), "liveEditLocked");
  EXPECT_EQ(error_of(call("strategy_start", {{"id", "sb"}})), "liveArmRequired");
  live().arm("sb");
  auto started = call("strategy_start", {{"id", "sb"}});
  ASSERT_TRUE(started) << started.error();

  // A live position counts in the snapshot.
  s.last_real_qty = 0.01;
  s.last_entry_price = 100;
  live().put("sb", s);
  EXPECT_EQ(portfolio::snapshot(app()).open_positions, 1u);

  // The event scan marks an ended strategy with an engaged stored state as live.
  put_bot("sb_dead", RunState::Dead);
  live().put("sb_dead", s);
  persist_states(app());
  auto scan = telegram::tasks::collect_events(app());
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->dead_bots.size(), 1u);
  EXPECT_TRUE(scan->dead_bots[0].live);
  EXPECT_TRUE(scan->live);

  // A strategy held after a key reset: the close runs the book close, which stops it and forgets the position.
  s.exposure_since_ms.reset();
  live().put("sb", s);
  ASSERT_TRUE(store::meta::set(*app().state<store::StoreManager>(), "vault_reset_live_at", "2000"));
  auto closed = call("strategy_close", {{"id", "sb"}, {"mode", "market"}});
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(strategies().bot_snapshot("sb")->run_state, RunState::Stopped);
  EXPECT_FALSE(live().get("sb")->enabled);
  EXPECT_EQ(live().get("sb")->last_real_qty, 0.0);
}

}  // namespace
}  // namespace velmora::bot::strategy_live::testing
