#include "membership/persisted.hpp"

#include "json/text.hpp"

namespace velmora::membership {

void save_session(platform::CredentialStore& store, const PersistedSession& session) {
  std::string text = json::write_text(session);
  (void)store.set(kSessionEntry, platform::SecretString::take(text));
}

std::optional<PersistedSession> load_session(platform::CredentialStore& store) {
  auto entry = store.get(kSessionEntry);
  if (!entry || !entry->has_value()) return std::nullopt;
  auto session = json::read_text<PersistedSession>((*entry)->view());
  if (!session) return std::nullopt;
  return std::move(*session);
}

void delete_session(platform::CredentialStore& store) { (void)store.remove(kSessionEntry); }

}  // namespace velmora::membership
