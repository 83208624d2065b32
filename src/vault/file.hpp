#pragma once
// The vault file "vault.velm", its salt in the credential store, and the sequences that save and open it.
// Nothing here keeps state or takes a lock; the manager serialises its callers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "vault/credential.hpp"
#include "vault/crypto.hpp"

namespace velmora::vault {

inline constexpr std::string_view kVaultFile = "vault.velm";
inline constexpr std::string_view kSaltEntry = "vault-salt";

// The file's record; "saltCheck" absent or null both mean none.
struct VaultFile {
  std::uint32_t version = 1;
  KdfParams kdf;
  std::string nonce;
  std::string ciphertext;
  std::optional<std::string> salt_check;
};

// Where the salt lives: the credential store under the service name in effect, and the one under the fixed
// application identifier, looked at when the first has none. Null `fixed` means both names are the same.
struct SaltPlaces {
  std::shared_ptr<platform::CredentialStore> in_effect;
  std::shared_ptr<platform::CredentialStore> fixed;
};

struct StoredSalt {
  platform::SecretString text;  // Base64 as stored
  bool from_fixed = false;
};

// Error: "keychainSaltMissing" (a failing store counts as no entry).
Result<StoredSalt> read_salt(const SaltPlaces& places);

// Writes the whole list sealed with the key. Errors: "vaultSerializeFailed", "vaultEncryptFailed",
// "vaultWriteFailed" (the previous file stays).
Status save(const std::filesystem::path& path, const platform::SecretBytes& key, const KdfParams& costs,
            const std::vector<ExchangeCredential>& list, const std::optional<std::string>& salt_check);

struct OpenedVault {
  std::vector<ExchangeCredential> credentials;
  platform::SecretBytes key;
  KdfParams costs;
  std::string salt_check;
};

// File, salt and password to the list and key; changes nothing on failure. Copies a salt found only under
// the fixed identifier to the name in effect, and re-saves a file that had no salt check.
Result<OpenedVault> open_vault(const std::filesystem::path& path, std::string_view password,
                               const SaltPlaces& places);

// True only when the file has a salt check and the store plainly holds no matching salt.
bool salt_lost(const std::filesystem::path& path, const SaltPlaces& places);

}  // namespace velmora::vault

namespace velmora::json {

template <>
struct Codec<vault::KdfParams> : RecordCodec<vault::KdfParams> {
  using C = vault::KdfParams;
  static constexpr std::string_view kName = "KdfParams";
  static constexpr auto kFields =
      std::tuple{required("mCost", &C::m_cost), required("tCost", &C::t_cost), required("pCost", &C::p_cost)};
};

template <>
struct Codec<vault::VaultFile> : RecordCodec<vault::VaultFile> {
  using C = vault::VaultFile;
  static constexpr std::string_view kName = "VaultFile";
  static constexpr auto kFields = std::tuple{
      required("version", &C::version), required("kdf", &C::kdf), required("nonce", &C::nonce),
      required("ciphertext", &C::ciphertext),
      defaulted("saltCheck", &C::salt_check).omit_if(&is_none<std::string>)};
};

}  // namespace velmora::json
