// The live readiness report: its checks over hand-made facts, and the gathering against the fake Binance.
#include "app/preflight.hpp"

#include <gtest/gtest.h>

#include "bot/engine/live_world.hpp"

namespace velmora::app::preflight {
namespace {

using V = PreflightVerdict;
using bh = exchange::providers::binance_http::BinanceError;

// A venue ready on every count.
PreflightFacts ready() {
  PreflightFacts f;
  f.vault = VaultFact::Unlocked;
  f.key = KeyFacts{.permission = vault::KeyPermission::TradeOnly, .age_days = 10};
  f.clock_offset_ms = 12;
  f.account = Balances{60, 75.5};
  f.watch_enabled = true;
  f.position_mode = Hedge{false};
  f.btc_regime = bot::BtcRegime::Normal;
  f.stream_connected = true;
  f.live_bots = 1;
  f.enabled_strategies = 2;
  return f;
}

const PreflightCheck* find(const std::vector<PreflightCheck>& checks, std::string_view id) {
  for (const auto& c : checks)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(PreflightChecks, AReadyVenuePassesEveryCheckInOrder) {
  const auto checks = run_checks(ready());
  std::vector<std::string> ids;
  for (const auto& c : checks) {
    ids.push_back(c.id);
    EXPECT_EQ(c.verdict, V::Ok) << c.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"endpoint", "venue", "key", "keySafety", "clock", "account", "positionMode",
                                           "positions", "foreignTrades", "killSwitch", "btcRegime", "stream",
                                           "liveBots"}));
  EXPECT_EQ(*find(checks, "account"), (PreflightCheck{"account", V::Ok, std::nullopt, "60.00 / 75.50 USDT"}));
  EXPECT_EQ(find(checks, "clock")->value, "+12 ms");
  EXPECT_EQ(find(checks, "keySafety")->value, "10 d");
  EXPECT_EQ(find(checks, "positions")->value, "0");
  EXPECT_EQ(find(checks, "liveBots")->value, "1 + 2");
  EXPECT_EQ(find(checks, "positionMode")->code, "oneWay");
  EXPECT_EQ(overall(checks), V::Ok);
}

TEST(PreflightChecks, EachFactLowersItsOwnCheck) {
  struct Case {
    const char* name;
    std::function<void(PreflightFacts&)> change;
    const char* id;
    V verdict;
    std::optional<std::string> code, value;
  };
  const std::vector<Case> cases{
      {"clock at 1000", [](auto& f) { f.clock_offset_ms = 1000; }, "clock", V::Ok, std::nullopt, "+1000 ms"},
      {"clock at -1000", [](auto& f) { f.clock_offset_ms = -1000; }, "clock", V::Ok, std::nullopt, "-1000 ms"},
      {"clock at 1001", [](auto& f) { f.clock_offset_ms = 1001; }, "clock", V::Warn, "clockDrift", "+1001 ms"},
      {"clock at 0", [](auto& f) { f.clock_offset_ms = 0; }, "clock", V::Ok, std::nullopt, "0 ms"},
      {"clock never synced", [](auto& f) { f.clock_offset_ms.reset(); }, "clock", V::Fail, "unreachable", {}},
      {"balance 59.99", [](auto& f) { f.account = Balances{59.99, 100}; }, "account", V::Warn, "lowBalance",
       "59.99 / 100.00 USDT"},
      {"account refused", [](auto& f) { f.account = std::string("binanceUnreachable"); }, "account", V::Fail,
       "binanceUnreachable", {}},
      {"key 91 days", [](auto& f) { f.key->old = true; f.key->age_days = 91; }, "keySafety", V::Warn, "keyOld",
       "91 d"},
      {"no ip", [](auto& f) { f.key->no_ip_restriction = true; }, "keySafety", V::Warn, "keyNoIpRestriction", "10 d"},
      {"no ip and old", [](auto& f) { f.key->no_ip_restriction = f.key->old = true; }, "keySafety", V::Warn,
       "keyNoIpAndOld", "10 d"},
      {"withdrawals on", [](auto& f) { f.key->permission = vault::KeyPermission::WithdrawEnabled; }, "key", V::Fail,
       "keyNotVerified", {}},
      {"hedge", [](auto& f) { f.position_mode = Hedge{true}; }, "positionMode", V::Fail, "hedgeMode", {}},
      {"foreign", [](auto& f) { f.foreign_positions = {"ETHUSDT", "SOLUSDT"}; }, "positions", V::Warn,
       "foreignPositions", "ETHUSDT, SOLUSDT"},
      {"watch off", [](auto& f) { f.watch_enabled = false; }, "foreignTrades", V::Warn, "watchOff", {}},
      {"alarms", [](auto& f) { f.foreign_alarms = {"ETHUSDT", "ETHUSDT", "BTCUSDT", "ETHUSDT"}; }, "foreignTrades",
       V::Fail, "foreignTrades", "ETHUSDT, BTCUSDT, ETHUSDT"},
      {"tripped", [](auto& f) { f.kill_switch = true; }, "killSwitch", V::Fail, "tripped", {}},
      {"break", [](auto& f) { f.btc_regime = bot::BtcRegime::Break; }, "btcRegime", V::Warn, "break", {}},
      {"regime unknown", [](auto& f) { f.btc_regime = bot::BtcRegime::Unknown; }, "btcRegime", V::Warn, "unknown", {}},
      {"stream down", [](auto& f) { f.stream_connected = false; }, "stream", V::Warn, "streamDown", {}},
      {"halted", [](auto& f) { f.halted_strategies = 2; }, "liveBots", V::Fail, "halted", "2"},
      {"testnet", [](auto& f) { f.production = false; }, "endpoint", V::Warn, "testnet", {}},
  };
  for (const Case& c : cases) {
    PreflightFacts f = ready();
    c.change(f);
    const auto checks = run_checks(f);
    const PreflightCheck* got = find(checks, c.id);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, (PreflightCheck{c.id, c.verdict, c.code, c.value})) << c.name;
    EXPECT_EQ(overall(checks), c.verdict) << c.name;  // the only check that moved
  }
}

TEST(PreflightChecks, VenuesAndMissingKeys) {
  PreflightFacts f = ready();
  f.venue = "bybit";
  f.production = true;
  auto checks = run_checks(f);
  EXPECT_EQ(*find(checks, "venue"), (PreflightCheck{"venue", V::Fail, "venueNotDryRun", std::nullopt}));
  EXPECT_FALSE(find(checks, "foreignTrades"));
  f.sandbox = true;
  f.production = false;
  checks = run_checks(f);
  EXPECT_EQ(find(checks, "venue")->verdict, V::Warn);
  EXPECT_EQ(*find(checks, "endpoint"), (PreflightCheck{"endpoint", V::Warn, "testnet", std::nullopt}));
  EXPECT_EQ(overall(checks), V::Warn);

  for (const auto& [state, code] : {std::pair{VaultFact::Absent, "noVault"}, std::pair{VaultFact::Unlocked, "noKey"},
                                    std::pair{VaultFact::Locked, "vaultLocked"},
                                    std::pair{VaultFact::Unknown, "vaultLocked"}}) {
    f = ready();
    f.vault = state;
    f.key.reset();
    f.account = NeedsKey{};
    f.position_mode = NeedsKey{};
    checks = run_checks(f);
    EXPECT_EQ(find(checks, "key")->code, code);
    EXPECT_FALSE(find(checks, "keySafety"));
    EXPECT_FALSE(find(checks, "positions"));
    EXPECT_EQ(find(checks, "account")->code, "needsKey");
    EXPECT_EQ(find(checks, "positionMode")->code, "needsKey");
  }
}

TEST(PreflightChecks, ExchangeErrorCodesAndKeyAge) {
  EXPECT_EQ(exchange_error_code(bh::network_unavailable(), "main"), "binanceUnreachable");
  EXPECT_EQ(exchange_error_code(bh::rate_limited(), "main"), "binanceRateLimited");
  EXPECT_EQ(exchange_error_code(bh::unknown(), "main"), "binanceUnconfirmed");
  EXPECT_EQ(exchange_error_code(bh::rejected(0, "HTTP 404"), "main"), "binanceRefused|404");
  EXPECT_EQ(exchange_error_code(bh::rejected(-2015, "Invalid API-key."), "main"),
            "binanceKeyRejected|key \"main\" \u00b7 -2015: Invalid API-key.");
  EXPECT_EQ(exchange_error_code(bh::invalid_credentials(0, "HTTP 401"), "main"),
            "binanceKeyRejected|key \"main\" \u00b7 HTTP 401");

  constexpr std::uint64_t day = 86'400'000, now = 1'800'000'000'000;
  vault::ExchangeCredential c;
  c.added_at = now - 200 * day;
  c.updated_at = now - 100 * day;
  EXPECT_EQ(key_age_days(c, now), 100u);
  c.exchange_created_at = 0;  // not known: the update counts
  EXPECT_EQ(key_age_days(c, now), 100u);
  c.exchange_created_at = now - 90 * day - 1;
  EXPECT_EQ(key_age_days(c, now), 90u);
  c.exchange_created_at = now + day;
  EXPECT_EQ(key_age_days(c, now), 0u);
}

class PreflightWorld : public bot::engine::testing::LiveAccountWorld {
 protected:
  PreflightWorld() : LiveAccountWorld(false) {}
};

TEST_F(PreflightWorld, VenueNamesAreComparedAsSent) {
  EXPECT_EQ(live_preflight(app, std::string("kraken")).error(), "venueUnsupported");
  EXPECT_EQ(live_preflight(app, std::string("Binance")).error(), "venueUnsupported");
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 0u);
}

TEST_F(PreflightWorld, ALockedVaultSendsNoAccountRequest) {
  ASSERT_TRUE(vault().create(vault_file(), "correct horse battery"));
  ASSERT_TRUE(vault().add_credential(vault_file(),
                                     exchange::testing::credential("binance", "hmac-key", "hmac-secret")));
  vault().lock();
  const auto r = live_preflight(app, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->venue, "binance");
  EXPECT_EQ(find(r->checks, "key")->code, "vaultLocked");
  EXPECT_EQ(find(r->checks, "account")->code, "needsKey");
  EXPECT_FALSE(find(r->checks, "positions"));
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 1u);  // the clock is synced all the same
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v2/account"), 0u);
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/positionSide/dual"), 0u);
  EXPECT_EQ(r->overall, V::Fail);
}

TEST_F(PreflightWorld, AnUnlockedKeyReadsTheAccount) {
  ASSERT_TRUE(vault().create(vault_file(), "correct horse battery"));
  auto key = exchange::testing::credential("binance", "hmac-key", "hmac-secret");
  key.permission = vault::KeyPermission::TradeOnly;
  key.ip_restricted = true;
  key.added_at = app.clock().wall_ms();
  ASSERT_TRUE(vault().add_credential(vault_file(), std::move(key)));
  binance.account().set_position("ETHUSDT", 0.5, 2000);
  const auto r = live_preflight(app, std::string("binance"));
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : r->checks)
    EXPECT_NE(c.verdict, V::Fail) << c.id << " " << c.code.value_or("");
  EXPECT_EQ(find(r->checks, "account")->value, "1000.00 / 1000.00 USDT");
  EXPECT_EQ(find(r->checks, "positions")->value, "ETHUSDT");
  EXPECT_EQ(find(r->checks, "foreignTrades")->code, "watchOff");
  EXPECT_EQ(find(r->checks, "positionMode")->code, "oneWay");
  const auto json = json::Codec<PreflightReport>::write(*r);
  EXPECT_EQ(json["checks"][0]["id"], "endpoint");
  EXPECT_EQ(json["overall"], "warn");
  EXPECT_TRUE(json["checks"][2]["code"].is_null());
}

}  // namespace
}  // namespace velmora::app::preflight
