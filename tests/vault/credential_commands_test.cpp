#include "vault/credential_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "exchange/binance_world.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "platform/credential_store.hpp"

namespace velmora::vault {
namespace {

using namespace std::chrono_literals;
using exchange::testing::BinanceWorld;
using fakes::FakeBinance;

constexpr const char* kPath = "/sapi/v1/account/apiRestrictions";
constexpr const char* kPassword = "correct horse battery";

class CredentialCommands : public BinanceWorld {
 protected:
  CredentialCommands() : app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock}), table(app) {
    app.manage(std::make_shared<VaultManager>(std::make_shared<platform::MemoryCredentialStore>(), 30min, clock,
                                              VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<exchange::ExchangeManager>());
    app.manage(std::make_shared<LiveActivity>(LiveActivity{[this] { return live.load(); }}));
    commands::register_commands(table);
    commands::register_credential_commands(table);
    table.ready();
    EXPECT_TRUE(vm().create(vault_file(), kPassword));
  }

  lib::Reply call(const std::string& name, json::Value payload) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  static json::Value input(const std::string& exchange, const std::string& label, const std::string& key = "hmac-key",
                           const std::string& secret = "hmac-secret") {
    return {{"exchangeId", exchange}, {"label", label}, {"apiKey", key}, {"apiSecret", secret}};
  }
  lib::Reply add(json::Value in) { return call("vault_add_credential", {{"input", std::move(in)}}); }
  lib::Reply replace(json::Value in) { return call("vault_replace_credential", {{"input", std::move(in)}}); }
  lib::Reply recheck(const std::string& exchange, const std::string& label) {
    return call("vault_recheck_credential", {{"exchangeId", exchange}, {"label", label}});
  }
  std::size_t checks() const { return count(kSpot, "GET", kPath); }
  VaultManager& vm() { return *app.state<VaultManager>(); }
  std::filesystem::path vault_file() const { return dir.path() / "vault.velm"; }
  json::Value only_view() {
    auto list = call("vault_list_credentials", json::Value::object());
    EXPECT_TRUE(list && list->size() == 1u);
    return list && list->size() == 1u ? (*list)[0] : json::Value();
  }

  fakes::TempDir dir;
  platform::ManualClock clock{1'750'000'000'000, 0};
  std::atomic<bool> live{false};
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(CredentialCommands, AddStoresTheCheckedKeyUnderTheTrimmedLabel) {
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, true, 1700000000000));
  auto in = input("binance", "  main  ");
  in["passphrase"] = "";
  const auto r = add(std::move(in));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  const auto& v = (*r)[0];
  EXPECT_EQ(v["label"], "main");
  EXPECT_EQ(v["permission"], "tradeOnly");
  EXPECT_EQ(v["exchangeCreatedAt"], 1700000000000u);
  EXPECT_EQ(v["ipRestricted"], true);
  EXPECT_EQ(v["hasPassphrase"], false);
  EXPECT_EQ(v["addedAt"], 1'750'000'000'000u);
  EXPECT_EQ(v["updatedAt"], json::Value(nullptr));
  const auto stored = vm().credential("binance");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->api_secret.view(), "hmac-secret");
  EXPECT_FALSE(stored->passphrase);

  // Duplicates are answered before the exchange is asked.
  EXPECT_EQ(add(input("binance", " main")).error(), "credentialExists");
  EXPECT_EQ(add(input("binance", "other")).error(), "credentialExchangeTaken|main");
  EXPECT_EQ(checks(), 1u);
}

TEST_F(CredentialCommands, RefusalsBeforeTheExchangeAndTheVaultUnchanged) {
  const std::string forty(40, 'x');
  EXPECT_EQ(add(input("binance", forty + "y")).error(), "credentialLabelInvalid|40");
  EXPECT_EQ(add(input("binance", "   ")).error(), "credentialLabelInvalid|40");
  auto ed = input("bybit", "b");
  ed["keyType"] = "ed25519";
  EXPECT_EQ(add(ed).error(), "keyTypeUnsupported");
  ed["exchangeId"] = "binance";
  EXPECT_EQ(add(ed).error(), "ed25519NoPendingKey");
  EXPECT_EQ(add(input("mexc", "m")).error(), "keyExchangeUnverified|mexc");
  EXPECT_EQ(checks(), 0u);

  // Refused by the exchange's answer: nothing stored.
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(true, false, false, false, false, 0));
  EXPECT_EQ(add(input("binance", "main")).error(), "keyNoFutures");
  EXPECT_EQ(add(input("binance", "main", "hmac-key", "wrong")).error(),
            "keyRejected|-1022: Signature for this request is not valid.");
  EXPECT_TRUE(call("vault_list_credentials", json::Value::object())->empty());

  // A 40-character label is fine; a locked vault still asks the exchange, then refuses to store.
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, false, 0));
  vm().lock();
  const auto before = checks();
  EXPECT_EQ(add(input("binance", forty)).error(), "vaultLocked");
  EXPECT_EQ(checks(), before + 1);
  ASSERT_TRUE(vm().unlock(vault_file(), kPassword));
  EXPECT_TRUE(add(input("binance", forty)));
}

TEST_F(CredentialCommands, Ed25519KeyUsedUpOnlyByASuccessfulStore) {
  const auto public_pem = vm().generate_ed25519();
  ASSERT_TRUE(public_pem);
  auto in = input("binance", "ed", "ed-key", "ignored");
  in["keyType"] = "ed25519";
  // Not yet registered with the exchange: refused, the key stays pending for another attempt.
  EXPECT_EQ(add(in).error(), "keyRejected|-2015: Invalid API-key, IP, or permissions for action.");
  EXPECT_TRUE(vm().pending_public_key());
  binance.add_ed25519_key("ed-key", *public_pem);
  const auto r = add(in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["keyType"], "ed25519");
  EXPECT_FALSE(vm().pending_public_key());
  EXPECT_EQ(vm().credential("binance")->api_secret.view().size(), 44u);  // Base64 of the 32-byte seed
}

TEST_F(CredentialCommands, ReplaceKeepsAddedAtAndSelectsByTheExactLabel) {
  ASSERT_TRUE(add(input("binance", "main")));
  binance.add_hmac_key("new-key", "new-secret");
  binance.set_key_restrictions("new-key", FakeBinance::restrictions(false, false, false, true, false, 0));

  live = true;
  EXPECT_EQ(replace(input("binance", "main", "new-key", "new-secret")).error(), "vaultBusyLive");
  EXPECT_EQ(checks(), 1u);
  live = false;

  EXPECT_EQ(replace(input("binance", " main", "new-key", "new-secret")).error(), "credentialNotFound");
  clock.advance(60'000);
  const auto r = replace(input("binance", "main", "new-key", "new-secret"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["addedAt"], 1'750'000'000'000u);
  EXPECT_EQ((*r)[0]["updatedAt"], 1'750'000'060'000u);
  EXPECT_EQ((*r)[0]["exchangeCreatedAt"], json::Value(nullptr));
  EXPECT_EQ(vm().credential("binance")->api_key.view(), "new-key");
}

TEST_F(CredentialCommands, RecheckRecordsRefusalsAndIgnoresFailures) {
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, true, 1700000000000));
  ASSERT_TRUE(add(input("binance", "main")));
  EXPECT_EQ(recheck("binance", "other").error(), "credentialNotFound");
  EXPECT_EQ(checks(), 1u);

  // Unreachable: nothing changes.
  binance.script(kSpot, "GET", kPath, {{503, ""}});
  EXPECT_EQ(recheck("binance", "main").error(), "keyCheckUnavailable");
  EXPECT_EQ(only_view()["permission"], "tradeOnly");
  binance.clear_script(kSpot, "GET", kPath);

  // Withdrawals enabled since: "unknown", creation time and IP flag kept.
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(true, false, false, true, false, 0));
  EXPECT_EQ(recheck("binance", "main").error(), "keyWithdrawEnabled");
  auto v = only_view();
  EXPECT_EQ(v["permission"], "unknown");
  EXPECT_EQ(v["exchangeCreatedAt"], 1700000000000u);
  EXPECT_EQ(v["ipRestricted"], true);

  // Fixed again: back to trade-only.
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, true, 1700000000000));
  const auto r = recheck("binance", "main");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0]["permission"], "tradeOnly");

  vm().lock();
  EXPECT_EQ(recheck("binance", "main").error(), "credentialNotFound");
}

}  // namespace
}  // namespace velmora::vault
