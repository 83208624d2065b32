#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/env.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/url_opener.hpp"
#include "lib/dispatch.hpp"

namespace velmora::app {
namespace {
using fakes::ScopedEnv;

class AppCommandsTest : public ::testing::Test {
 protected:
  explicit AppCommandsTest(std::filesystem::path data = {})
      : opener(std::make_shared<fakes::RecordingUrlOpener>()),
        app(lib::AppOptions{.data_dir = data.empty() ? dir.path() : data, .opener = opener}),
        table(app) {
    register_commands(table);
    table.ready();
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> done;
    table.dispatch({name, std::move(payload), false, [&](lib::Reply r) { done.set_value(std::move(r)); }});
    return done.get_future().get();
  }

  fakes::TempDir dir;
  std::shared_ptr<fakes::RecordingUrlOpener> opener;
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(AppCommandsTest, AppInfoMembersInOrder) {
  auto r = call("app_info");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (const auto& [k, _] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "os", "arch", "headless", "webview", "liveBuild",
                                            "identifier", "dataDir"}));
  EXPECT_EQ((*r)["version"], "0.3.23");
  EXPECT_EQ((*r)["os"], "linux");
  EXPECT_EQ((*r)["arch"], "x86_64");
  EXPECT_TRUE((*r)["webview"].is_null());
  EXPECT_EQ((*r)["liveBuild"], true);
  EXPECT_EQ((*r)["identifier"], "com.ostrelquarven.velm");
  EXPECT_EQ((*r)["dataDir"], dir.path().string());
}

TEST_F(AppCommandsTest, AppInfoNamesTheRegisteredShell) {
  app.manage(std::make_shared<ShellInfo>(ShellInfo{"webkitgtk", "2.50.6", "2.50.6"}));
  auto r = call("app_info");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->begin().key(), "version");
  EXPECT_EQ((*r)["webkitgtk"], "2.50.6");
  EXPECT_EQ((*r)["webview"], "2.50.6");
  EXPECT_FALSE(r->contains("headless"));
}

TEST_F(AppCommandsTest, HelpLinksFollowTheServiceBase) {
  ScopedEnv base("VELMORA_API_BASE", "http://127.0.0.1:8123/");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"userGuide", "http://127.0.0.1:8123/velm"},
      {"webAccount", "http://127.0.0.1:8123/account"},
      {"webApiKeys", "http://127.0.0.1:8123/account/api-keys"},
      {"chart", "http://127.0.0.1:8123/chart"},
      {"source", std::string(kSourceRepository)},
      {"releases", std::string(kSourceRepository) + "/releases"},
      {"licence", std::string(kLicenceUrl)},
      {"support", "mailto:support@ostrelquarven.com"},
      {"security", "mailto:support@ostrelquarven.com?subject=security"},
  };
  std::vector<std::string> want;
  for (const auto& [link, target] : cases) {
    auto r = call("open_help_link", {{"link", link}});
    ASSERT_TRUE(r) << link << ": " << r.error();
    EXPECT_TRUE(r->is_null());
    want.push_back(target);
  }
  EXPECT_EQ(opener->opened(), want);
}

TEST_F(AppCommandsTest, UnknownHelpLinkFailsBeforeOpening) {
  for (const auto& link : std::vector<json::Value>{"UserGuide", "manual", 3}) {
    auto r = call("open_help_link", {{"link", link}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `link` for command `open_help_link`: ")) << r.error();
  }
  EXPECT_EQ(call("open_help_link", {{"link", "UserGuide"}}).error(),
            "invalid args `link` for command `open_help_link`: unknown variant `UserGuide`, expected one of "
            "`userGuide`, `webAccount`, `webApiKeys`, `chart`, `source`, `releases`, `licence`, `support`, "
            "`security`");
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(AppCommandsTest, OpenersErrorTextIsTheReply) {
  opener->fail_with("no handler for mailto");
  EXPECT_EQ(call("open_help_link", {{"link", "support"}}).error(), "no handler for mailto");
  EXPECT_EQ(call("open_data_dir").error(), "no handler for mailto");
  opener->fail_with("");
  EXPECT_TRUE(call("open_data_dir"));
  EXPECT_EQ(opener->opened().back(), dir.path().string());
}

TEST_F(AppCommandsTest, EndpointsNameTheHostsInUseAndKeepTheDeskId) {
  ScopedEnv testnet("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com");
  auto r = call("get_endpoints");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (const auto& [k, _] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"apiBase", "relayUrl", "deskId", "binanceFuturesBase",
                                            "binanceIsProduction"}));
  EXPECT_EQ((*r)["apiBase"], env::api_base());
  EXPECT_EQ((*r)["binanceFuturesBase"], "https://testnet.binancefuture.com");
  EXPECT_EQ((*r)["binanceIsProduction"], false);
  const std::string desk = (*r)["deskId"];
  EXPECT_TRUE(desk.starts_with("desk-")) << desk;
  EXPECT_EQ(endpoints::current(dir.path()).desk_id, desk) << "the desk id is kept in the data folder";
  EXPECT_EQ((*call("get_endpoints"))["deskId"], desk);
}

TEST(AppCommands, UnresolvableDataFolder) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
  auto opener = std::make_shared<fakes::RecordingUrlOpener>();
  lib::App app(lib::AppOptions{.opener = opener});
  EXPECT_EQ(commands::data_dir_path(app).error(), "unknown path: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_FALSE(commands::app_info(app).data_dir);
  EXPECT_TRUE(opener->opened().empty());
}

}  // namespace
}  // namespace velmora::app
