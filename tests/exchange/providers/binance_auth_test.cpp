#include "exchange/providers/binance_auth.hpp"

#include <gtest/gtest.h>

#include "exchange/binance_world.hpp"
#include "json/text.hpp"
#include "util/base64.hpp"

namespace velmora::exchange::providers::binance_auth {
namespace {

using binance_http::BinanceError;
using testing::BinanceWorld;

std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string seed_b64(std::string_view hex) { return util::base64_encode(bytes_of_hex(hex)); }

std::string percent_decoded(std::string s) {
  for (const auto& [from, to] : {std::pair{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}})
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, 3, to);
  return s;
}

TEST(BinanceSign, HmacMatchesRfc4231) {
  EXPECT_EQ(*sign(vault::KeyType::Hmac, "Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(*sign(vault::KeyType::Hmac, std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // The secret is used as given: a trailing blank changes the signature.
  EXPECT_NE(*sign(vault::KeyType::Hmac, "Jefe ", "what do ya want for nothing?"),
            *sign(vault::KeyType::Hmac, "Jefe", "what do ya want for nothing?"));
}

TEST(BinanceSign, Ed25519MatchesRfc8032ThroughTheEncoding) {
  struct Vector {
    const char* seed;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Vector& v : vectors) {
    const auto sig = sign(vault::KeyType::Ed25519, seed_b64(v.seed), bytes_of_hex(v.message));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->find_first_of("+/="), std::string::npos);
    const std::string b64 = percent_decoded(*sig);
    EXPECT_EQ(b64.size(), 88u);
    EXPECT_EQ(b64, util::base64_encode(bytes_of_hex(v.signature)));
    // Blanks and line breaks around the seed are trimmed.
    EXPECT_EQ(*sign(vault::KeyType::Ed25519, " \n" + seed_b64(v.seed) + "\r\n ", bytes_of_hex(v.message)), *sig);
  }
}

TEST(BinanceSign, UnreadableEd25519Secrets) {
  const std::string seed = seed_b64("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n";
  for (const std::string& bad :
       {seed.substr(0, 43), util::base64_encode(std::string(64, 'k')), pem, std::string("not base64 at all!!"),
        std::string(), seed.substr(0, 42) + "B="}) {
    EXPECT_EQ(sign(vault::KeyType::Ed25519, bad, "x").error(),
              BinanceError::invalid_credentials(0, "Ed25519 private key unreadable"))
        << bad;
  }
}

TEST(BinanceAccount, RawConversion) {
  const auto raw = json::read_text<RawFuturesAccount>(
      R"({"totalWalletBalance":"100.5","availableBalance":"abc","totalUnrealizedProfit":"-1","feeTier":0,"assets":[],
          "positions":[{"symbol":"BTCUSDT","positionAmt":"-0.010","entryPrice":"","unrealizedProfit":"2"},
                       {"symbol":"ETHUSDT","positionAmt":"0.000","entryPrice":"1","unrealizedProfit":"0"},
                       {"symbol":"XUSDT","positionAmt":"x","entryPrice":"1","unrealizedProfit":"0"}]})");
  ASSERT_TRUE(raw) << raw.error();
  const AccountSnapshot a = account_from_raw(*raw);
  EXPECT_EQ(a.total_wallet_balance, 100.5);
  EXPECT_EQ(a.available_balance, 0.0);
  EXPECT_EQ(a.total_unrealized_pnl, -1.0);
  ASSERT_EQ(a.positions.size(), 1u);
  EXPECT_EQ(a.positions[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(a.positions[0].position_amt, -0.01);
  EXPECT_EQ(a.positions[0].entry_price, 0.0);
  EXPECT_EQ(json::to_text(json::Codec<AccountSnapshot>::write(a)),
            R"({"totalWalletBalance":100.5,"availableBalance":0.0,"totalUnrealizedPnl":-1.0,"positions":[{"symbol":"BTCUSDT","positionAmt":-0.01,"entryPrice":0.0,"unrealizedPnl":2.0}]})");
  EXPECT_FALSE(json::read_text<RawFuturesAccount>(R"({"availableBalance":"1","totalUnrealizedProfit":"1","positions":[]})"));
  EXPECT_FALSE(json::read_text<RawFuturesAccount>(
      R"({"totalWalletBalance":1,"availableBalance":"1","totalUnrealizedProfit":"1","positions":[]})"));
}

TEST(BinanceAccount, IncomeEntries) {
  const auto list = json::read_text<std::vector<RawIncome>>(
      R"([{"time":5,"incomeType":"COMMISSION"},{"symbol":"BTCUSDT","time":6,"tradeId":"77"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].symbol, "");
  EXPECT_TRUE((*list)[0].trade_id.is_null());
  EXPECT_EQ((*list)[1].trade_id, "77");
  EXPECT_FALSE(json::read_text<std::vector<RawIncome>>(R"([{"symbol":"BTCUSDT"}])"));
}

class BinanceAccountRead : public BinanceWorld {};

TEST_F(BinanceAccountRead, ReadsThroughTheFakeAndMapsUnreadableReplies) {
  auto a = futures_account(manager.client(), hmac);
  ASSERT_TRUE(a) << a.error().diagnostic();
  ASSERT_EQ(a->positions.size(), 1u);
  EXPECT_EQ(a->positions[0].symbol, "BTCUSDT");
  EXPECT_EQ(a->available_balance, 900.0);
  binance.set_account(R"({"availableBalance":"1","totalUnrealizedProfit":"1","positions":[]})");
  EXPECT_EQ(futures_account(manager.client(), hmac).error(), BinanceError::unknown());
}

}  // namespace
}  // namespace velmora::exchange::providers::binance_auth
