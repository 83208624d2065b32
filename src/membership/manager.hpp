#pragma once
// The service account: the maker's service address, the HTTP client that talks to it, and the signed-in
// session whose access token every caller of that service uses.
//
// Locks, always taken in this order and each released before an earlier one:
//   refresh_lock_  one refresh or restore at a time; held across its requests and credential-store calls
//   store_mu_      makes a check of the session and the write or delete of its stored copy one step
//   mu_            "membership mutex": only to copy or replace the session, never across I/O
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "membership/client.hpp"
#include "membership/records.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/http.hpp"
#include "platform/secret.hpp"

namespace velmora::membership {

// A token is renewed when it expires within this many milliseconds.
inline constexpr std::uint64_t kRenewAheadMs = 120'000;

// The tokens live in wiped buffers from the reply that brought them to the header that sends them.
struct Session {
  platform::SecretString access_token;
  // Also identifies the session: a refresh result is applied only while this is still the token it
  // started from.
  platform::SecretString refresh_token;
  AuthUser user;
  std::optional<std::uint64_t> expires_at;  // monotonic ms of the manager's clock; none: never renewed ahead

  Session clone() const { return {access_token.clone(), refresh_token.clone(), user, expires_at}; }
};

// The session is over (signed out, rejected, or replaced by a newer sign-in).
struct SessionEnded {};
using RefreshResult = std::variant<platform::SecretString, SessionEnded, client::Failed>;

class MembershipManager {
 public:
  struct Options {
    std::string api_base;
    std::shared_ptr<platform::CredentialStore> store;
    const platform::Clock* clock = nullptr;  // the system clock when none
    platform::HttpClientOptions http = client_options();
  };

  explicit MembershipManager(Options options);
  // As the shell builds it: the service address read once from the environment.
  static std::shared_ptr<MembershipManager> create(std::shared_ptr<platform::CredentialStore> store,
                                                   const platform::Clock& clock);

  const std::string& api_base() const { return api_base_; }
  // The access token as held, expired or not; none when signed out.
  std::optional<platform::SecretString> access_token() const;
  bool is_signed_in() const;
  std::optional<Session> session() const;
  MembershipStatus status() const;

  // A token that does not expire within the next 120 s, renewed first when needed; none when signed out or
  // the session ended. A refresh that fails hands out the token held.
  std::optional<platform::SecretString> valid_access_token();
  // Renews the tokens of the session that holds `expected`; callers sharing one expected token share one
  // request.
  RefreshResult refresh_session(std::string_view expected);
  // After an HTTP 401 to a request made with `rejected`: true when a newer token is now held and the request
  // may be repeated once.
  bool refresh_after_rejection(std::string_view rejected);
  // Forgets the session and deletes its stored copy; the service is not told.
  void sign_out();

  // The bodies of membership_login and membership_restore.
  Result<MembershipStatus> sign_in(std::string_view email, std::string_view password);
  MembershipStatus restore();

 private:
  void save(const PersistedSession& persisted);
  // Deletes the stored copy only while it still holds this refresh token.
  void delete_if_holds(std::string_view refresh_token);

  const std::string api_base_;
  const std::shared_ptr<platform::CredentialStore> store_;
  const platform::Clock& clock_;
  const platform::HttpClient http_;

  std::mutex refresh_lock_;
  std::mutex store_mu_;
  mutable std::mutex mu_;
  std::optional<Session> session_;
};

}  // namespace velmora::membership
