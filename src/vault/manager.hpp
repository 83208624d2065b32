#pragma once
// The unlocked vault in memory, the operations that change it and its file, and the idle lock.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "vault/credential.hpp"
#include "vault/crypto.hpp"
#include "vault/file.hpp"
#include "vault/idle.hpp"
#include "vault/views.hpp"

namespace velmora::vault {

// What a check with the exchange decides about a stored key.
struct CredentialFlags {
  std::optional<std::uint64_t> exchange_created_at;
  KeyPermission permission = KeyPermission::Unknown;
  std::optional<bool> ip_restricted;
};

inline constexpr std::size_t kLabelMaxChars = 40;

// The trimmed label, or "credentialLabelInvalid|40".
Result<std::string> check_label(std::string_view label);

struct VaultOptions {
  // The salt's place under the fixed application identifier when the service name in effect differs.
  std::shared_ptr<platform::CredentialStore> fixed_salt_store;
  // Costs of new vaults and password changes; only tests lower them.
  KdfParams new_costs = kNewVaultCosts;
};

class VaultManager {
 public:

  // `salt_store` addresses entries under the credential-store service name in effect.
  VaultManager(std::shared_ptr<platform::CredentialStore> salt_store, std::chrono::nanoseconds idle_timeout,
               const platform::Clock& clock = platform::SystemClock::instance(), VaultOptions options = {});
  VaultManager(const VaultManager&) = delete;
  VaultManager& operator=(const VaultManager&) = delete;

  VaultStatus status(const std::filesystem::path& path) const;
  Status create(const std::filesystem::path& path, std::string_view password);
  Status unlock(const std::filesystem::path& path, std::string_view password);
  void lock();
  Status reset(const std::filesystem::path& path);
  bool salt_lost(const std::filesystem::path& path) const;
  Status change_password(const std::filesystem::path& path, std::string_view current, std::string_view next);

  // The hand-out: a copy of the exchange's first credential; counts as activity. None when locked.
  std::optional<ExchangeCredential> credential(std::string_view exchange_id);
  // The same lookup without re-arming the timer, for background polling.
  std::optional<ExchangeCredential> peek_credential(std::string_view exchange_id);
  std::optional<std::string> label_of(std::string_view exchange_id);
  Result<std::vector<ExchangeCredentialView>> list_credentials();

  Status add_credential(const std::filesystem::path& path, ExchangeCredential record);
  Status replace_credential(const std::filesystem::path& path, ExchangeCredential record);
  Status update_flags(const std::filesystem::path& path, std::string_view exchange_id, std::string_view label,
                      const CredentialFlags& flags);
  Status rename_credential(const std::filesystem::path& path, std::string_view exchange_id, std::string_view label,
                           std::string_view new_label);
  Status remove_credential(const std::filesystem::path& path, std::string_view exchange_id, std::string_view label);

  Result<std::string> generate_ed25519();
  std::optional<std::string> pending_public_key() const;
  std::optional<platform::SecretString> pending_private_key() const;
  void clear_pending_key();

  // Front-end activity: true when this call locked the vault for idleness.
  bool touch();
  // The watchdog's check: true when this call locked the vault; never re-arms.
  bool idle_check();

  IdleTimer& idle_timer() { return idle_; }

 private:
  struct UnlockedVault {
    std::vector<ExchangeCredential> credentials;
    std::optional<std::string> salt_check;
    platform::SecretBytes key;
    KdfParams costs;
  };
  struct PendingKey {
    platform::SecretString private_text;
    std::string public_pem;
  };

  std::unique_lock<std::mutex> lock_and_touch();
  bool apply_idle_lock_locked();  // vault lock held
  Status save_locked(const std::filesystem::path& path) const;
  std::optional<ExchangeCredential> lookup_locked(std::string_view exchange_id) const;

  const SaltPlaces salts_;
  const platform::Clock& clock_;
  const KdfParams new_costs_;
  IdleTimer idle_;
  // Held across every sequence that writes the file or the salt (create, unlock, reset, password and list
  // changes), so two of them never interleave and leave file, stored salt and memory disagreeing.
  // Always taken before vault_mu_; never by the hand-outs.
  std::mutex file_mu_;
  mutable std::mutex vault_mu_;  // "vault mutex": the vault state
  std::optional<UnlockedVault> vault_;
  mutable std::mutex pending_mu_;  // "vault mutex": the pending Ed25519 key
  std::optional<PendingKey> pending_;
};

}  // namespace velmora::vault
