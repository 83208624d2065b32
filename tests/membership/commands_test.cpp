#include "membership/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/cli.hpp"
#include "fakes/error_of.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "membership/manager.hpp"
#include "membership/persisted.hpp"

namespace velmora::membership {
namespace {

using fakes::error_of;
using fakes::MakerService;

constexpr const char* kAnn = R"({"authenticated":true,"email":"ann@example.com","displayName":"Ann","admin":true})";
constexpr const char* kSignedOut = R"({"authenticated":false,"admin":false})";

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    svc.add_account({"u1", "ann@example.com", "pw", "admin", "Ann"});
    svc.add_account({"u2", "bob@example.com", "pw2", "", "Bob"});
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(
        lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  std::string text(const lib::Reply& r) { return r ? r->dump() : "error " + r.error(); }
  lib::Reply login(const char* email, const char* password) {
    return call("membership_login", {{"email", email}, {"password", password}});
  }

  MakerService svc;
  fakes::ScopedEnv base{"VELMORA_API_BASE", svc.base_url().c_str()};
  fakes::TempDir dir;
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  lib::Backend backend = [this] {
    auto b = lib::assemble(lib::AppOptions{.data_dir = dir.path(), .credentials = store});
    b.dispatcher->ready();
    return b;
  }();
};

TEST_F(CommandsTest, ManagerTakesTheServiceAddressFromTheEnvironment) {
  EXPECT_EQ(backend.app->state<MembershipManager>()->api_base(), svc.base_url());
}

TEST_F(CommandsTest, SignInReplacesTheSessionAndStatusFollows) {
  EXPECT_EQ(text(call("membership_status")), kSignedOut);
  EXPECT_EQ(text(login("ann@example.com", "pw")), kAnn);
  EXPECT_EQ(text(call("membership_status")), kAnn);
  EXPECT_EQ(text(call("membership_refresh")), kAnn);
  EXPECT_EQ(svc.count("POST", MakerService::kRefresh), 0u);
  EXPECT_EQ(text(login("bob@example.com", "pw2")),
            R"({"authenticated":true,"email":"bob@example.com","displayName":"Bob","admin":false})");
  EXPECT_NE(store->peek(kSessionEntry)->find("bob@example.com"), std::string::npos);
}

TEST_F(CommandsTest, FailedSignInLeavesEverythingAsItWas) {
  ASSERT_TRUE(login("ann@example.com", "pw"));
  const auto entry = store->peek(kSessionEntry);
  EXPECT_EQ(error_of(login("ann@example.com", "wrong")), "serverRejected|Invalid email or password");
  svc.server().reply("POST", MakerService::kLogin,
                     {200, R"({"two_factor_required":true,"access_token":"a","refresh_token":"r"})"});
  EXPECT_EQ(error_of(login("bob@example.com", "pw2")), "twoFactorUnsupported");
  EXPECT_EQ(text(call("membership_status")), kAnn);
  EXPECT_EQ(store->peek(kSessionEntry), entry);
}

TEST_F(CommandsTest, TwoFactorLeavesNoSessionAndNoEntry) {
  svc.server().reply("POST", MakerService::kLogin, {200, R"({"two_factor_required":true})"});
  EXPECT_EQ(error_of(login("ann@example.com", "pw")), "twoFactorUnsupported");
  EXPECT_EQ(text(call("membership_status")), kSignedOut);
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsAreRefusedBeforeTheBody) {
  EXPECT_NE(error_of(call("membership_login", {{"email", "ann@example.com"}})), "no error");
  EXPECT_NE(error_of(call("membership_login", {{"email", "ann@example.com"}, {"password", 5}})), "no error");
  EXPECT_EQ(svc.count("POST", MakerService::kLogin), 0u);
}

TEST_F(CommandsTest, SignOutDeletesTheEntrySoRestoreSendsNothing) {
  ASSERT_TRUE(login("ann@example.com", "pw"));
  EXPECT_EQ(text(call("membership_logout")), kSignedOut);
  EXPECT_EQ(text(call("membership_logout")), kSignedOut);
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
  EXPECT_EQ(text(call("membership_restore")), kSignedOut);
  EXPECT_EQ(svc.count("POST", MakerService::kRefresh), 0u);
}

TEST_F(CommandsTest, RestoreUsesTheStoredSession) {
  save_session(*store, PersistedSession::make(svc.issue_refresh_token("ann@example.com"),
                                              AuthUser{"u1", "ann@example.com", "", "Old name"}));
  EXPECT_EQ(text(call("membership_restore")), kAnn);
  EXPECT_EQ(svc.count("POST", MakerService::kLogin), 0u) << "no password needed";
}

TEST_F(CommandsTest, StoreUnavailableSignsInForThisRunOnly) {
  store->fail_all();
  EXPECT_EQ(text(login("ann@example.com", "pw")), kAnn);
  store->set_failing({});
  EXPECT_EQ(store->peek(kSessionEntry), std::nullopt);
}

// ---- end to end: the real program and the real Secret Service ------------------------------

bool any_file_holds(const std::filesystem::path& root, const std::string& needle) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(MembershipCli, SessionSurvivesARestartInTheKeyring) {
  // The program uses the application's own entry name, so only a private keyring (tests/with-keyring) will do.
  VELMORA_NEED_PRIVATE_KEYRING();
  MakerService svc;
  svc.add_account({"u1", "ann@example.com", "pw", "admin", "Ann"});
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_API_BASE", svc.base_url()}};
  const auto run = [&](const std::string& args) { return fakes::run_cli(env, args); };

  auto r = run(R"(invoke membership_login '{"email":"ann@example.com","password":"pw"}')");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string(kAnn) + "\n");

  // A new process starts signed out and comes back from the keyring without the password.
  r = run("invoke membership_status");
  EXPECT_EQ(r.out, std::string(kSignedOut) + "\n");
  r = run("invoke membership_restore");
  EXPECT_EQ(r.out, std::string(kAnn) + "\n");
  const auto refreshes = svc.server().requests("POST", MakerService::kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(svc.count("POST", MakerService::kLogin), 1u);
  EXPECT_FALSE(any_file_holds(home.path(), "refresh-")) << "the session lives in the keyring only";

  r = run("invoke membership_logout");
  EXPECT_EQ(r.out, std::string(kSignedOut) + "\n");
  r = run("invoke membership_restore");
  EXPECT_EQ(r.out, std::string(kSignedOut) + "\n");
  EXPECT_EQ(svc.count("POST", MakerService::kRefresh), 1u);
}

}  // namespace
}  // namespace velmora::membership
