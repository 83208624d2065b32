#include "vault/views.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace velmora::vault {
namespace {

constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 400 * kDay;

ExchangeCredential cred(std::string exchange, std::uint64_t added) {
  ExchangeCredential c;
  c.exchange_id = std::move(exchange);
  c.label = "L";
  c.api_key = platform::SecretString("THE-API-KEY");
  c.api_secret = platform::SecretString("THE-SECRET");
  c.added_at = added;
  return c;
}

TEST(CredentialViews, AgeAnchorAndRotation) {
  struct Case {
    std::optional<std::uint64_t> created, updated;
    std::uint64_t added;
    std::uint64_t days;
    AgeFrom from;
    bool rotate;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, kNow - 10 * kDay, 10, AgeFrom::Vault, false},
      {0, std::nullopt, kNow - 10 * kDay, 10, AgeFrom::Vault, false},
      {std::nullopt, kNow - 2 * kDay, kNow - 300 * kDay, 2, AgeFrom::Vault, false},
      {kNow - 91 * kDay, kNow - kDay, kNow - kDay, 91, AgeFrom::Exchange, true},
      {kNow + kDay, std::nullopt, 1, 0, AgeFrom::Exchange, false},  // clock skew
      {std::nullopt, std::nullopt, kNow - 90 * kDay - 23 * 3'600'000, 90, AgeFrom::Vault, false},
      {std::nullopt, std::nullopt, kNow - 91 * kDay, 91, AgeFrom::Vault, true},
      {std::nullopt, std::nullopt, 0, 0, AgeFrom::Vault, false},
  };
  for (const auto& c : cases) {
    auto cr = cred("binance", c.added);
    cr.exchange_created_at = c.created;
    cr.updated_at = c.updated;
    const auto v = credential_view(cr, kNow);
    EXPECT_EQ(v.safety.age_days, c.days);
    EXPECT_EQ(v.safety.age_from, c.from);
    EXPECT_EQ(v.safety.rotate, c.rotate);
  }
}

TEST(CredentialViews, WrittenFormCarriesNoSecretAndMarksTheCredentialInUse) {
  std::vector<ExchangeCredential> list;
  list.push_back(cred("binance", kNow));
  list.push_back(cred("okx", kNow));
  list.back().passphrase = platform::SecretString("pp");
  list.back().ip_restricted = false;
  list.back().key_type = KeyType::Ed25519;
  list.push_back(cred("binance", kNow));
  list.back().ip_restricted = true;
  const auto views = list_views(list, kNow);
  EXPECT_TRUE(views[0].in_use);
  EXPECT_TRUE(views[1].in_use);
  EXPECT_FALSE(views[2].in_use);
  EXPECT_FALSE(views[0].safety.no_ip_restriction);
  EXPECT_TRUE(views[1].safety.no_ip_restriction);
  EXPECT_FALSE(views[2].safety.no_ip_restriction);

  const auto text = json::to_text(json::Codec<std::vector<ExchangeCredentialView>>::write(views));
  EXPECT_EQ(text.find("THE-"), std::string::npos);
  EXPECT_EQ(text.find("\"pp\""), std::string::npos);
  EXPECT_EQ(json::write_text(views[0]),
            R"({"exchangeId":"binance","label":"L","permission":"unknown","hasPassphrase":false,"addedAt":34560000000,)"
            R"("updatedAt":null,"inUse":true,"keyType":"hmac","exchangeCreatedAt":null,"ipRestricted":null,)"
            R"("safety":{"noIpRestriction":false,"ageDays":0,"ageFrom":"vault","rotate":false}})");
  EXPECT_EQ(json::write_text(VaultStatus{VaultState::Locked, 0, 30}),
            R"({"state":"locked","credentialCount":0,"idleTimeoutMinutes":30})");
}

}  // namespace
}  // namespace velmora::vault
