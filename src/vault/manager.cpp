/*
 * Holds the decrypted credentials between unlock and lock, hands out copies, and writes each list
 * change back to the file. Public operations on the vault generally go through lock_and_touch,
 * which first locks an overdue vault and then counts the call as activity, so they must test
 * `vault_` afterwards. List changes follow one pattern: take the file lock, then the vault lock,
 * alter the list in memory, save, and undo the alteration if the save failed. The pending key pair
 * has its own mutex and is dropped whenever the vault locks.
 */
#include "vault/manager.hpp"

#include <algorithm>

#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::vault {
namespace {

// Something the operating system reports metadata for: a file or folder, readable or not.
bool something_at(const std::filesystem::path& path) {
  // status follows symbolic links, so a link whose target is gone counts as nothing there. A
  // lookup error gives the same answer.
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

// Matches exchange and label together, for edits that must hit one exact record. A template, so
// const and mutable lists share it.
template <class List>
auto find_record(List& list, std::string_view exchange_id, std::string_view label) {
  return std::find_if(list.begin(), list.end(),
                      [&](const ExchangeCredential& c) { return c.exchange_id == exchange_id && c.label == label; });
}

// Returns the first record of the exchange, which makes list order significant: the same record is
// the one list_views marks as in use.
template <class List>
auto find_exchange(List& list, std::string_view exchange_id) {
  return std::find_if(list.begin(), list.end(),
                      [&](const ExchangeCredential& c) { return c.exchange_id == exchange_id; });
}

}  // namespace

Result<std::string> check_label(std::string_view label) {
  // Invalid UTF-8 becomes an empty view and so fails the zero test below, with the same error as a
  // blank label. Trimming comes before counting: 40 characters with spaces around them pass, 41 do
  // not.
  const auto trimmed = text::is_valid_utf8(label) ? text::trim_ws(label) : std::string_view();
  const auto n = text::count_scalars(trimmed);
  if (n == 0 || n > kLabelMaxChars) return fail("credentialLabelInvalid|" + std::to_string(kLabelMaxChars));
  return std::string(trimmed);
}

// Only the fixed store is moved out of `options`, so its costs can still be read afterwards. The
// clock is kept by reference and must outlive the manager.
VaultManager::VaultManager(std::shared_ptr<platform::CredentialStore> salt_store,
                           std::chrono::nanoseconds idle_timeout, const platform::Clock& clock, VaultOptions options)
    : salts_{std::move(salt_store), std::move(options.fixed_salt_store)},
      clock_(clock),
      new_costs_(options.new_costs),
      idle_(clock, idle_timeout) {}

// ---- locking and the idle lock --------------------------------------------------------------------------------

bool VaultManager::apply_idle_lock_locked() {
  // An unlocked vault with no credentials does not lock for idleness, however long it is left.
  if (!vault_ || vault_->credentials.empty() || !idle_.expired()) return false;
  vault_.reset();  // wipes the key and every secret
  idle_.clear();
  clear_pending_key();
  return true;
}

// The overdue check must precede the touch; the other way round, the touch would erase the idle
// time and the lock would never happen. With a 5 minute timeout, a call after 6 minutes locks the
// vault and its caller then finds `vault_` empty. The touch arms the timer even then, which has no
// effect while nothing is unlocked.
std::unique_lock<std::mutex> VaultManager::lock_and_touch() {
  std::unique_lock lk(vault_mu_);
  apply_idle_lock_locked();
  idle_.touch();
  return lk;
}

// A vault that is already locked gives false and leaves the timer alone; true means this very call
// found it overdue.
bool VaultManager::touch() {
  std::lock_guard lk(vault_mu_);
  if (!vault_) return false;
  if (apply_idle_lock_locked()) return true;
  idle_.touch();
  return false;
}

bool VaultManager::idle_check() {
  std::lock_guard lk(vault_mu_);
  return apply_idle_lock_locked();
}

// Does not take the file lock, which lets reset call it while holding that mutex.
void VaultManager::lock() {
  {
    std::lock_guard lk(vault_mu_);
    vault_.reset();
  }
  clear_pending_key();
  idle_.clear();
}

// ---- status, create, unlock, reset, password ------------------------------------------------------------------

VaultStatus VaultManager::status(const std::filesystem::path& path) const {
  VaultStatus s;
  {
    std::lock_guard lk(vault_mu_);
    if (vault_) {
      s.state = VaultState::Unlocked;
      s.credential_count = vault_->credentials.size();
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(idle_.timeout()).count();
    // Whole minutes, rounded down: a timeout of 90 seconds shows as 1, one of 59 seconds as 0.
    s.idle_timeout_minutes = static_cast<std::uint64_t>(secs < 0 ? 0 : secs) / 60;
  }
  // The file system is asked after the vault lock is released, so a slow disk does not hold up the
  // hand-outs.
  if (s.state != VaultState::Unlocked) s.state = something_at(path) ? VaultState::Locked : VaultState::Absent;
  return s;
}

Status VaultManager::create(const std::filesystem::path& path, std::string_view password) {
  std::lock_guard file(file_mu_);
  if (something_at(path)) return fail("vaultExists");
  auto salt = random_bytes(kSaltBytes);
  if (!salt) return fail("keychainWriteFailed");
  // The salt is stored before the file is written, so a file never appears whose salt the store
  // refused.
  if (!salts_.in_effect->set(kSaltEntry, platform::SecretString(util::base64_encode(*salt))))
    return fail("keychainWriteFailed");
  auto key = derive_key(password, *salt, new_costs_);
  if (!key) return std::unexpected(key.error());
  std::string check = salt_check(*salt);
  if (auto s = save(path, *key, new_costs_, {}, check); !s) return s;
  // The slow derivation and the save ran without the vault lock. Taking it through lock_and_touch
  // arms the timer before the vault appears; a disarmed timer never expires.
  auto lk = lock_and_touch();
  vault_.emplace(UnlockedVault{{}, std::move(check), std::move(*key), new_costs_});
  return {};
}

Status VaultManager::unlock(const std::filesystem::path& path, std::string_view password) {
  std::lock_guard file(file_mu_);
  // A failure here leaves an already unlocked vault as it was; success replaces it with what the
  // file holds.
  auto opened = open_vault(path, password, salts_);
  if (!opened) return std::unexpected(opened.error());
  auto lk = lock_and_touch();
  vault_.emplace(UnlockedVault{std::move(opened->credentials), std::move(opened->salt_check),
                               std::move(opened->key), opened->costs});
  return {};
}

Status VaultManager::reset(const std::filesystem::path& path) {
  std::lock_guard file(file_mu_);
  // The memory is locked first and stays locked even if the deletion fails. The salt goes last,
  // because a file that is still there needs it to open.
  lock();
  if (files::remove_with_tmp(path)) return fail("vaultDeleteFailed");
  (void)salts_.in_effect->remove(kSaltEntry);  // the entry under the fixed identifier stays
  return {};
}

bool VaultManager::salt_lost(const std::filesystem::path& path) const { return vault::salt_lost(path, salts_); }

Status VaultManager::change_password(const std::filesystem::path& path, std::string_view current,
                                     std::string_view next) {
  std::lock_guard file(file_mu_);
  auto stored = read_salt(salts_);
  if (!stored) return std::unexpected(stored.error());
  const auto salt = util::base64_decode(stored->text.view());
  if (!salt) return fail("vaultFileCorrupt|salt");
  // Both derivations run under the vault lock: no hand-out may see the old key after the new file exists.
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  auto old_key = derive_key(current, *salt, vault_->costs);
  if (!old_key) return std::unexpected(old_key.error());
  // The current password is proven by deriving its key again, with the costs the vault was sealed
  // with, and comparing it with the key in memory. The file is not read.
  if (!keys_equal(*old_key, vault_->key)) return fail("vaultWrongPassword");
  auto new_key = derive_key(next, *salt, new_costs_);
  if (!new_key) return std::unexpected(new_key.error());
  // Memory takes the new key and costs only after the save succeeded; a failure leaves both on the
  // old password. The salt stays the same, so its check is carried over unchanged.
  if (auto s = save(path, *new_key, new_costs_, vault_->credentials, vault_->salt_check); !s) return s;
  vault_->key = std::move(*new_key);  // the old key is wiped by the move-assignment
  vault_->costs = new_costs_;
  return {};
}

// ---- lookups --------------------------------------------------------------------------------------------------

std::optional<ExchangeCredential> VaultManager::lookup_locked(std::string_view exchange_id) const {
  if (!vault_) return std::nullopt;
  const auto it = find_exchange(vault_->credentials, exchange_id);
  if (it == vault_->credentials.end()) return std::nullopt;
  return it->clone();
}

std::optional<ExchangeCredential> VaultManager::credential(std::string_view exchange_id) {
  auto lk = lock_and_touch();
  return lookup_locked(exchange_id);
}

std::optional<ExchangeCredential> VaultManager::peek_credential(std::string_view exchange_id) {
  std::lock_guard lk(vault_mu_);
  // An overdue vault is locked here as well, so background polling cannot keep serving secrets
  // past the timeout.
  if (apply_idle_lock_locked()) return std::nullopt;
  return lookup_locked(exchange_id);
}

std::optional<std::string> VaultManager::label_of(std::string_view exchange_id) {
  auto lk = lock_and_touch();
  if (!vault_) return std::nullopt;
  const auto it = find_exchange(vault_->credentials, exchange_id);
  if (it == vault_->credentials.end()) return std::nullopt;
  return it->label;
}

Result<std::vector<ExchangeCredentialView>> VaultManager::list_credentials() {
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  // Ages are measured on the wall clock, because the stored stamps must keep their meaning across
  // restarts, unlike the idle timer's.
  return list_views(vault_->credentials, clock_.wall_ms());
}

// ---- list changes: each save runs under the vault lock and a failed one undoes the change ------------------------

Status VaultManager::save_locked(const std::filesystem::path& path) const {
  return save(path, vault_->key, vault_->costs, vault_->credentials, vault_->salt_check);
}

Status VaultManager::add_credential(const std::filesystem::path& path, ExchangeCredential record) {
  std::lock_guard file(file_mu_);
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  auto& list = vault_->credentials;
  // One record per exchange: a second one is refused even under a new label. With "main" stored,
  // adding "main" again gives credentialExists, while "spare" gives credentialExchangeTaken|main.
  if (const auto it = find_exchange(list, record.exchange_id); it != list.end())
    return fail(it->label == record.label ? std::string("credentialExists") : "credentialExchangeTaken|" + it->label);
  list.push_back(std::move(record));
  if (auto s = save_locked(path); !s) {
    list.pop_back();
    return s;
  }
  return {};
}

Status VaultManager::replace_credential(const std::filesystem::path& path, ExchangeCredential record) {
  std::lock_guard file(file_mu_);
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  auto& list = vault_->credentials;
  const auto it = find_record(list, record.exchange_id, record.label);
  if (it == list.end()) return fail("credentialNotFound");
  // The date of first adding survives the replacement; every other field comes from the caller's
  // record.
  record.added_at = it->added_at;
  std::swap(*it, record);  // `record` now holds the old one, wiped when it goes
  if (auto s = save_locked(path); !s) {
    std::swap(*it, record);
    return s;
  }
  return {};
}

Status VaultManager::update_flags(const std::filesystem::path& path, std::string_view exchange_id,
                                  std::string_view label, const CredentialFlags& flags) {
  std::lock_guard file(file_mu_);
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  const auto it = find_record(vault_->credentials, exchange_id, label);
  if (it == vault_->credentials.end()) return fail("credentialNotFound");
  const CredentialFlags old{it->exchange_created_at, it->permission, it->ip_restricted};
  // The permission is always overwritten, but an absent optional means "not reported" and keeps
  // the stored value.
  it->permission = flags.permission;
  if (flags.ip_restricted) it->ip_restricted = flags.ip_restricted;
  if (flags.exchange_created_at) it->exchange_created_at = flags.exchange_created_at;
  if (auto s = save_locked(path); !s) {
    it->permission = old.permission;
    it->ip_restricted = old.ip_restricted;
    it->exchange_created_at = old.exchange_created_at;
    return s;
  }
  return {};
}

Status VaultManager::rename_credential(const std::filesystem::path& path, std::string_view exchange_id,
                                       std::string_view label, std::string_view new_label) {
  // Runs before any lock, so a bad label is reported even when the vault is locked.
  auto trimmed = check_label(new_label);
  if (!trimmed) return std::unexpected(trimmed.error());
  std::lock_guard file(file_mu_);
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  auto& list = vault_->credentials;
  // Renaming to the same label is allowed and still saves. The clash is tested before existence,
  // so an unknown record renamed to a taken label gives credentialExists.
  if (*trimmed != label && find_record(list, exchange_id, *trimmed) != list.end()) return fail("credentialExists");
  const auto it = find_record(list, exchange_id, label);
  if (it == list.end()) return fail("credentialNotFound");
  std::string old = std::move(it->label);
  it->label = std::move(*trimmed);
  if (auto s = save_locked(path); !s) {
    it->label = std::move(old);
    return s;
  }
  return {};
}

Status VaultManager::remove_credential(const std::filesystem::path& path, std::string_view exchange_id,
                                       std::string_view label) {
  std::lock_guard file(file_mu_);
  auto lk = lock_and_touch();
  if (!vault_) return fail("vaultLocked");
  auto& list = vault_->credentials;
  const auto it = find_record(list, exchange_id, label);
  if (it == list.end()) return fail("credentialNotFound");
  // erase invalidates the iterator, so the index is kept for the undo. Putting the record back at
  // its old place matters, as the first record of an exchange is the one handed out.
  const auto pos = it - list.begin();
  ExchangeCredential removed = std::move(*it);
  list.erase(it);
  if (auto s = save_locked(path); !s) {
    list.insert(list.begin() + pos, std::move(removed));
    return s;
  }
  return {};
}

// ---- the pending Ed25519 key ------------------------------------------------------------------------------------

Result<std::string> VaultManager::generate_ed25519() {
  {
    auto lk = lock_and_touch();
    if (!vault_) return fail("vaultLocked");
  }
  // The vault lock is released before the pair is generated. The qualifier is needed, since the
  // member of the same name hides the free function.
  auto pair = vault::generate_ed25519();
  if (!pair) return std::unexpected(pair.error());
  std::lock_guard lk(pending_mu_);
  // Replaces an earlier pending pair. The public text is copied because it is also returned below.
  pending_.emplace(PendingKey{std::move(pair->private_text), pair->public_pem});
  return pair->public_pem;
}

std::optional<std::string> VaultManager::pending_public_key() const {
  std::lock_guard lk(pending_mu_);
  if (!pending_) return std::nullopt;
  return pending_->public_pem;
}

// Hands out a clone and keeps the pending pair, which stays until it is cleared, replaced or
// dropped by a lock. Reading it does not count as activity.
std::optional<platform::SecretString> VaultManager::pending_private_key() const {
  std::lock_guard lk(pending_mu_);
  if (!pending_) return std::nullopt;
  return pending_->private_text.clone();
}

void VaultManager::clear_pending_key() {
  // Also reached with the vault lock held, from the idle lock. Code holding this mutex must
  // therefore never wait for the vault lock.
  std::lock_guard lk(pending_mu_);
  pending_.reset();
}

}  // namespace velmora::vault
