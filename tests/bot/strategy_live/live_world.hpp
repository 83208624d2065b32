#pragma once
// The assembled back end with a real store file, an in-memory key store for the vault, risk settings of the
// test's choosing and the fake Binance futures account behind one trade-only key.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "bot/strategy/commands.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/validate.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/providers/binance_http.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "risk/risk.hpp"
#include "store/meta.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/rows.hpp"
#include "vault/manager.hpp"

namespace velmora::bot::strategy_live::testing {

using strategy::RunState;
using strategy::StrategyBot;
using strategy::StrategyConfig;
inline constexpr std::uint64_t kNow = 20'000ull * 86'400'000ull + 5000;

inline StrategyConfig dca_config(std::string symbol = "BTCUSDT", double budget = 200.0) {
  auto c = strategy::commands::default_config(false, "binance", std::move(symbol));
  c.budget = budget;
  return c;
}

// One row of strategy_live_fills.
struct LiveFill {
  std::string kind;
  double qty = 0.0;
  double price = 0.0;
  std::optional<std::string> client_id;
  std::uint32_t seq = 0;
};

class LiveWorld : public ::testing::Test {
 protected:
  LiveWorld() {
    namespace bh = exchange::providers::binance_http;
    binance.reset();
    bh::reset_state();
    bh::use_clock(nullptr);
    binance.add_hmac_key("key", "secret");
    binance.account().enable();
    set_symbols(min_notional_text());
    ready();
  }
  // Set-up would load the risk settings from the data folder; this world starts from its own.
  void ready() {
    app().try_manage(std::make_shared<risk::RiskManager>());
    backend.dispatcher->ready();
    auto& r = *app().state<risk::RiskManager>();
    EXPECT_TRUE(r.set_level(app(), risk::RiskLevel::Balanced));
    EXPECT_TRUE(r.set_balance(app(), 10'000));
  }
  ~LiveWorld() override {
    binance.reset();
    exchange::providers::binance_http::reset_state();
  }

  // The futures symbols with a minimum order value of `min_notional`.
  void set_symbols(const std::string& min_notional, const std::string& status = "TRADING") {
    fakes::FakeBinance::Rules rules{.tick = "0.01", .min_notional = min_notional};
    binance.set_futures_symbols({fakes::FakeBinance::symbol_entry("BTCUSDT", rules, status),
                                 fakes::FakeBinance::symbol_entry("ETHUSDT", rules, status)});
  }
  // The smallest order of the default DCA, as text the fake's rules take.
  std::string min_notional_text() { return "5"; }

  void add_key(const std::string& exchange_id = "binance",
               vault::KeyPermission permission = vault::KeyPermission::TradeOnly) {
    const auto path = dir.path() / "vault.velm";
    if (!std::filesystem::exists(path)) {
      ASSERT_TRUE(vault().create(path, "password123"));
    }
    vault::ExchangeCredential c;
    c.exchange_id = exchange_id;
    c.label = "main";
    c.api_key = platform::SecretString("key");
    c.api_secret = platform::SecretString("secret");
    c.permission = permission;
    c.added_at = 1;
    ASSERT_TRUE(vault().add_credential(path, std::move(c)));
  }

  lib::Reply call(const std::string& name, json::Value payload = json::Value::object()) {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(
        lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }

  static StrategyConfig dca(std::string symbol = "BTCUSDT", double budget = 200.0) {
    return dca_config(std::move(symbol), budget);
  }

  StrategyBot put_bot(std::string id, RunState state = RunState::Stopped, std::string symbol = "BTCUSDT") {
    StrategyBot b;
    b.id = std::move(id);
    b.config = dca(std::move(symbol));
    b.created_at = 1;
    b.peak_equity = b.config.budget;
    b.run_state = state;
    strategies().upsert_bot(b);
    return b;
  }

  // The number of requests the fake Binance futures host has seen.
  std::size_t exchange_requests() {
    return binance.server(fakes::ExchangePrices::kBinanceFutures).requests().size();
  }

  // Every live fill row, oldest first.
  std::vector<LiveFill> live_fills() {
    std::vector<LiveFill> rows;
    auto store = store::strategy_store(app());
    EXPECT_TRUE(store.has_value());
    (void)(*store)->run([&](store::Connection& c) -> Status {
      if (auto st = store::live_fills::ensure_table(c); !st) return st;
      auto stmt = store::strategy::prepare_bound(
          c, "SELECT kind, signed_qty, price, client_id, seq FROM strategy_live_fills ORDER BY id");
      if (!stmt) return std::unexpected(stmt.error());
      return store::strategy::walk_rows(c, *stmt, [&](const store::Statement& s) -> Result<bool> {
        store::strategy::ColumnReader r(s);
        rows.push_back({r.text(0), r.real(1), r.real(2), r.opt_text(3), r.uint32(4)});
        return true;
      });
    });
    return rows;
  }

  // The live side's notes of a strategy, oldest first (the strategy engine adds its own when it cannot price a
  // close).
  std::vector<std::string> live_note_keys(const std::string& id) {
    std::vector<std::string> keys;
    for (const auto& n : strategies().notes())
      if (n.bot_id == id && n.key.starts_with("live")) keys.insert(keys.begin(), n.key);
    return keys;
  }

  lib::App& app() { return *backend.app; }
  strategy::StrategyManager& strategies() { return *app().state<strategy::StrategyManager>(); }
  StrategyLiveManager& live() { return *app().state<StrategyLiveManager>(); }
  vault::VaultManager& vault() { return *app().state<vault::VaultManager>(); }
  std::string meta(std::string_view key) {
    auto v = store::meta::get(*app().state<store::StoreManager>(), key);
    return v && *v ? **v : "<none>";
  }

  fakes::FakeBinance& binance = fakes::ExchangePrices::shared().binance();
  fakes::TempDir dir;
  platform::ManualClock clock{kNow};
  // Kept across a restart: it holds the vault's salt.
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  lib::Backend backend =
      lib::assemble(lib::AppOptions{.data_dir = dir.path(), .clock = &clock, .credentials = credentials});
};

}  // namespace velmora::bot::strategy_live::testing
