#pragma once
// One process of the back end as the bot commands see it: a data folder with its store, the
// bot, risk and vault managers, and a manual clock.
#include <chrono>
#include <memory>
#include <string>

#include "bot/defaults.hpp"
#include "bot/manager.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "signal/manager.hpp"
#include "store/meta.hpp"
#include "store/positions.hpp"
#include "store/store.hpp"
#include "vault/manager.hpp"

namespace velmora::fakes {

inline constexpr std::uint64_t kBotWorldNow = 1'700'000'000'000;

struct BotWorld {
  // Risk at its defaults (cautious, balance 1000: a capital cap of 20) unless given.
  explicit BotWorld(const std::filesystem::path& dir, risk::RiskLoad risk = {})
      : clock(kBotWorldNow, 0),
        salts(std::make_shared<platform::MemoryCredentialStore>()),
        app(lib::AppOptions{.data_dir = dir, .clock = &clock, .credentials = salts}) {
    app.manage(std::make_shared<signal::SignalManager>(signal::SignalManager::Options{.clock = &clock}));
    app.manage(std::make_shared<store::StoreManager>(dir));
    app.manage(std::make_shared<bot::BotManager>(&clock));
    app.manage(std::make_shared<risk::RiskManager>(std::move(risk)));
    app.manage(std::make_shared<vault::VaultManager>(salts, std::chrono::minutes(30), clock,
                                                     vault::VaultOptions{nullptr, {8192, 1, 1}}));
  }

  static risk::RiskLoad roomy() { return {risk::RiskConfig{.level = risk::RiskLevel::Balanced, .balance = 1e6}, {}}; }

  bot::BotManager& bots() { return *app.state<bot::BotManager>(); }
  store::StoreManager& store() { return *app.state<store::StoreManager>(); }
  vault::VaultManager& vault() { return *app.state<vault::VaultManager>(); }

  std::string meta(std::string_view key) {
    auto v = store::meta::get(store(), key);
    return v && *v ? **v : "<none>";
  }

  // An unlocked vault holding one key for the exchange.
  void add_key(const std::string& exchange_id, vault::KeyPermission permission) {
    const auto path = *app.data_dir() / "vault.velm";
    if (!std::filesystem::exists(path)) (void)vault().create(path, "password123");
    vault::ExchangeCredential c;
    c.exchange_id = exchange_id;
    c.label = "main";
    c.api_key = platform::SecretString("key");
    c.api_secret = platform::SecretString("secret");
    c.permission = permission;
    c.added_at = 1;
    (void)vault().add_credential(path, std::move(c));
  }

  platform::ManualClock clock;
  std::shared_ptr<platform::MemoryCredentialStore> salts;
  lib::App app;
};

// A valid paper configuration: 3 positions of 10 USDT at leverage 3.
inline bot::BotConfig paper_config(bot::BotKind kind, std::string exchange_id = "binance") {
  bot::BotConfig c = bot::default_config(kind, std::move(exchange_id));
  c.capital = 10.0;
  return c;
}

inline bot::engine::OpenPosition open_position(std::string signal_id, bot::BotKind kind, std::string symbol,
                                               bool live) {
  bot::engine::OpenPosition p;
  p.signal_id = std::move(signal_id);
  p.bot_kind = kind;
  p.exchange_id = "binance";
  p.symbol = std::move(symbol);
  p.entry = 100.0;
  p.tp = 110.0;
  p.sl = 95.0;
  p.signal_entry = 100.0;
  p.leverage = 3;
  p.capital = 10.0;
  p.opened_at = kBotWorldNow - 60'000;
  p.live = live;
  return p;
}

}  // namespace velmora::fakes
