#include "vault/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "fakes/error_of.hpp"
#include "util/base64.hpp"

namespace velmora::vault {
namespace {

using fakes::error_of;

const std::vector<std::uint8_t> kSalt{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr KdfParams kLow{8192, 1, 1};

TEST(VaultCrypto, CostBoundsAreCheckedBeforeAnyDerivation) {
  struct Case {
    KdfParams p;
    bool ok;
  };
  const Case cases[] = {
      {{8191, 1, 1}, false},   {{8192, 1, 1}, true},    {{262144, 1, 1}, true}, {{262145, 1, 1}, false},
      {{8192, 0, 1}, false},   {{8192, 16, 1}, true},   {{8192, 17, 1}, false}, {{8192, 1, 0}, false},
      {{8192, 1, 16}, true},   {{8192, 1, 17}, false},  {{0, 0, 0}, false},     {{UINT32_MAX, 3, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.m_cost << "/" << c.p.t_cost << "/" << c.p.p_cost);
    EXPECT_EQ(costs_in_bounds(c.p), c.ok);
    if (!c.ok) {
      // A salt Argon2 itself refuses shows the refusal came first: no derivation was attempted.
      EXPECT_EQ(error_of(derive_key("pw", std::span<const std::uint8_t>(), c.p)), "vaultHeaderOutOfRange");
    }
  }
  // Only the cheap accepted corners are derived for real here; 262144 is in the benchmark.
  EXPECT_TRUE(derive_key("pw", kSalt, {8192, 1, 16}));
}

TEST(VaultCrypto, DerivationIsDeterministicAndDependsOnEveryInput) {
  auto a = derive_key("correct horse", kSalt, kLow);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->size(), kKeyBytes);
  auto same = derive_key("correct horse", kSalt, kLow);
  EXPECT_TRUE(keys_equal(*a, *same));
  EXPECT_FALSE(keys_equal(*a, *derive_key("correct horse ", kSalt, kLow)));
  EXPECT_FALSE(keys_equal(*a, *derive_key("correct horse", kSalt, {8192, 2, 1})));
  EXPECT_FALSE(keys_equal(*a, *derive_key("correct horse", kSalt, {8192, 1, 2})));
  auto salt2 = kSalt;
  salt2[0] ^= 1;
  EXPECT_FALSE(keys_equal(*a, *derive_key("correct horse", salt2, kLow)));
  // Argon2's own refusal (a salt under 8 bytes) is a derivation failure.
  EXPECT_EQ(error_of(derive_key("pw", std::span(kSalt).first(4), kLow)), "vaultKeyDerivationFailed");
}

TEST(VaultCrypto, SealingRoundTripsAndAnyDamageReadsAsWrongPassword) {
  auto key = derive_key("pw", kSalt, kLow);
  const std::string_view text = "[]";
  auto sealed = encrypt(*key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->nonce.size(), kNonceBytes);
  EXPECT_EQ(sealed->ciphertext.size(), 2 + kTagBytes);
  EXPECT_EQ(util::base64_encode(sealed->ciphertext).size(), 24u);
  auto plain = decrypt(*key, sealed->nonce, sealed->ciphertext);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "[]");

  auto again = encrypt(*key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_NE(again->nonce, sealed->nonce);
  EXPECT_NE(again->ciphertext, sealed->ciphertext);

  for (std::size_t bit = 0; bit < sealed->ciphertext.size() * 8; ++bit) {
    auto flipped = sealed->ciphertext;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(error_of(decrypt(*key, sealed->nonce, flipped)), "vaultWrongPassword") << "bit " << bit;
  }
  auto wrong = derive_key("pw2", kSalt, kLow);
  EXPECT_EQ(error_of(decrypt(*wrong, sealed->nonce, sealed->ciphertext)), "vaultWrongPassword");
  EXPECT_EQ(error_of(decrypt(*key, sealed->nonce, std::span(sealed->ciphertext).first(15))), "vaultWrongPassword");
  for (std::size_t n : {11u, 13u}) {
    std::vector<std::uint8_t> nonce(n);
    EXPECT_EQ(error_of(decrypt(*key, nonce, sealed->ciphertext)), "vaultFileCorrupt|nonce");
  }
}

TEST(VaultCrypto, SaltCheckKnownAnswerFreezesTheLabel) {
  // Changing the label would orphan every vault ever written: these values must never change.
  EXPECT_EQ(salt_check(kSalt), "u5l8XGxOpkM=");
  EXPECT_EQ(salt_check({}), "UVmdVJw16hI=");
  EXPECT_EQ(salt_check(kSalt).size(), 12u);
}

TEST(VaultCrypto, Ed25519PairIsAOneLinePemAndTheSeedMatchesIt) {
  auto pair = generate_ed25519();
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->private_text.size(), 44u);
  const std::string begin = "-----BEGIN PUBLIC KEY-----\n", end = "\n-----END PUBLIC KEY-----";
  ASSERT_EQ(pair->public_pem.size(), begin.size() + 60 + end.size());
  EXPECT_EQ(pair->public_pem.substr(0, begin.size()), begin);
  EXPECT_EQ(pair->public_pem.substr(begin.size() + 60), end);
  const auto der = util::base64_decode(pair->public_pem.substr(begin.size(), 60));
  ASSERT_TRUE(der && der->size() == 44u);
  const std::vector<std::uint8_t> header{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), der->begin()));

  const auto seed = util::base64_decode(pair->private_text.view());
  ASSERT_TRUE(seed && seed->size() == 32u);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), 32), &EVP_PKEY_free);
  std::uint8_t pub[32];
  std::size_t len = sizeof pub;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(k.get(), pub, &len), 1);
  EXPECT_TRUE(std::equal(pub, pub + 32, der->begin() + 12));

  EXPECT_NE(generate_ed25519()->public_pem, pair->public_pem);
}

}  // namespace
}  // namespace velmora::vault
