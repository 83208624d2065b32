#include "membership/records.hpp"

namespace velmora::membership {

PersistedSession PersistedSession::make(std::string_view refresh_token, const AuthUser& user) {
  return PersistedSession{platform::SecretString(refresh_token), user.id, user.email, user.role, user.display_name};
}

MembershipStatus MembershipStatus::of(const AuthUser& user) {
  MembershipStatus s;
  s.authenticated = true;
  s.email = user.email;
  if (!user.display_name.empty()) s.display_name = user.display_name;
  s.admin = user.role == "admin";
  return s;
}

}  // namespace velmora::membership
