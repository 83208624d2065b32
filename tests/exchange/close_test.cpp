// Closing exchange positions and the two close commands, against the fake futures account.
#include "exchange/close.hpp"

#include <gtest/gtest.h>

#include <future>

#include "exchange/binance_world.hpp"
#include "exchange/commands.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "platform/credential_store.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange {
namespace {

using namespace std::chrono_literals;

class CloseWorld : public testing::BinanceWorld {
 protected:
  CloseWorld() : app(lib::AppOptions{.data_dir = dir.path()}), table(app) {
    binance.account().enable();
    for (const char* s : {"BTCUSDT", "ETHUSDT", "SOLUSDT"}) binance.set_price(kFutures, s, 100.0);
    app.manage(std::make_shared<vault::VaultManager>(std::make_shared<platform::MemoryCredentialStore>(), 30min,
                                                     platform::SystemClock::instance(),
                                                     vault::VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<ExchangeManager>());
    commands::register_close_commands(table);
    table.ready();
  }

  lib::Reply call(const std::string& name, json::Value payload) {
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{name, std::move(payload), false, [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  void vault_key() {
    auto& v = *app.state<vault::VaultManager>();
    ASSERT_TRUE(v.create(dir.path() / "vault.velm", "correct horse battery"));
    ASSERT_TRUE(v.add_credential(dir.path() / "vault.velm", testing::credential("binance", "hmac-key", "hmac-secret")));
  }
  std::size_t placed() const { return count(kFutures, "POST", "/fapi/v1/order"); }

  fakes::TempDir dir;
  lib::App app;
  lib::Dispatcher table;
};

TEST_F(CloseWorld, ARemainderGetsExactlyOneMoreClose) {
  binance.account().set_position("BTCUSDT", 1, 90);
  binance.account().plan_fills({0.6});
  binance.set_price(kFutures, "BTCUSDT", 100.0);
  auto fill = close::close_and_verify(manager, hmac, "BTCUSDT", 1, true);
  ASSERT_TRUE(fill) << fill.error().diagnostic();
  EXPECT_EQ(placed(), 2u);
  EXPECT_NEAR(fill->executed_qty, 1.0, 1e-12);
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.0);

  binance.account().set_position("BTCUSDT", 1, 90);
  binance.account().plan_fills({0.5, 0.5});
  fill = close::close_and_verify(manager, hmac, "BTCUSDT", 1, true);
  EXPECT_EQ(fill.error().msg, "the position is not flat after the close");
  EXPECT_EQ(placed(), 4u);
}

TEST_F(CloseWorld, AnUnreadableAccountNeedsTheWholeQuantityFilled) {
  binance.script(kFutures, "GET", "/fapi/v2/account", {{503, "down"}});
  binance.account().set_position("BTCUSDT", 1, 90);
  EXPECT_TRUE(close::close_and_verify(manager, hmac, "BTCUSDT", 1, true));
  binance.account().set_position("BTCUSDT", 1, 90);
  binance.account().plan_fills({0.99});
  EXPECT_FALSE(close::close_and_verify(manager, hmac, "BTCUSDT", 1, true));
  EXPECT_EQ(placed(), 2u);  // no second close without an account to read
}

TEST_F(CloseWorld, HedgeModeSendsNothingAndCleanupFollowsTheClose) {
  binance.account().set_position("BTCUSDT", -2, 110);
  binance.account().set_dual_side(true);
  EXPECT_EQ(close::close_position(manager, hmac, PositionRow{"BTCUSDT", -2, 110, 0}).error().msg,
            "the account is in Hedge Mode; close this position on the exchange");
  EXPECT_EQ(placed(), 0u);
  binance.account().set_dual_side(false);
  binance.script(kFutures, "DELETE", "/fapi/v1/algoOpenOrders", {{400, R"({"code":-1000,"msg":"x"})"}});
  EXPECT_EQ(close::close_position(manager, hmac, PositionRow{"BTCUSDT", -2, 110, 0}), false);
  EXPECT_EQ(binance.account().position("BTCUSDT")->amt, 0.0);
  EXPECT_NE(binance.requests(kFutures, "POST", "/fapi/v1/order")[0].query.find("side=BUY"), std::string::npos);
}

TEST_F(CloseWorld, CommandsCheckTheTypedConfirmationFirst) {
  for (const char* typed : {"close", "CLOSE!", ""})
    EXPECT_EQ(call("exchange_close_all", {{"exchangeId", "binance"}, {"confirmation", typed}}).error(),
              "closeConfirmRequired");
  EXPECT_EQ(call("exchange_close_position",
                 {{"exchangeId", "binance"}, {"symbol", "BTCUSDT"}, {"confirmation", "x"}}).error(),
            "closeConfirmRequired");
  EXPECT_EQ(call("exchange_close_all", {{"exchangeId", "binance"}, {"confirmation", " CLOSE "}}).error(), "noVaultedKey");
  vault_key();
  EXPECT_EQ(*call("exchange_close_all", {{"exchangeId", "binance"}, {"confirmation", "CLOSE"}}), json::Value(0));
  EXPECT_EQ(*call("exchange_close_position",
                  {{"exchangeId", "binance"}, {"symbol", "BTCUSDT"}, {"confirmation", "CLOSE"}}),
            json::Value(nullptr));
  EXPECT_EQ(placed(), 0u);
}

TEST_F(CloseWorld, CloseAllGoesOnPastAFailure) {
  vault_key();
  binance.account().set_position("BTCUSDT", 1, 90);
  binance.account().set_position("ETHUSDT", -1, 90);
  binance.account().set_position("SOLUSDT", 3, 90);
  binance.account().plan_fills({1, 0, 1});  // the ETH close never shows a fill
  EXPECT_EQ(call("exchange_close_all", {{"exchangeId", "binance"}, {"confirmation", "CLOSE"}}).error(),
            "closeAllPartial|ETHUSDT");
  EXPECT_EQ(binance.account().position("SOLUSDT")->amt, 0.0);
  EXPECT_EQ(binance.account().position("ETHUSDT")->amt, -1.0);

  binance.script(kFutures, "DELETE", "/fapi/v1/allOpenOrders", {{400, R"({"code":-1000,"msg":"x"})"}});
  EXPECT_EQ(call("exchange_close_position",
                 {{"exchangeId", "binance"}, {"symbol", "ETHUSDT"}, {"confirmation", "CLOSE"}}).error(),
            "closeCleanupFailed|ETHUSDT");
  EXPECT_EQ(binance.account().position("ETHUSDT")->amt, 0.0);
}

}  // namespace
}  // namespace velmora::exchange
