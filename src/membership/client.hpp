#pragma once
// The three requests of the service account to the maker's service: sign-in, token refresh and account
// lookup. Stateless: each is given the manager's HTTP client and base address, and turns the reply into a
// record or one of the service account's error codes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "membership/records.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace velmora::membership {

inline constexpr std::chrono::seconds kRequestTimeout{10};

// The service account's client settings: a 10 s limit on every whole request.
platform::HttpClientOptions client_options();

// When a token with this lifetime (seconds) expires, on the clock's monotonic milliseconds; none without a
// lifetime. Saturates instead of wrapping, so an absurd lifetime simply never expires.
std::optional<std::uint64_t> expiry_from_now(std::optional<std::uint64_t> lifetime_s, const platform::Clock& clock);

}  // namespace velmora::membership

namespace velmora::membership::client {

inline constexpr std::string_view kLoginPath = "/api/v1/auth/login";
inline constexpr std::string_view kRefreshPath = "/api/v1/auth/refresh";
inline constexpr std::string_view kAccountPath = "/api/v1/auth/me";

// The service refused the refresh token (400, 401, 403): the session is over.
struct Rejected {};
// The refresh did not complete for another reason; the session stands.
struct Failed {
  std::string code;
};
using RefreshOutcome = std::variant<TokenResponse, Rejected, Failed>;

Result<LoginResponse> login(const platform::HttpClient& http, std::string_view base, std::string_view email,
                            std::string_view password);
RefreshOutcome post_refresh(const platform::HttpClient& http, std::string_view base, std::string_view refresh_token);
Result<AuthUser> fetch_account(const platform::HttpClient& http, std::string_view base,
                               std::string_view access_token);

// The code of a sign-in reply whose status is outside 2xx; a reply whose head arrived but whose body could
// not be read counts as one with an empty body.
std::string read_error(const platform::HttpResult& reply);
// "serverRejected|<text>" when the body is a JSON object with a non-blank string "error", else
// "requestFailed|<status>".
std::string map_error_body(std::uint16_t status, std::string_view body);
// The text of a successful sign-in reply: a LoginResponse, "twoFactorUnsupported" or "unexpectedResponse|login".
Result<LoginResponse> parse_login_reply(std::string_view text);

}  // namespace velmora::membership::client
