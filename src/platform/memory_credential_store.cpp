/*
 * Keeps credentials in a map in process memory, behind one mutex that every method here takes for
 * its whole run. get, set and remove first raise the call count, then look at their own failure
 * flag, and touch the entries only if it is clear. set_failing switches those flags.
 */
#include "platform/credential_store.hpp"

namespace velmora::platform {
namespace {
std::unexpected<Error> failed() { return fail(std::string(kCredentialStoreFailed) + "|store unavailable"); }
}  // namespace

Result<std::optional<SecretString>> MemoryCredentialStore::get(std::string_view entry) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so a call made to fail is counted too.
  ++calls_;
  if (failing_.get) return failed();
  const auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<SecretString>();
  return std::optional<SecretString>(it->second.clone());
}

Status MemoryCredentialStore::set(std::string_view entry, const SecretString& value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failing_.set) return failed();
  entries_.insert_or_assign(std::string(entry), value.clone());
  return {};
}

Status MemoryCredentialStore::remove(std::string_view entry) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failing_.remove) return failed();
  // Removing an absent entry succeeds and changes nothing.
  if (const auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryCredentialStore::set_failing(Failing failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

// Neither counted nor subject to the failure flags, so looking at an entry leaves calls() as it
// was.
std::optional<std::string> MemoryCredentialStore::peek(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return std::string(it->second.view());
}

std::size_t MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace velmora::platform
