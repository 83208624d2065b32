#pragma once
// The session's copy in the credential store, entry "membership-session". Failures are not reported: the
// session then simply lives in memory only, and an unreadable entry counts as none.
#include <optional>
#include <string_view>

#include "membership/records.hpp"
#include "platform/credential_store.hpp"

namespace velmora::membership {

inline constexpr std::string_view kSessionEntry = "membership-session";

void save_session(platform::CredentialStore& store, const PersistedSession& session);
// The entry's text, as json::write_text writes it, made in wiped memory only.
platform::SecretString session_text(const PersistedSession& session);
std::optional<PersistedSession> load_session(platform::CredentialStore& store);
void delete_session(platform::CredentialStore& store);

}  // namespace velmora::membership
