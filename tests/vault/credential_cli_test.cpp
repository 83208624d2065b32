// Adding, replacing and rechecking an exchange key as a new user would: the real program in line mode, the
// real keyring for the vault's salt, and the fake Binance checking every signature.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/cli.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using fakes::FakeBinance;

json::Value reply_of(const std::string& line) {
  const auto v = json::Value::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    ADD_FAILURE() << "no reply: " << line;
    return nullptr;
  }
  return v;
}

json::Value ok_of(const std::string& line) {
  const auto v = reply_of(line);
  if (!v.is_object() || !v.contains("ok")) {
    ADD_FAILURE() << "no ok reply: " << line;
    return nullptr;
  }
  return v["ok"];
}

TEST(CredentialCli, AddReplaceWithEd25519RecheckAndRestart) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::ExchangePrices prices;
  FakeBinance& binance = prices.binance();
  binance.add_hmac_key("hmac-key", "hmac-secret");
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, true, 1700000000000));
  fakes::TempDir home;
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", home.path().string()},
                                                             {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}};
  const std::string password = R"({"password":"correct horse battery"})";

  auto cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  ASSERT_EQ(ok_of(cli->call("vault_create", password)).value("state", ""), "unlocked");

  auto views = ok_of(cli->call(
      "vault_add_credential",
      R"({"input":{"exchangeId":"binance","label":" main ","apiKey":"hmac-key","apiSecret":"hmac-secret"}})"));
  ASSERT_TRUE(views.is_array() && views.size() == 1u) << views.dump();
  EXPECT_EQ(views[0]["label"], "main");
  EXPECT_EQ(views[0]["permission"], "tradeOnly");
  EXPECT_EQ(views[0]["exchangeCreatedAt"], 1700000000000u);
  EXPECT_EQ(views[0]["ipRestricted"], true);
  EXPECT_EQ(ok_of(cli->call("exchange_account", R"({"exchangeId":"binance"})"))["availableBalance"], 900.0);

  // An Ed25519 key made by the vault, its public half registered with the exchange, replaces the HMAC key.
  const auto public_pem = ok_of(cli->call("vault_ed25519_generate"));
  ASSERT_TRUE(public_pem.is_string());
  binance.add_ed25519_key("ed-key", public_pem.get<std::string>());
  views = ok_of(cli->call("vault_replace_credential",
                          R"({"input":{"exchangeId":"binance","label":"main","apiKey":"ed-key","keyType":"ed25519"}})"));
  ASSERT_TRUE(views.is_array() && views.size() == 1u) << views.dump();
  EXPECT_EQ(views[0]["keyType"], "ed25519");
  EXPECT_EQ(views[0]["permission"], "tradeOnly");
  EXPECT_TRUE(ok_of(cli->call("vault_ed25519_pending")).is_null());
  EXPECT_EQ(ok_of(cli->call("exchange_account", R"({"exchangeId":"binance"})"))["availableBalance"], 900.0);
  const auto checks = binance.requests(FakeBinance::kSpot, "GET", "/sapi/v1/account/apiRestrictions");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].header("X-MBX-APIKEY"), "ed-key");
  const auto reads = binance.requests(FakeBinance::kFutures, "GET", "/fapi/v2/account");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].header("X-MBX-APIKEY"), "ed-key");

  // The exchange now lets the key withdraw: refused, and the view says so.
  binance.set_key_restrictions("ed-key", FakeBinance::restrictions(true, false, false, true, false, 0));
  const auto refused = reply_of(cli->call("vault_recheck_credential", R"({"exchangeId":"binance","label":"main"})"));
  EXPECT_EQ(refused.value("err", ""), "keyWithdrawEnabled") << refused.dump();
  views = ok_of(cli->call("vault_list_credentials"));
  ASSERT_TRUE(views.is_array() && views.size() == 1u);
  EXPECT_EQ(views[0]["permission"], "unknown");

  // A new process: the vault opens with the same password and still holds the key.
  ASSERT_EQ(cli->finish(), 0);
  cli = std::make_unique<fakes::CliProcess>(env);
  ASSERT_TRUE(cli->started());
  EXPECT_EQ(ok_of(cli->call("vault_status")).value("state", ""), "locked");
  ASSERT_EQ(ok_of(cli->call("vault_unlock", password)).value("state", ""), "unlocked");
  views = ok_of(cli->call("vault_list_credentials"));
  ASSERT_TRUE(views.is_array() && views.size() == 1u);
  EXPECT_EQ(views[0]["label"], "main");
  EXPECT_EQ(views[0]["keyType"], "ed25519");
  EXPECT_EQ(ok_of(cli->call("exchange_account", R"({"exchangeId":"binance"})"))["availableBalance"], 900.0);
  EXPECT_EQ(cli->finish(), 0);
}

}  // namespace
}  // namespace velmora
