#include "vault/credential.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"

namespace velmora::vault {
namespace {

std::optional<std::vector<ExchangeCredential>> read(std::string_view text) { return parse_credentials(text); }

std::string write(const std::vector<ExchangeCredential>& list) {
  auto bytes = serialize_credentials(list);
  return bytes ? std::string(bytes->view()) : "failed";
}

constexpr std::string_view kMinimal =
    R"({"exchangeId":"binance","label":"Main","apiKey":"k","apiSecret":"s","permission":"tradeOnly","addedAt":5})";

TEST(ExchangeCredential, MinimalRecordReadsAndWritesBackUnchanged) {
  auto list = read("[" + std::string(kMinimal) + "]");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& c = list->front();
  EXPECT_EQ(c.key_type, KeyType::Hmac);
  EXPECT_EQ(c.api_key.view(), "k");
  EXPECT_FALSE(c.passphrase);
  EXPECT_EQ(write(*list), "[" + std::string(kMinimal) + "]");
  EXPECT_EQ(write({}), "[]");
}

TEST(ExchangeCredential, OptionalMembersFollowTheirWritingRules) {
  struct Case {
    std::string extra;  // appended to the minimal record
    std::string written;
  };
  const std::string base(kMinimal.substr(0, kMinimal.size() - 1));
  const Case cases[] = {
      {R"(,"keyType":"hmac")", ""},
      {R"(,"keyType":"ed25519")", R"(,"keyType":"ed25519")"},
      {R"(,"keyType":{"ed25519":null})", R"(,"keyType":"ed25519")"},
      {R"(,"passphrase":null)", ""},
      {R"(,"updatedAt":null,"exchangeCreatedAt":null,"ipRestricted":null)", ""},
      {R"(,"ipRestricted":false)", R"(,"ipRestricted":false)"},
      {R"(,"extra":{"deep":[1,2]})", ""},
  };
  for (const auto& c : cases) {
    auto list = read("[" + base + c.extra + "}]");
    ASSERT_TRUE(list) << c.extra;
    EXPECT_EQ(write(*list), "[" + base + c.written + "}]") << c.extra;
  }
  // A present, empty passphrase is kept, and written where it belongs (after the secret).
  auto list = read(R"([{"passphrase":"","exchangeId":"okx","label":"L","apiKey":"k","apiSecret":"s",)"
                   R"("permission":{"withdrawEnabled":null},"addedAt":1,"updatedAt":2}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(write(*list), R"([{"exchangeId":"okx","label":"L","apiKey":"k","apiSecret":"s","passphrase":"",)"
                          R"("permission":"withdrawEnabled","addedAt":1,"updatedAt":2}])");
}

TEST(ExchangeCredential, RefusedRecords) {
  const std::string base(kMinimal.substr(0, kMinimal.size() - 1));
  const std::string refused[] = {
      R"([{"exchangeId":"binance","label":"Main","apiKey":"k","apiSecret":"s","addedAt":5}])",  // no permission
      R"([{"exchangeId":"binance","label":"Main","apiKey":"k","apiSecret":"s","permission":"tradeOnly"}])",
      "[" + base + R"(,"permission":"unknown"}])",                   // given twice
      R"([{"exchangeId":"b","label":"M","apiKey":"k","apiSecret":"s","permission":"TradeOnly","addedAt":5}])",
      R"([{"exchangeId":"b","label":"M","apiKey":"k","apiSecret":"s","permission":null,"addedAt":5}])",
      "[" + base + R"(,"keyType":null}])",
      "[" + base + R"(,"keyType":"HMAC"}])",
      R"([{"exchangeId":"b","label":"M","apiKey":"k","apiSecret":"s","permission":"unknown","addedAt":-1}])",
      R"([{"exchangeId":"b","label":"M","apiKey":"k","apiSecret":"s","permission":"unknown","addedAt":1.5}])",
      R"([{"exchangeId":"b","label":"M","apiKey":7,"apiSecret":"s","permission":"unknown","addedAt":1}])",
      R"([["b","M","k","s",null,"unknown",1]])",  // the array form of a record is not a stored credential
      R"({})",
      "[" + std::string(kMinimal) + "] x",
  };
  for (const auto& text : refused) EXPECT_FALSE(read(text)) << text;
}

TEST(ExchangeCredential, SecretsWithSpecialCharactersRoundTripAndInvalidTextCannotBeSealed) {
  ExchangeCredential c;
  c.exchange_id = "bybit";
  c.label = "Ünïcode \"quoted\"";
  c.api_key = platform::SecretString("a\\b\n\x01");
  c.api_secret = platform::SecretString("s/\t");
  c.passphrase = platform::SecretString("\xE2\x82\xAC");
  std::vector<ExchangeCredential> list;
  list.push_back(c.clone());
  auto back = read(write(list));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front().label, c.label);
  EXPECT_EQ(back->front().api_key.view(), c.api_key.view());
  EXPECT_EQ(back->front().api_secret.view(), c.api_secret.view());
  EXPECT_EQ(back->front().passphrase->view(), "\xE2\x82\xAC");
  // The writer agrees with the general one byte for byte.
  EXPECT_EQ(write(list), json::to_text(json::Codec<std::vector<ExchangeCredential>>::write(list)));

  list.front().label = "\xFF";
  EXPECT_EQ(serialize_credentials(list).error(), "vaultSerializeFailed");
}

}  // namespace
}  // namespace velmora::vault
