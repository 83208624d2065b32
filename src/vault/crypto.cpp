#include "vault/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "util/base64.hpp"

namespace velmora::vault {
namespace {

// Frozen: every file ever written carries a check made with these exact 30 bytes.
constexpr std::string_view kSaltCheckLabel = "velmora vault salt check, v1.0";
static_assert(kSaltCheckLabel.size() == 30);

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

bool costs_in_bounds(const KdfParams& p) {
  return p.m_cost >= 8192 && p.m_cost <= 262144 && p.t_cost >= 1 && p.t_cost <= 16 && p.p_cost >= 1 &&
         p.p_cost <= 16;
}

Result<platform::SecretBytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                                         const KdfParams& params) {
  if (!costs_in_bounds(params)) return fail("vaultHeaderOutOfRange");
  platform::SecretBytes key(kKeyBytes);
  const int rc = argon2_hash(params.t_cost, params.m_cost, params.p_cost, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size(), nullptr, 0, Argon2_id,
                             ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return fail("vaultKeyDerivationFailed");  // the key buffer is wiped as it goes
  return key;
}

bool keys_equal(const platform::SecretBytes& a, const platform::SecretBytes& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<Sealed> encrypt(const platform::SecretBytes& key, std::span<const std::uint8_t> plaintext) {
  if (key.size() != kKeyBytes || !fits_int(plaintext.size())) return fail("vaultEncryptFailed");
  Sealed out;
  out.nonce.resize(kNonceBytes);
  if (RAND_bytes(out.nonce.data(), static_cast<int>(kNonceBytes)) != 1) return fail("vaultEncryptFailed");
  out.ciphertext.resize(plaintext.size() + kTagBytes);
  CipherCtx ctx;
  int len = 0, fin = 0;
  // A zero-length span may carry a null pointer; OpenSSL wants a valid one even for no bytes.
  static const std::uint8_t kNone = 0;
  const std::uint8_t* in = plaintext.empty() ? &kNone : plaintext.data();
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.data(), out.nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.p, out.ciphertext.data(), &len, in, static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, out.ciphertext.data() + len, &fin) != 1 ||
      static_cast<std::size_t>(len + fin) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.ciphertext.data() + plaintext.size()) != 1)
    return fail("vaultEncryptFailed");
  return out;
}

Result<platform::SecretBytes> decrypt(const platform::SecretBytes& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> ciphertext) {
  if (nonce.size() != kNonceBytes) return fail("vaultFileCorrupt|nonce");
  // Too short to hold a tag: it cannot verify, which is what a damaged file reports.
  if (key.size() != kKeyBytes || ciphertext.size() < kTagBytes || !fits_int(ciphertext.size()))
    return fail("vaultWrongPassword");
  const std::size_t n = ciphertext.size() - kTagBytes;
  platform::SecretBytes plain(n);
  std::uint8_t tag[kTagBytes];
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(n), ciphertext.end(), tag);
  CipherCtx ctx;
  int len = 0, fin = 0;
  std::uint8_t scratch = 0;
  std::uint8_t* out = n == 0 ? &scratch : plain.data();
  const bool ok =
      ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.p, out, &len, ciphertext.data(), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.p, out + len, &fin) == 1;
  if (!ok) return fail("vaultWrongPassword");  // plain is wiped on the way out
  return plain;
}

std::string salt_check(std::span<const std::uint8_t> salt) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx.get(), kSaltCheckLabel.data(), kSaltCheckLabel.size());
  if (!salt.empty()) EVP_DigestUpdate(ctx.get(), salt.data(), salt.size());
  EVP_DigestFinal_ex(ctx.get(), digest, &dlen);
  return util::base64_encode(std::span<const std::uint8_t>(digest, 8));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  if (!fits_int(n) || (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)) return fail("randomUnavailable");
  return out;
}

Result<Ed25519Pair> generate_ed25519() {
  platform::SecretBytes seed(32);
  if (RAND_bytes(seed.data(), 32) != 1) return fail("ed25519GenerateFailed");
  // OpenSSL wipes its copy of the private key when the object is freed.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  if (!pkey) return fail("ed25519GenerateFailed");
  unsigned char* der = nullptr;
  const int der_len = i2d_PUBKEY(pkey.get(), &der);
  if (der_len <= 0) return fail("ed25519GenerateFailed");
  const std::string body = util::base64_encode(std::span<const std::uint8_t>(der, static_cast<std::size_t>(der_len)));
  OPENSSL_free(der);

  std::string seed_text = util::base64_encode(seed.span());  // sized up front: no reallocation leaves a copy
  Ed25519Pair pair{platform::SecretString::take(seed_text), {}};
  pair.public_pem = "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----";
  return pair;
}

}  // namespace velmora::vault
