#include "exchange/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "exchange/binance_world.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "platform/credential_store.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange {
namespace {

using namespace std::chrono_literals;
using providers::binance_http::BinanceError;

class ExchangeCommands : public testing::BinanceWorld {
 protected:
  ExchangeCommands() : app(lib::AppOptions{.data_dir = dir.path()}), table(app) {
    app.manage(std::make_shared<vault::VaultManager>(std::make_shared<platform::MemoryCredentialStore>(), 30min,
                                                     platform::SystemClock::instance(),
                                                     vault::VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<ExchangeManager>());
    commands::register_commands(table);
    table.ready();
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  vault::VaultManager& vault() { return *app.state<vault::VaultManager>(); }
  std::filesystem::path vault_file() const { return dir.path() / "vault.velm"; }

  fakes::TempDir dir;
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(ExchangeCommands, AccountWithHmacAndVaultGeneratedEd25519Keys) {
  ASSERT_TRUE(vault().create(vault_file(), "correct horse battery"));
  ASSERT_TRUE(vault().add_credential(vault_file(), testing::credential("binance", "hmac-key", "hmac-secret")));
  auto r = call("exchange_account", {{"exchangeId", "binance"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::Value::parse(R"({"totalWalletBalance":1000.0,"availableBalance":900.0,"totalUnrealizedPnl":12.5,
      "positions":[{"symbol":"BTCUSDT","positionAmt":0.01,"entryPrice":50000.0,"unrealizedPnl":12.5}]})"));

  ASSERT_TRUE(vault().remove_credential(vault_file(), "binance", "main"));
  const auto public_pem = vault().generate_ed25519();
  ASSERT_TRUE(public_pem);
  binance.add_ed25519_key("ed-key", *public_pem);
  auto ed = testing::credential("binance", "ed-key", "", vault::KeyType::Ed25519, "ed");
  ed.api_secret = *vault().pending_private_key();
  ASSERT_TRUE(vault().add_credential(vault_file(), std::move(ed)));
  r = call("exchange_account", {{"exchangeId", "binance"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["availableBalance"], 900.0);
  const auto sent = binance.requests(kFutures, "GET", "/fapi/v2/account");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("X-MBX-APIKEY"), "ed-key");

  // A key the exchange refuses: its label, never the key.
  binance.reset();
  r = call("exchange_account", {{"exchangeId", "binance"}});
  EXPECT_EQ(r.error(), "binanceKeyRejected|key \"ed\" \u00b7 -2015: Invalid API-key, IP, or permissions for action.");
}

TEST_F(ExchangeCommands, CredentialChecksBeforeAnyRequest) {
  EXPECT_EQ(call("exchange_account", {{"exchangeId", "mexc"}}).error(), "exchangeBinanceOnly");
  EXPECT_EQ(call("exchange_account", {{"exchangeId", "bybit"}}).error(), "noVaultedKey");  // no vault at all
  ASSERT_TRUE(vault().create(vault_file(), "correct horse battery"));
  ASSERT_TRUE(vault().add_credential(vault_file(), testing::credential("bybit", "k", "s", vault::KeyType::Hmac, "b")));
  vault().lock();
  EXPECT_EQ(call("exchange_account", {{"exchangeId", "bybit"}}).error(), "noVaultedKey");
  ASSERT_TRUE(vault().unlock(vault_file(), "correct horse battery"));
  // The adapter venues route to the adapter, whatever the sandbox switch.
  EXPECT_EQ(call("exchange_account", {{"exchangeId", "bybit"}}).error(), "binanceRefused|0: venue setup failed");
  EXPECT_TRUE(binance.requests(kFutures, "GET", "/fapi/v2/account").empty());
}

TEST_F(ExchangeCommands, ListStatusAndSymbols) {
  const auto list = call("exchange_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 18u);
  EXPECT_EQ(json::to_text((*list)[0]),
            R"({"id":"binance","name":"Binance","supportsFutures":true,"supportsSpot":true,"venue":{"margin":"USDT","live":"verified","orders":{"keyFields":"keySecret","stop":"closesPosition","stopMove":"stopBeside","isolated":"setMode","testnet":true}}})");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string id = (*list)[i]["id"];
    EXPECT_EQ((*list)[i].contains("venue"), id != "mexc" && id != "coindcx" && id != "bitso") << id;
  }
  EXPECT_EQ((*list)[8]["supportsSpot"], false);  // phemex

  binance.set_price(kFutures, "BTCUSDT", 101.5);
  binance.set_price(kSpot, "BTCUSDT", 101.0);
  const auto status = call("exchange_status", {{"exchangeId", "binance"}, {"symbol", "BTCUSDT"}});
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["healthy"], true);
  EXPECT_EQ((*status)["futuresPrice"], 101.5);

  EXPECT_EQ(*call("exchange_symbols", {{"exchangeId", "binance"}, {"futures", true}}), json::Value::array({"BTCUSDT"}));
  EXPECT_EQ(*call("exchange_symbols", {{"exchangeId", "okx"}, {"futures", true}}), json::Value::array());
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/exchangeInfo"), 1u);
}

TEST(KeyRejectedText, DetailFollowsTheCode) {
  EXPECT_EQ(app::preflight::key_rejected_text(BinanceError::invalid_credentials(-2015, "Invalid API-key"), "Main"),
            "binanceKeyRejected|key \"Main\" \u00b7 -2015: Invalid API-key");
  EXPECT_EQ(app::preflight::key_rejected_text(BinanceError::invalid_credentials(0, "Ed25519 private key unreadable"), "k"),
            "binanceKeyRejected|key \"k\" \u00b7 Ed25519 private key unreadable");
  EXPECT_EQ(app::preflight::key_rejected_text(BinanceError::unknown(), "k"), "binanceKeyRejected|key \"k\" \u00b7 ");
  EXPECT_EQ(commands::error_key("k", BinanceError::rejected(0, "no order path for this exchange")),
            "binanceRefused|0: no order path for this exchange");
  EXPECT_EQ(commands::error_key("k", BinanceError::network_unavailable()), "binanceUnreachable");
  EXPECT_EQ(commands::error_key("k", BinanceError::rate_limited()), "binanceRateLimited");
  EXPECT_EQ(commands::error_key("k", BinanceError::unknown()), "binanceUnconfirmed");
}

}  // namespace
}  // namespace velmora::exchange
