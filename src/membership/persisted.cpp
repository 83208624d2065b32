#include "membership/persisted.hpp"

#include "json/text.hpp"

namespace velmora::membership {

platform::SecretString session_text(const PersistedSession& session) {
  // Everything but the token goes through the record's own writer; the token is placed in the empty string
  // that leads the text.
  PersistedSession without{platform::SecretString(), session.id, session.email, session.role, session.display_name};
  const std::string rest = json::write_text(without);
  constexpr std::string_view kLead = R"({"refresh_token":)";
  constexpr std::string_view kEmpty = R"("")";
  platform::SecretBytes text;
  // Room for the longest escaping (six characters a byte): the buffer never moves while it holds the token.
  text.reserve(rest.size() + 6 * session.refresh_token.size());
  text.append(kLead);
  json::append_quoted(text, session.refresh_token.view());
  text.append(std::string_view(rest).substr(kLead.size() + kEmpty.size()));
  return platform::SecretString(text.view());
}

void save_session(platform::CredentialStore& store, const PersistedSession& session) {
  (void)store.set(kSessionEntry, session_text(session));
}

std::optional<PersistedSession> load_session(platform::CredentialStore& store) {
  auto entry = store.get(kSessionEntry);
  if (!entry || !entry->has_value()) return std::nullopt;
  auto session = json::read_wiped<PersistedSession>((*entry)->view());
  if (!session) return std::nullopt;
  return std::move(*session);
}

void delete_session(platform::CredentialStore& store) { (void)store.remove(kSessionEntry); }

}  // namespace velmora::membership
