#include "bot/strategy_live/stored_ids.hpp"

#include <gtest/gtest.h>

#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "store/meta.hpp"

namespace velmora::bot::strategy_live {
namespace {

TEST(StoredLiveIds, KeysOfTheStoredStatesOrNoneWhenUnreadable) {
  fakes::TempDir dir;
  auto backend = lib::assemble(lib::AppOptions{.data_dir = dir.path()});
  auto& store = *backend.app->state<store::StoreManager>();
  EXPECT_EQ(stored_live_ids(*backend.app), LiveIds{});
  ASSERT_TRUE(store::meta::set(store, kLiveStateKey, R"({"sb_b":{"enabled":true},"sb_a":{}})"));
  EXPECT_EQ(stored_live_ids(*backend.app), (LiveIds{"sb_a", "sb_b"}));
  for (const char* bad : {"[]", "{", "{\"a\":1,\"a\":2}"}) {
    ASSERT_TRUE(store::meta::set(store, kLiveStateKey, bad));
    EXPECT_EQ(stored_live_ids(*backend.app), std::nullopt) << bad;
  }
  // The live strategies answer from their own record once they register it.
  backend.app->manage(std::make_shared<StoredLiveIdsSource>(StoredLiveIdsSource{[] { return LiveIds{"sb_z"}; }}));
  EXPECT_EQ(stored_live_ids(*backend.app), LiveIds{"sb_z"});
}

}  // namespace
}  // namespace velmora::bot::strategy_live
