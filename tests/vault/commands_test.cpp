#include "vault/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "util/base64.hpp"
#include "vault/watchdog.hpp"

namespace velmora::vault {
namespace {

using namespace std::chrono_literals;

struct Event {
  std::string name;
  json::Value payload;
};

class VaultCommandsTest : public ::testing::Test {
 protected:
  VaultCommandsTest()
      : app(lib::AppOptions{.data_dir = dir.path(),
                            .events = [this](std::string_view n, const json::Value& p) {
                              std::lock_guard lk(mu);
                              events.push_back({std::string(n), p});
                            },
                            .clock = &clock}),
        table(app) {
    app.manage(std::make_shared<VaultManager>(salts, 30min, clock, VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    app.manage(std::make_shared<LiveActivity>(LiveActivity{[this] { return live.load(); }}));
    commands::register_commands(table);
    table.ready();
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  std::string error(const std::string& name, json::Value payload = json::Value::object()) {
    auto r = call(name, std::move(payload));
    return r ? "no error" : r.error();
  }
  std::string state() { return (*call("vault_status"))["state"].get<std::string>(); }
  VaultManager& vm() { return *app.state<VaultManager>(); }
  std::size_t event_count() {
    std::lock_guard lk(mu);
    return events.size();
  }

  fakes::TempDir dir;
  platform::ManualClock clock{1'700'000'000'000, 0};
  std::shared_ptr<platform::MemoryCredentialStore> salts = std::make_shared<platform::MemoryCredentialStore>();
  std::atomic<bool> live{false};
  std::mutex mu;
  std::vector<Event> events;
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(VaultCommandsTest, PasswordRules) {
  EXPECT_EQ(error("vault_create", {{"password", "1234567"}}), "vaultPasswordTooShort|8");
  auto r = call("vault_create", {{"password", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::Value::parse(R"({"state":"unlocked","credentialCount":0,"idleTimeoutMinutes":30})"));
  const std::string pw = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  EXPECT_EQ(error("vault_change_password", {{"current", "short"}, {"newPassword", "short"}}),
            "vaultPasswordTooShort|8");
  EXPECT_EQ(error("vault_change_password", {{"current", pw}, {"newPassword", pw}}), "vaultPasswordUnchanged");
  EXPECT_EQ(error("vault_change_password", {{"current", pw}, {"newPassword", "12345678"}}), "no error");
  EXPECT_EQ(error("vault_lock"), "no error");
  EXPECT_EQ(error("vault_unlock", {{"password", pw}}), "vaultWrongPassword");
  EXPECT_EQ(error("vault_unlock", {{"password", "12345678"}}), "no error");
  EXPECT_EQ(state(), "unlocked");
}

TEST_F(VaultCommandsTest, IdleMinutesArePersistedAndAppliedAtStart) {
  EXPECT_EQ(error("vault_set_idle_minutes", {{"minutes", 10}}), "vaultIdleInvalid");
  EXPECT_NE(error("vault_set_idle_minutes", {{"minutes", -5}}), "vaultIdleInvalid");  // the dispatcher refuses it
  auto r = call("vault_set_idle_minutes", {{"minutes", 43200}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["idleTimeoutMinutes"], 43200);
  EXPECT_EQ(store::meta::get(*app.state<store::StoreManager>(), commands::kIdleMinutesKey)->value(), "43200");

  struct Case {
    const char* stored;
    std::uint64_t minutes;
  };
  for (const Case c : {Case{" 240 ", 240}, Case{"+240", 240}, Case{"45", 30}, Case{"-240", 30}, Case{"abc", 30},
                       Case{"", 30}, Case{"99999999999999999999999", 30}}) {
    vm().idle_timer().set_timeout(30min);
    ASSERT_TRUE(store::meta::set(*app.state<store::StoreManager>(), commands::kIdleMinutesKey, c.stored));
    commands::apply_stored_idle_minutes(app);
    EXPECT_EQ(vm().status(dir.path() / "vault.velm").idle_timeout_minutes, c.minutes) << "'" << c.stored << "'";
  }
}

TEST_F(VaultCommandsTest, TouchAndTheWatchdogReportTheIdleLock) {
  ASSERT_TRUE(call("vault_create", {{"password", "password1"}}));
  const auto path = dir.path() / "vault.velm";
  ExchangeCredential c;
  c.exchange_id = "binance";
  c.label = "Main";
  ASSERT_TRUE(vm().add_credential(path, std::move(c)));

  clock.advance(30 * 60'000);
  auto r = call("vault_touch");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::Value::parse(R"({"state":"locked","credentialCount":0,"idleTimeoutMinutes":30})"));
  ASSERT_EQ(event_count(), 1u);
  EXPECT_EQ(events[0].name, "vault:auto-locked");
  EXPECT_EQ(events[0].payload, *r);
  ASSERT_TRUE(call("vault_touch"));
  EXPECT_EQ(event_count(), 1u) << "a locked vault is not touched and sends nothing";

  ASSERT_TRUE(call("vault_unlock", {{"password", "password1"}}));
  clock.advance(30 * 60'000);
  std::stop_source stop;
  std::thread dog([&] { watchdog::run(app, stop.get_token(), 5ms); });
  for (int i = 0; i < 400 && event_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  stop.request_stop();
  dog.join();
  ASSERT_EQ(event_count(), 2u);
  EXPECT_EQ(events[1].payload["state"], "locked");
}

TEST_F(VaultCommandsTest, LiveTradingGuards) {
  ASSERT_TRUE(call("vault_create", {{"password", "password1"}}));
  live = true;
  EXPECT_EQ(error("vault_lock"), "vaultBusyLive");
  EXPECT_EQ(error("vault_remove_credential", {{"exchangeId", "binance"}, {"label", "Main"}}), "vaultBusyLive");
  EXPECT_EQ(state(), "unlocked");
  EXPECT_EQ(error("vault_reset", {{"confirmation", "RESET"}}), "vaultResetBusyLive");
  vm().lock();
  EXPECT_EQ(error("vault_reset", {{"confirmation", "RESET"}}), "vaultResetBusyLive") << "its salt is still there";

  (void)salts->remove(kSaltEntry);
  clock.set_wall(1'700'000'123'456);
  auto r = call("vault_reset", {{"confirmation", " RESET "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["state"], "absent");
  EXPECT_EQ(store::meta::get(*app.state<store::StoreManager>(), commands::kResetLiveAtKey)->value(),
            "1700000123456");
}

TEST_F(VaultCommandsTest, ResetConfirmationAndFailedLiveResetRestoresTheStamp) {
  EXPECT_EQ(error("vault_reset", {{"confirmation", "reset"}}), "resetConfirmRequired");
  ASSERT_TRUE(call("vault_create", {{"password", "password1"}}));
  vm().lock();
  (void)salts->remove(kSaltEntry);
  live = true;
  // A file the reset cannot delete: a non-empty folder at "<file>.tmp".
  std::filesystem::create_directories(dir.path() / "vault.velm.tmp" / "x");
  EXPECT_EQ(error("vault_reset", {{"confirmation", "RESET"}}), "vaultDeleteFailed");
  EXPECT_EQ(store::meta::get(*app.state<store::StoreManager>(), commands::kResetLiveAtKey)->value(), "0");
  EXPECT_EQ(state(), "locked");
}

TEST_F(VaultCommandsTest, CredentialCommandsAnswerViews) {
  EXPECT_EQ(error("vault_list_credentials"), "vaultLocked");
  ASSERT_TRUE(call("vault_create", {{"password", "password1"}}));
  ExchangeCredential c;
  c.exchange_id = "okx";
  c.label = "Main";
  ASSERT_TRUE(vm().add_credential(dir.path() / "vault.velm", std::move(c)));
  auto r = call("vault_rename_credential", {{"exchangeId", "okx"}, {"label", "Main"}, {"newLabel", " Desk "}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0]["label"], "Desk");
  EXPECT_EQ(error("vault_rename_credential", {{"exchangeId", "okx"}, {"label", "Desk"}, {"newLabel", "  "}}),
            "credentialLabelInvalid|40");
  EXPECT_EQ(*call("vault_remove_credential", {{"exchangeId", "okx"}, {"label", "Desk"}}), json::Value::array());

  EXPECT_EQ(*call("vault_ed25519_pending"), nullptr);
  auto pem = call("vault_ed25519_generate");
  ASSERT_TRUE(pem && pem->is_string());
  EXPECT_EQ(*call("vault_ed25519_pending"), *pem);
  EXPECT_EQ(*call("vault_ed25519_discard"), nullptr);
  EXPECT_EQ(*call("vault_ed25519_pending"), nullptr);
  EXPECT_EQ(table.find("vault_add_credential"), nullptr) << "comes with the exchange check";
}

}  // namespace
}  // namespace velmora::vault
