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
