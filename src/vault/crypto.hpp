#pragma once
// The vault's primitives: Argon2id key derivation, AES-256-GCM sealing, the salt check and Ed25519 key pairs.
// Thin wrappers over libargon2 and OpenSSL; every secret lives in a wiping buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::vault {

// Argon2 costs as the file records them: memory in KiB, passes, lanes.
struct KdfParams {
  std::uint32_t m_cost = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// Costs of a new vault and of every password change.
inline constexpr KdfParams kNewVaultCosts{65536, 3, 1};

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSaltBytes = 16;

// True when every cost lies within the bounds any file may ask for (memory 8192..262144 KiB,
// passes and lanes 1..16); checked before any derivation work.
bool costs_in_bounds(const KdfParams& p);

// Argon2id v0x13, 32 bytes, from the password's bytes as given. Errors: "vaultHeaderOutOfRange",
// "vaultKeyDerivationFailed".
Result<platform::SecretBytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                                         const KdfParams& params);

// Constant time.
bool keys_equal(const platform::SecretBytes& a, const platform::SecretBytes& b);

struct Sealed {
  std::vector<std::uint8_t> nonce;       // 12 bytes, fresh for every call
  std::vector<std::uint8_t> ciphertext;  // encrypted bytes then the 16-byte tag
};

// Error: "vaultEncryptFailed".
Result<Sealed> encrypt(const platform::SecretBytes& key, std::span<const std::uint8_t> plaintext);

// Errors: "vaultFileCorrupt|nonce" (not 12 bytes), "vaultWrongPassword" (the tag does not verify,
// including a ciphertext too short to hold one).
Result<platform::SecretBytes> decrypt(const platform::SecretBytes& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> ciphertext);

// 12 characters binding a file to its salt: Base64 of the first 8 bytes of SHA-256(label || salt).
std::string salt_check(std::span<const std::uint8_t> salt);

// From the operating system's generator; error "randomUnavailable".
Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);

struct Ed25519Pair {
  platform::SecretString private_text;  // Base64 of the 32-byte seed, 44 characters
  std::string public_pem;               // SubjectPublicKeyInfo as one-line PEM, no final line break
};

// Error: "ed25519GenerateFailed".
Result<Ed25519Pair> generate_ed25519();

}  // namespace velmora::vault
