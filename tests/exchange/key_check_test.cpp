#include "exchange/key_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "exchange/binance_world.hpp"
#include "exchange/venue/adapter.hpp"

namespace velmora::exchange {
namespace {

using testing::BinanceWorld;
using testing::credential;
using fakes::FakeBinance;
using fakes::FakeReply;
using Class = KeyVerdict::Class;

constexpr const char* kPath = "/sapi/v1/account/apiRestrictions";
constexpr const char* kPem = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";

class KeyCheckBinance : public BinanceWorld {
 protected:
  std::size_t checks() const { return count(kSpot, "GET", kPath); }
};

TEST_F(KeyCheckBinance, ProductionRepliesAndTheirVerdicts) {
  struct Case {
    const char* name;
    FakeReply reply;
    Class kind;
    std::string code;
  };
  const auto err = [](int status, int code, const char* msg) {
    return FakeReply{status, "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + msg + "\"}"};
  };
  const std::vector<Case> cases{
      {"withdrawals on, futures off: futures tested first",
       {200, FakeBinance::restrictions(true, false, false, false, false, 1)}, Class::Refused, "keyNoFutures"},
      {"withdrawals on", {200, FakeBinance::restrictions(true, false, false, true, false, 1)}, Class::Refused,
       "keyWithdrawEnabled"},
      {"universal transfer on", {200, FakeBinance::restrictions(false, false, true, true, false, 1)}, Class::Refused,
       "keyTransferEnabled"},
      {"no permitsUniversalTransfer",
       {200, R"({"enableWithdrawals":false,"enableInternalTransfer":false,"enableFutures":true})"}, Class::Failed,
       "keyCheckUnavailable"},
      {"bool as a string",
       {200, R"({"enableWithdrawals":"false","enableInternalTransfer":false,"permitsUniversalTransfer":false})"},
       Class::Failed, "keyCheckUnavailable"},
      {"fractional createTime",
       {200, R"({"enableWithdrawals":false,"enableInternalTransfer":false,"permitsUniversalTransfer":false,"createTime":1.5})"},
       Class::Failed, "keyCheckUnavailable"},
      {"broken JSON", {200, "{"}, Class::Failed, "keyCheckUnavailable"},
      {"401 empty", {401, ""}, Class::Failed, "keyRejected|HTTP 401"},
      {"400 -2015", err(400, -2015, "Invalid API-key, IP, or permissions for action."), Class::Failed,
       "keyRejected|-2015: Invalid API-key, IP, or permissions for action."},
      {"400 -1021", err(400, -1021, "Timestamp for this request is outside of the recvWindow."), Class::Failed,
       "keyCheckUnavailable"},
      {"400 other code", err(400, -1100, "Illegal characters found."), Class::Failed,
       "keyRejected|-1100: Illegal characters found."},
      {"429", err(429, -1003, "Too many requests."), Class::Failed, "keyCheckUnavailable"},
      {"418", {418, ""}, Class::Failed, "keyCheckUnavailable"},
      {"503", {503, "down"}, Class::Failed, "keyCheckUnavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    binance.script(kSpot, "GET", kPath, {c.reply});
    const auto v = verify_key(manager, hmac);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.code, c.code);
    // The check neither respects nor starts the back-off.
    EXPECT_EQ(providers::binance_http::banned_until_ms(), 0u);
  }
  EXPECT_EQ(checks(), cases.size());
}

TEST_F(KeyCheckBinance, AcceptedKeyCarriesTheFacts) {
  // A back-off of the order endpoints does not hold the check back, and the check leaves it as it was.
  platform::HttpResponse teapot;
  teapot.status = 418;
  (void)providers::binance_http::read_response(teapot);
  const auto banned_until = providers::binance_http::banned_until_ms();
  ASSERT_GT(banned_until, 0u);
  binance.set_key_restrictions(
      "hmac-key", R"({"enableWithdrawals":false,"enableInternalTransfer":false,"permitsUniversalTransfer":false,)"
                  R"("ipRestrict":true,"createTime":0})");
  auto v = verify_key(manager, hmac);
  ASSERT_EQ(v.kind, Class::Accepted) << v.code;
  EXPECT_EQ(v.check.exchange_created_at, std::nullopt);
  EXPECT_EQ(v.check.permission, vault::KeyPermission::TradeOnly);
  EXPECT_EQ(v.check.ip_restricted, true);

  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, false, 1700000000000));
  auto stored = verify_credential(manager, hmac.clone());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->exchange_created_at, 1700000000000u);
  EXPECT_EQ(stored->ip_restricted, false);
  EXPECT_EQ(stored->permission, vault::KeyPermission::TradeOnly);
  EXPECT_EQ(stored->api_secret.view(), "hmac-secret");
  EXPECT_EQ(providers::binance_http::banned_until_ms(), banned_until);
  // A clock resync precedes every check, whatever it answered before.
  EXPECT_EQ(count(kFutures, "GET", "/fapi/v1/time"), 2u);
}

TEST_F(KeyCheckBinance, KeysThatCannotSignSendNothing) {
  EXPECT_EQ(verify_key(manager, credential("binance", "k", kPem, vault::KeyType::Ed25519)).code,
            "keyRejected|Ed25519 private key unreadable");
  EXPECT_EQ(checks(), 0u);
  // Unknown key, and a wrong secret, are the exchange's verdicts.
  EXPECT_EQ(verify_key(manager, credential("binance", "nobody", "x")).code,
            "keyRejected|-2015: Invalid API-key, IP, or permissions for action.");
  EXPECT_EQ(verify_key(manager, credential("binance", "hmac-key", "wrong")).code,
            "keyRejected|-1022: Signature for this request is not valid.");
  // A Binance HMAC secret holding a PEM block is not refused for its shape: the exchange decides.
  EXPECT_EQ(verify_key(manager, credential("binance", "hmac-key", kPem)).kind, Class::Failed);
  EXPECT_EQ(checks(), 3u);
}

TEST_F(KeyCheckBinance, TestEnvironmentReadsTheAccount) {
  ::setenv("VELMORA_BINANCE_FUTURES_BASE", FakeBinance::kFuturesTestnet, 1);
  const auto v = verify_key(manager, hmac);
  ASSERT_EQ(v.kind, Class::Accepted) << v.code;
  EXPECT_EQ(v.check.exchange_created_at, std::nullopt);
  EXPECT_EQ(v.check.ip_restricted, std::nullopt);
  EXPECT_EQ(count(FakeBinance::kFuturesTestnet, "GET", "/fapi/v2/account"), 1u);
  EXPECT_EQ(verify_key(manager, credential("binance", "nobody", "x")).code,
            "keyRejected|-2015: Invalid API-key, IP, or permissions for action.");
  binance.script(FakeBinance::kFuturesTestnet, "GET", "/fapi/v2/account", {{503, ""}});
  EXPECT_EQ(verify_key(manager, hmac).code, "keyCheckUnavailable");
  EXPECT_EQ(checks(), 0u);
  ::unsetenv("VELMORA_BINANCE_FUTURES_BASE");
}

TEST(KeyCheckError, Classification) {
  using E = providers::binance_http::BinanceError;
  EXPECT_EQ(key_check_error(401, ""), E::invalid_credentials(0, "HTTP 401"));
  EXPECT_EQ(key_check_error(400, ""), E::invalid_credentials(0, "HTTP 400"));
  EXPECT_EQ(key_check_error(400, R"({"code":-1021,"msg":"late"})"), E::network_unavailable());
  EXPECT_EQ(key_check_error(400, R"({"code":0,"msg":"odd"})"), E::invalid_credentials(0, "odd"));
  EXPECT_EQ(key_check_error(401, R"({"code":-2014,"msg":"bad"})"), E::invalid_credentials(-2014, "bad"));
  EXPECT_EQ(key_check_error(400, R"({"code":-1007,"msg":"timeout"})"), E::invalid_credentials(0, "HTTP 400"));
}

// Stands in for the venue clients: answers the flags a test sets and counts the requests.
class FlagsAdapter final : public venue::VenueAdapter {
 public:
  providers::binance_http::BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager&,
                                                                           const vault::ExchangeCredential&,
                                                                           std::stop_token) override {
    return providers::binance_http::failure(providers::binance_http::BinanceError::unknown());
  }
  providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager&, const vault::ExchangeCredential&,
                                                                   std::string_view, std::stop_token) override {
    return providers::binance_http::failure(providers::binance_http::BinanceError::unknown());
  }
  std::string client_order_id(std::string_view, std::string_view id) const override { return std::string(id); }
  providers::binance_http::BinanceResult<KeyFlags> key_flags(ExchangeManager&, const vault::ExchangeCredential&,
                                                             std::stop_token) override {
    ++calls;
    return answer;
  }
  providers::binance_http::BinanceResult<KeyFlags> answer = KeyFlags{true, false, false};
  int calls = 0;
};

class KeyCheckVenue : public ::testing::Test {
 protected:
  KeyCheckVenue() { venue::install_venue_adapter(adapter); }
  ~KeyCheckVenue() override { venue::install_venue_adapter(nullptr); }
  std::shared_ptr<FlagsAdapter> adapter = std::make_shared<FlagsAdapter>();
  ExchangeManager manager;
};

TEST_F(KeyCheckVenue, FlagsGoThroughThePolicyInItsOrder) {
  using E = providers::binance_http::BinanceError;
  struct Case {
    providers::binance_http::BinanceResult<KeyFlags> answer;
    Class kind;
    std::string code;
  };
  const std::vector<Case> cases{
      {KeyFlags{true, false, false}, Class::Accepted, ""},
      {KeyFlags{false, true, false}, Class::Refused, "keyWithdrawEnabled"},  // Binance would say keyNoFutures
      {KeyFlags{true, false, true}, Class::Refused, "keyTransferEnabled"},
      {KeyFlags{false, false, false}, Class::Refused, "keyNoFutures"},
      {std::unexpected(E::invalid_credentials(0, "authentication: bad key")), Class::Failed,
       "keyRejected|authentication: bad key"},
      {std::unexpected(E::rejected(0, "key permissions unreadable")), Class::Failed, "keyCheckUnavailable"},
  };
  for (const auto& c : cases) {
    adapter->answer = c.answer;
    const auto v = verify_key(manager, testing::credential("okx", "k", "s"));
    EXPECT_EQ(v.kind, c.kind) << c.code;
    EXPECT_EQ(v.code, c.code);
  }
  EXPECT_EQ(adapter->calls, static_cast<int>(cases.size()));
}

TEST_F(KeyCheckVenue, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(verify_key(manager, testing::credential("okx", "k", kPem)).code, "keyRsaUnsupported");
  EXPECT_EQ(verify_key(manager, testing::credential("okx", "k", kPem)).kind, Class::Refused);
  const auto mexc = verify_key(manager, testing::credential("mexc", "k", "s"));
  EXPECT_EQ(mexc.kind, Class::Failed);
  EXPECT_EQ(mexc.code, "keyExchangeUnverified|mexc");
  EXPECT_EQ(adapter->calls, 0);
  // Without a venue client installed the check cannot come to a verdict.
  venue::install_venue_adapter(nullptr);
  EXPECT_EQ(verify_key(manager, testing::credential("bybit", "k", "s")).code, "keyCheckUnavailable");
}

}  // namespace
}  // namespace velmora::exchange
