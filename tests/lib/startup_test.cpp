#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include "fakes/main_window.hpp"
#include "fakes/temp_dir.hpp"
#include "bot/manager.hpp"
#include "platform/credential_store.hpp"
#include "vault/commands.hpp"

namespace velmora::lib {
namespace {

TEST(FitMainWindow, MaximisesOnlyWhenLargerThanTheWorkArea) {
  struct Case {
    std::optional<WindowSize> size, area;
    bool maximised;
  };
  const std::vector<Case> cases{
      {WindowSize{1618, 874}, WindowSize{1600, 860}, true},
      {WindowSize{1618, 874}, WindowSize{1920, 1040}, false},
      {WindowSize{1618, 874}, WindowSize{1618, 874}, false},
      {WindowSize{1618, 874}, WindowSize{1700, 800}, true},  // taller only
      {WindowSize{1618, 874}, WindowSize{1500, 1000}, true},  // wider only
      {std::nullopt, WindowSize{800, 600}, false},
      {WindowSize{1618, 874}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fakes::RecordingWindow w;
    w.size = c.size;
    w.area = c.area;
    fit_main_window(&w);
    EXPECT_EQ(!w.calls.empty(), c.maximised);
  }
  fit_main_window(nullptr);
}

TEST(Setup, FitsTheWindowAfterTakingTheLock) {
  fakes::TempDir dir;
  App app(AppOptions{.data_dir = dir.path()});
  fakes::RecordingWindow w;
  w.size = WindowSize{1618, 874};
  w.area = WindowSize{1280, 1000};
  EXPECT_FALSE(setup(app, &w));
  EXPECT_EQ(w.calls, std::vector<std::string>{"maximise"});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "velm.lock"));
}

TEST(Setup, TheVaultAsksTheBotsWhetherLiveTradingRuns) {
  fakes::TempDir dir;
  auto backend = assemble(AppOptions{.data_dir = dir.path(),
                                     .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  ASSERT_FALSE(setup(*backend.app, nullptr));
  EXPECT_TRUE(vault::commands::ensure_not_live(*backend.app));
  bot::engine::OpenPosition p;
  p.signal_id = "s";
  p.symbol = "BTCUSDT";
  p.live = true;
  backend.app->state<bot::BotManager>()->push_position(p);
  EXPECT_EQ(vault::commands::ensure_not_live(*backend.app).error(), "vaultBusyLive");
}

}  // namespace
}  // namespace velmora::lib

#include "bot/manager.hpp"
#include "fakes/maker_service.hpp"
#include "platform/credential_store.hpp"

namespace velmora::lib {
namespace {

TEST(Setup, StartsTheMarketRefreshWhichStoresTheRegime) {
  fakes::MakerService svc;
  svc.serve_btc_macro(R"({"price":1,"trend":"up","market_phase":"DUMPING"})");
  fakes::ScopedEnv base("VELMORA_API_BASE", svc.base_url().c_str());
  fakes::TempDir dir;
  auto b = assemble(AppOptions{.data_dir = dir.path(), .credentials = std::make_shared<platform::MemoryCredentialStore>()});
  EXPECT_FALSE(setup(*b.app, nullptr));
  ASSERT_TRUE(svc.server().wait_for_requests("GET", fakes::MakerService::kBtcMacro, 1));
  const auto bots = b.app->state<bot::BotManager>();
  for (int i = 0; i < 200 && bots->btc_regime() != bot::BtcRegime::Break; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(bots->btc_regime(), bot::BtcRegime::Break);
  b.app->runtime().shutdown();
}

}  // namespace
}  // namespace velmora::lib

#include "bot/engine/position.hpp"
#include "bot/strategy_live/state.hpp"
#include "bot/strategy_live/stored_ids.hpp"
#include "exchange/own_orders.hpp"
#include "exchange/protective_ids.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/text.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"

namespace velmora::lib {
namespace {

// The data folder holds an id made while the clock ran an hour ahead (it was set back since): after the start the
// first id made lies above it, wherever it is kept.
TEST(Setup, TheFirstProtectiveIdLiesAboveEveryStoredOne) {
  namespace ids = exchange::protective_ids;
  const std::int64_t ahead = static_cast<std::int64_t>(exchange::providers::binance_http::now_ms() + 3'600'000) * 10;
  struct Case {
    const char* name;
    std::function<void(store::StoreManager&)> keep;
  };
  const std::vector<Case> cases{
      {"a strategy's stop",
       [&](store::StoreManager& s) {
         bot::strategy_live::LiveState state;
         state.stop_algo_id = ahead;
         ASSERT_TRUE(store::meta::set(s, bot::strategy_live::kLiveStateKey,
                                      R"({"sb1":)" + json::write_text(state) + "}"));
       }},
      {"a book position's take-profit",
       [&](store::StoreManager& s) {
         bot::engine::OpenPosition p;
         p.signal_id = "s1";
         p.symbol = "BTCUSDT";
         p.exchange_id = "okx";
         p.live = true;
         p.stop_algo_id = ahead - 20;
         p.tp_algo_id = ahead + 1;
         ASSERT_TRUE(store::positions::upsert_position(s, p, 1));
       }},
      {"a stored request",
       [&](store::StoreManager& s) {
         const exchange::ProtectiveRequestBook book{
             {exchange::ProtectiveRequest{"okx", "BTCUSDT", false, 95.0, 1, ahead, std::nullopt}}};
         ASSERT_TRUE(store::meta::set(s, exchange::kProtectiveRequestsKey, json::write_text(book)));
       }},
  };
  // Later tests mint from the clock again.
  const struct Fresh {
    ~Fresh() { ids::reset(); }
  } fresh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ids::reset();
    fakes::TempDir dir;
    {
      auto before = assemble(AppOptions{.data_dir = dir.path(),
                                        .credentials = std::make_shared<platform::MemoryCredentialStore>()});
      c.keep(*before.app->state<store::StoreManager>());
    }
    auto b = assemble(AppOptions{.data_dir = dir.path(),
                                 .credentials = std::make_shared<platform::MemoryCredentialStore>()});
    ASSERT_FALSE(setup(*b.app, nullptr));
    const std::int64_t first = ids::next();
    EXPECT_GT(first, ahead);
    EXPECT_LE(first, ahead + 10);  // just above it: the time read back from it stays near the clock's
    b.app->runtime().shutdown();
  }
}

}  // namespace
}  // namespace velmora::lib
