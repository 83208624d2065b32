#pragma once
// The fake Binance futures account with an application around it: the exchange and bot managers, and a vault
// that holds the fake's key (or, asked for bare, no vault file yet).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bot/manager.hpp"
#include "exchange/binance_world.hpp"
#include "exchange/manager.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "store/store.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::engine::testing {

class LiveAccountWorld : public exchange::testing::BinanceWorld {
 protected:
  explicit LiveAccountWorld(bool with_key = true) : app(lib::AppOptions{.data_dir = dir.path()}) {
    using namespace std::chrono_literals;
    binance.account().enable();
    binance.set_price(kFutures, "BTCUSDT", 100.0);
    app.manage(std::make_shared<vault::VaultManager>(std::make_shared<platform::MemoryCredentialStore>(), 30min,
                                                     platform::SystemClock::instance(),
                                                     vault::VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<exchange::ExchangeManager>());
    app.manage(std::make_shared<BotManager>(&app.clock()));
    // Live opens journal their entry in the store before the order goes out.
    app.manage(std::make_shared<store::StoreManager>(dir.path()));
    if (!with_key) return;
    EXPECT_TRUE(vault().create(vault_file(), "correct horse battery"));
    EXPECT_TRUE(
        vault().add_credential(vault_file(), exchange::testing::credential("binance", "hmac-key", "hmac-secret")));
  }

  std::filesystem::path vault_file() const { return dir.path() / "vault.velm"; }
  vault::VaultManager& vault() { return *app.state<vault::VaultManager>(); }
  exchange::ExchangeManager& ex() { return *app.state<exchange::ExchangeManager>(); }
  // The reasons of the bot manager's recent skips, oldest first.
  std::vector<std::string> ring() const {
    std::vector<std::string> out;
    for (const auto& r : app.state<BotManager>()->recent_skips()) out.push_back(r.reason);
    return out;
  }

  fakes::TempDir dir;
  lib::App app;
};

}  // namespace velmora::bot::engine::testing
