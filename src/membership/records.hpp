#pragma once
// The service account's records: what the maker's service answers (AuthUser, LoginResponse,
// TokenResponse), what the credential store keeps (PersistedSession) and what the front end
// is told (MembershipStatus).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/secret.hpp"
#include "platform/secret.hpp"

namespace velmora::membership {

struct AuthUser {
  std::string id;
  std::string email;
  std::string role;  // "admin" marks an administrator
  std::string display_name;
  bool operator==(const AuthUser&) const = default;
};

// The tokens are read into wiped buffers (json::read_wiped).
struct LoginResponse {
  platform::SecretString access_token;
  platform::SecretString refresh_token;
  AuthUser user;
  std::optional<std::uint64_t> expires_in;  // seconds from receipt; none when the service gave no lifetime
};

struct TokenResponse {
  platform::SecretString access_token;
  platform::SecretString refresh_token;
  std::optional<std::uint64_t> expires_in;
};

// The content of the credential-store entry "membership-session": enough to restore the session at the
// next start without the password.
struct PersistedSession {
  platform::SecretString refresh_token;
  std::string id;
  std::string email;
  std::string role;
  std::string display_name;

  static PersistedSession make(std::string_view refresh_token, const AuthUser& user);
  AuthUser user() const { return AuthUser{id, email, role, display_name}; }
};

// The answer of every membership command.
struct MembershipStatus {
  bool authenticated = false;
  std::optional<std::string> email;
  std::optional<std::string> display_name;  // none also when the name is empty
  bool admin = false;

  static MembershipStatus signed_out() { return {}; }
  static MembershipStatus of(const AuthUser& user);
};

}  // namespace velmora::membership

template <>
struct velmora::json::Codec<velmora::membership::AuthUser> : RecordCodec<velmora::membership::AuthUser> {
  using T = velmora::membership::AuthUser;
  static constexpr std::string_view kName = "AuthUser";
  static constexpr auto kFields = std::tuple{required("id", &T::id), required("email", &T::email),
                                             defaulted("role", &T::role),
                                             defaulted("display_name", &T::display_name)};
};

template <>
struct velmora::json::Codec<velmora::membership::LoginResponse>
    : RecordCodec<velmora::membership::LoginResponse> {
  using T = velmora::membership::LoginResponse;
  static constexpr std::string_view kName = "LoginResponse";
  static constexpr auto kFields =
      std::tuple{required("access_token", &T::access_token), required("refresh_token", &T::refresh_token),
                 required("user", &T::user), defaulted("expires_in", &T::expires_in)};
};

template <>
struct velmora::json::Codec<velmora::membership::TokenResponse>
    : RecordCodec<velmora::membership::TokenResponse> {
  using T = velmora::membership::TokenResponse;
  static constexpr std::string_view kName = "TokenResponse";
  static constexpr auto kFields =
      std::tuple{required("access_token", &T::access_token), required("refresh_token", &T::refresh_token),
                 defaulted("expires_in", &T::expires_in)};
};

template <>
struct velmora::json::Codec<velmora::membership::PersistedSession>
    : RecordCodec<velmora::membership::PersistedSession> {
  using T = velmora::membership::PersistedSession;
  static constexpr std::string_view kName = "PersistedSession";
  static constexpr auto kFields =
      std::tuple{required("refresh_token", &T::refresh_token), required("id", &T::id),
                 required("email", &T::email), defaulted("role", &T::role),
                 required("display_name", &T::display_name)};
};

template <>
struct velmora::json::Codec<velmora::membership::MembershipStatus>
    : RecordCodec<velmora::membership::MembershipStatus> {
  using T = velmora::membership::MembershipStatus;
  static constexpr std::string_view kName = "MembershipStatus";
  static constexpr auto kFields = std::tuple{
      required("authenticated", &T::authenticated), defaulted("email", &T::email).omit_if(is_none<std::string>),
      defaulted("displayName", &T::display_name).omit_if(is_none<std::string>), required("admin", &T::admin)};
};
