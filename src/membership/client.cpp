#include "membership/client.hpp"

#include <limits>

#include "json/secret.hpp"
#include "json/text.hpp"
#include "platform/secret.hpp"
#include "util/text.hpp"

namespace velmora::membership {

namespace {
constexpr std::string_view kUnreachable = "ostrelUnreachable";
}

platform::HttpClientOptions client_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout);
  return o;
}

std::optional<std::uint64_t> expiry_from_now(std::optional<std::uint64_t> lifetime_s, const platform::Clock& clock) {
  if (!lifetime_s) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = *lifetime_s > kMax / 1000 ? kMax : *lifetime_s * 1000;
  const std::uint64_t now = clock.mono_ms();
  return ms > kMax - now ? kMax : now + ms;
}

}  // namespace velmora::membership

namespace velmora::membership::client {
namespace {

bool no_reply(const platform::HttpResult& r) { return !r && !r.error().after_head(); }
int status_of(const platform::HttpResult& r) { return r ? r->status : r.error().status; }
bool success(int status) { return status >= 200 && status <= 299; }

std::string url(std::string_view base, std::string_view path) {
  std::string u(base);
  u.append(path);
  return u;
}

// The value of the member as a reader of the whole object sees it: the last one written wins.
const json::Node* member(const json::Node& obj, std::string_view key) {
  const json::Node* found = nullptr;
  for (const auto& m : obj.members)
    if (m.key == key) found = &m.value;
  return found;
}

}  // namespace

std::string map_error_body(std::uint16_t status, std::string_view body) {
  const std::string text = text::to_valid_utf8(body);
  if (auto node = json::parse_node(text); node && node->kind == json::Kind::Object) {
    const json::Node* error = member(*node, "error");
    if (error && error->kind == json::Kind::String && text::is_valid_utf8(error->str) &&
        !text::trim_ws(error->str).empty())
      return "serverRejected|" + error->str;
  }
  return "requestFailed|" + std::to_string(status);
}

std::string read_error(const platform::HttpResult& reply) {
  const auto status = static_cast<std::uint16_t>(status_of(reply));
  return map_error_body(status, reply ? std::string_view(reply->body) : std::string_view());
}

Result<LoginResponse> parse_login_reply(std::string_view text) {
  json::WipedNode tree;
  if (!json::parse_node_into(text, tree.node)) return fail("unexpectedResponse|login");
  const json::Node& node = tree.node;
  if (node.kind == json::Kind::Object) {
    // The system has no second sign-in step: a service that asks for one is refused before anything else.
    const json::Node* tfa = member(node, "two_factor_required");
    if (tfa && tfa->kind == json::Kind::Bool && tfa->boolean) return fail("twoFactorUnsupported");
  }
  auto login = json::Codec<LoginResponse>::read_in(json::In(node));
  if (!login) return fail("unexpectedResponse|login");
  return login;
}

Result<LoginResponse> login(const platform::HttpClient& http, std::string_view base, std::string_view email,
                            std::string_view password) {
  const json::Value body{{"email", email}, {"password", password}};
  auto r = http.post_json(url(base, kLoginPath), body);
  if (no_reply(r)) return fail(std::string(kUnreachable));
  if (!success(status_of(r))) return fail(read_error(r));
  if (!r) return fail("unexpectedResponse|login");
  // The reply carries the tokens: read in place when it is valid UTF-8 (a repaired copy is wiped too), then
  // wiped.
  Result<LoginResponse> parsed;
  if (text::is_valid_utf8(r->body)) {
    parsed = parse_login_reply(r->body);
  } else {
    std::string repaired = text::to_valid_utf8(r->body);
    parsed = parse_login_reply(repaired);
    platform::wipe(repaired);
  }
  platform::wipe(*r);
  return parsed;
}

RefreshOutcome post_refresh(const platform::HttpClient& http, std::string_view base, std::string_view refresh_token) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url(base, kRefreshPath);
  request.headers.emplace_back("Content-Type", "application/json");
  {
    // {"refresh_token":"…"} as the record writer writes it, made in wiped memory.
    constexpr std::string_view kLead = R"({"refresh_token":)";
    platform::SecretBytes body;
    body.reserve(kLead.size() + 6 * refresh_token.size() + 3);
    body.append(kLead);
    json::append_quoted(body, refresh_token);
    body.push_back('}');
    request.body = std::string(body.view());
  }
  auto r = http.send(request);
  platform::wipe(request);
  if (no_reply(r)) return Failed{std::string(kUnreachable)};
  const int status = status_of(r);
  if (status == 400 || status == 401 || status == 403) return Rejected{};
  if (!success(status)) return Failed{"refreshFailed|" + std::to_string(status)};
  if (!r) return Failed{"unexpectedResponse|refresh"};
  auto tokens = json::read_wiped<TokenResponse>(r->body);
  platform::wipe(*r);
  if (!tokens) return Failed{"unexpectedResponse|refresh"};
  return std::move(*tokens);
}

Result<AuthUser> fetch_account(const platform::HttpClient& http, std::string_view base,
                               std::string_view access_token) {
  const auto r = http.get(url(base, kAccountPath), platform::bearer_headers(access_token));
  if (no_reply(r)) return fail(std::string(kUnreachable));
  if (!success(status_of(r))) return fail("accountLookupFailed");
  if (!r) return fail("unexpectedResponse|account");
  auto user = json::read_text<AuthUser>(r->body);
  if (!user) return fail("unexpectedResponse|account");
  return user;
}

}  // namespace velmora::membership::client
