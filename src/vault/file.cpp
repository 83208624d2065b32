/*
 * Combines a password, the stored salt and the vault file into the credential list and its key,
 * and seals a list back into the file. Opening runs from the file to the salt, the salt
 * comparison, the key derivation and the decryption, and may then write to the store and the file.
 * Detecting a lost salt uses the file and the store but needs no password.
 */
#include "vault/file.hpp"

#include "json/text.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace velmora::vault {
namespace {

// Lenient read: a failing store counts as no entry.
std::optional<platform::SecretString> lenient_get(platform::CredentialStore& store) {
  auto r = store.get(kSaltEntry);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

// Bad JSON, a root that is not an object and a record the codec rejects share one error; a failed
// read has its own.
Result<VaultFile> read_file(const std::filesystem::path& path) {
  std::string text;
  if (files::read_all(path, text)) return fail("vaultFileUnreadable");
  auto node = json::parse_node(text);
  if (!node || node->kind != json::Kind::Object) return fail("vaultFileCorrupt|file");
  auto file = json::Codec<VaultFile>::read_in(json::In(*node));
  if (!file) return fail("vaultFileCorrupt|file");
  return file;
}

enum class Lookup { Found, Missing, Failed };

// Keeps a failing store apart from an empty one, so that salt_lost does not report a loss when the
// store merely could not be read. `out` is written only for Found.
Lookup checked_get(platform::CredentialStore& store, platform::SecretString& out) {
  auto r = store.get(kSaltEntry);
  if (!r) return Lookup::Failed;
  if (!*r) return Lookup::Missing;
  out = std::move(**r);
  return Lookup::Found;
}

}  // namespace

Result<StoredSalt> read_salt(const SaltPlaces& places) {
  // An entry under the name in effect wins even if it holds the wrong salt; the comparison in
  // open_vault then reports that.
  if (auto s = lenient_get(*places.in_effect)) return StoredSalt{std::move(*s), false};
  if (!places.fixed) return fail("keychainSaltMissing");
  if (auto s = lenient_get(*places.fixed)) return StoredSalt{std::move(*s), true};
  return fail("keychainSaltMissing");
}

Status save(const std::filesystem::path& path, const platform::SecretBytes& key, const KdfParams& costs,
            const std::vector<ExchangeCredential>& list, const std::optional<std::string>& salt_check) {
  auto sealed = [&]() -> Result<Sealed> {
    auto plain = serialize_credentials(list);
    if (!plain) return std::unexpected(plain.error());
    return encrypt(key, plain->span());  // the plaintext is wiped as it goes out of scope
  }();
  if (!sealed) return std::unexpected(sealed.error());
  const VaultFile file{1, costs, util::base64_encode(sealed->nonce), util::base64_encode(sealed->ciphertext),
                       salt_check};
  if (files::write_atomic(path, json::write_text(file, true))) return fail("vaultWriteFailed");
  return {};
}

Result<OpenedVault> open_vault(const std::filesystem::path& path, std::string_view password,
                               const SaltPlaces& places) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  auto stored = read_salt(places);
  if (!stored) return std::unexpected(stored.error());
  const auto salt = util::base64_decode(stored->text.view());
  if (!salt) return fail("vaultFileCorrupt|salt");
  std::string check = salt_check(*salt);
  // Tested before the derivation, so a foreign salt gets its own error instead of surfacing later
  // as a failed decryption. A file without a check skips the test.
  if (file->salt_check && *file->salt_check != check) return fail("vaultSaltMismatch");

  // The costs come from the file, so a vault sealed with other costs than those for new vaults
  // still opens.
  auto key = derive_key(password, *salt, file->kdf);
  if (!key) return std::unexpected(key.error());
  // From here every failure drops `key`, which wipes it.
  const auto nonce = util::base64_decode(file->nonce);
  if (!nonce) return fail("vaultFileCorrupt|nonce");
  const auto ciphertext = util::base64_decode(file->ciphertext);
  if (!ciphertext) return fail("vaultFileCorrupt|ciphertext");
  auto list = [&]() -> Result<std::vector<ExchangeCredential>> {
    auto plain = decrypt(*key, *nonce, *ciphertext);
    if (!plain) return std::unexpected(plain.error());
    auto parsed = parse_credentials(plain->view());
    if (!parsed) return fail("vaultFileCorrupt|contents");
    return std::move(*parsed);
  }();
  if (!list) return std::unexpected(list.error());

  // Reached only once this salt has opened the file, so an unproven one is never copied. The
  // result is dropped: after a failed copy the next open falls back to the fixed identifier again.
  if (stored->from_fixed) (void)places.in_effect->set(kSaltEntry, stored->text);
  if (!file->salt_check) (void)save(path, *key, file->kdf, *list, check);
  return OpenedVault{std::move(*list), std::move(*key), file->kdf, std::move(check)};
}

bool salt_lost(const std::filesystem::path& path, const SaltPlaces& places) {
  auto file = read_file(path);
  if (!file || !file->salt_check) return false;
  platform::SecretString text;
  switch (checked_get(*places.in_effect, text)) {
    case Lookup::Failed:
      return false;
    case Lookup::Found:
      break;
    case Lookup::Missing:
      if (!places.fixed) return true;
      switch (checked_get(*places.fixed, text)) {
        case Lookup::Failed: return false;
        case Lookup::Missing: return true;
        // Leaves only the inner switch; control then runs past the outer one to the decode, with
        // `text` from the fixed store.
        case Lookup::Found: break;
      }
  }
  const auto salt = util::base64_decode(text.view());
  if (!salt) return false;
  return salt_check(*salt) != *file->salt_check;
}

}  // namespace velmora::vault
