#include "tvlink/api.hpp"

#include <limits>

#include "json/outside.hpp"
#include "membership/manager.hpp"
#include "signal/time.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace velmora::tvlink::api {
namespace {

constexpr std::uint64_t kSecondsBelow = 100'000'000'000;

const json::Value* member(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

std::optional<json::Value> parse_object(std::string_view text) {
  auto v = json::parse_lenient(text);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> time_member(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  return m ? parse_time(*m) : std::nullopt;
}

std::optional<std::uint64_t> count_member(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

std::optional<std::uint32_t> u32_member(const json::Value& v, std::string_view name) {
  const auto n = count_member(v, name);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<bool> bool_member(const json::Value& v, std::string_view name) {
  const json::Value* m = member(v, name);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

bool is_true(const json::Value& v, std::string_view name) { return bool_member(v, name).value_or(false); }


platform::WipedRequest request(std::string method, std::string_view base, std::string_view token,
                               std::string_view suffix, std::optional<std::string> body = std::nullopt) {
  platform::WipedRequest r;
  r.method = std::move(method);
  r.url = relay_url(base, suffix);
  r.headers.emplace_back("Authorization", platform::bearer(token));
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(*body);
  }
  return r;
}

// The 404 of the settings and test requests means no address exists.
RelayError no_url_for_404(RelayError e) {
  if (e.kind == RelayError::Kind::Code && e.code == "tvHttp|404") e.code = "tvNoUrl";
  return e;
}

}  // namespace

std::string error_code(const RelayError& e) {
  switch (e.kind) {
    case RelayError::Kind::SessionExpired: return "sessionExpired";
    case RelayError::Kind::RotateConflict: return "tvRotateConflict";
    case RelayError::Kind::Code: break;
  }
  return e.code;
}

RelayError status_error(int status) {
  switch (status) {
    case 401: return {RelayError::Kind::SessionExpired, {}};
    case 403: return RelayError::of("tvForbidden");
    case 409: return {RelayError::Kind::RotateConflict, {}};
    case 429: return RelayError::of("tvRateLimited");
    default: return RelayError::of("tvHttp|" + std::to_string(status));
  }
}

// ---- readers --------------------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_time(const json::Value& v) {
  std::optional<std::uint64_t> n;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto ms = signal::time::parse_ts_ms(s)) return ms;
    n = text::parse_unsigned(s);
  }
  if (!n) return std::nullopt;
  return *n < kSecondsBelow ? *n * 1000 : *n;
}

std::optional<TvAlertEvent> parse_event(const json::Value& v) {
  const json::Value* id = member(v, "id");
  if (!id) return std::nullopt;
  TvAlertEvent e;
  if (id->is_string()) {
    e.id = std::string(text::trim_ws(id->get_ref<const std::string&>()));
  } else if (id->is_number()) {
    e.id = id->dump();
  }
  if (e.id.empty()) return std::nullopt;
  if (const json::Value* body = member(v, "body"); body && !body->is_null())
    e.body = body->is_string() ? body->get<std::string>() : body->dump();
  e.test = is_true(v, "test");
  e.app_offline = is_true(v, "appOffline");
  e.received_at = time_member(v, "receivedAt");
  return e;
}

RelayResult<EventsPage> parse_events(std::string_view text) {
  const auto v = parse_object(text);
  const json::Value* events = v ? member(*v, "events") : nullptr;
  if (!events || !events->is_array()) return relay_fail("tvBadResponse");
  EventsPage page;
  page.events.reserve(events->size());
  for (const auto& e : *events)
    if (auto event = parse_event(e)) page.events.push_back(std::move(*event));
  page.now = time_member(*v, "now");
  return page;
}

RelayResult<RelayInfo> parse_info(std::string_view text) {
  const auto v = parse_object(text);
  if (!v) return relay_fail("tvBadResponse");
  RelayInfo i;
  i.active = is_true(*v, "active");
  i.created_at = time_member(*v, "createdAt");
  i.last_received_at = time_member(*v, "lastReceivedAt");
  i.received_24h = count_member(*v, "received24h").value_or(0);
  i.pending = count_member(*v, "pending").value_or(0);
  i.notify_offline = bool_member(*v, "notifyOffline");
  i.offline_after_s = u32_member(*v, "offlineAfterS");
  i.last_seen_at = time_member(*v, "lastSeenAt");
  return i;
}

RelayResult<WebhookInfo> parse_url(std::string_view text) {
  const auto v = parse_object(text);
  const json::Value* url = v ? member(*v, "url") : nullptr;
  if (!url || !url->is_string()) return relay_fail("tvBadResponse");
  const auto& s = url->get_ref<const std::string&>();
  if (!s.starts_with("https://") && !s.starts_with("http://")) return relay_fail("tvBadResponse");
  return WebhookInfo{s, time_member(*v, "createdAt")};
}

RelayResult<RelaySettings> parse_settings(std::string_view text) {
  const auto v = parse_object(text);
  if (!v) return relay_fail("tvBadResponse");
  const auto notify = bool_member(*v, "notify_offline");
  const auto after = u32_member(*v, "offline_after_s");
  if (!notify || !after) return relay_fail("tvBadResponse");
  RelaySettings s{*notify, *after, "unknown"};
  if (const json::Value* t = member(*v, "telegram"); t && t->is_string()) s.telegram = t->get<std::string>();
  return s;
}

// ---- requests -------------------------------------------------------------------------------------------

std::function<bool(const platform::HttpResponse&)> keep_status(int& status) {
  return [&status](const platform::HttpResponse& head) {
    status = head.status;
    return head.ok();
  };
}

RelayResult<std::string> send(const platform::HttpClient& client, const platform::HttpRequest& request) {
  int status = 0;
  bool too_large = false;
  std::string body;
  const std::size_t bound = client.options().max_body_bytes;
  const platform::StreamHandlers handlers{
      .on_head = keep_status(status),
      .on_chunk =
          [&](std::string_view chunk) {
            if (body.size() + chunk.size() > bound) {
              too_large = true;
              return false;
            }
            body.append(chunk);
            return true;
          },
      .idle_timeout = std::nullopt,
  };
  const auto reply = client.stream(request, handlers);
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected(status_error(status));
  if (too_large || (!reply && status != 0)) return relay_fail("tvBadResponse");
  if (!reply) return relay_fail(reply.error().kind == platform::HttpErrorKind::timeout ? "tvTimeout" : "ostrelUnreachable");
  return text::to_valid_utf8(body);
}

std::string relay_url(std::string_view base, std::string_view suffix) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url(base);
  url.append(kRelayPath).append(suffix);
  return url;
}

std::string events_query(const std::optional<std::string>& cursor) {
  const std::string limit = std::to_string(kPageLimit);
  if (!cursor) return url::form_query({{"limit", limit}});
  return url::form_query({{"limit", limit}, {"after", *cursor}});
}

RelayResult<RelayInfo> get_info(const platform::HttpClient& c, std::string_view base, std::string_view token) {
  auto body = send(c, request("GET", base, token, ""));
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_info(*body);
}

RelayResult<WebhookInfo> create_url(const platform::HttpClient& c, std::string_view base, std::string_view token) {
  const auto req = request("POST", base, token, "", "{}");
  auto body = send(c, req);
  // A conflicting rotation at the relay is settled by asking once more, at once.
  if (!body && body.error().kind == RelayError::Kind::RotateConflict) body = send(c, req);
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_url(*body);
}

RelayResult<bool> revoke(const platform::HttpClient& c, std::string_view base, std::string_view token) {
  auto body = send(c, request("DELETE", base, token, ""));
  if (!body) return std::unexpected(std::move(body.error()));
  const auto v = json::parse_lenient(*body);
  return !v.is_discarded() && is_true(v, "revoked");
}

RelayResult<RelaySettings> get_settings(const platform::HttpClient& c, std::string_view base, std::string_view token) {
  auto body = send(c, request("GET", base, token, "/settings"));
  if (!body) return std::unexpected(no_url_for_404(std::move(body.error())));
  return parse_settings(*body);
}

RelayResult<RelaySettings> patch_settings(const platform::HttpClient& c, std::string_view base, std::string_view token,
                                          std::optional<bool> notify_offline,
                                          std::optional<std::uint32_t> offline_after_s) {
  json::Value patch = json::Value::object();
  if (notify_offline) patch["notify_offline"] = *notify_offline;
  if (offline_after_s) patch["offline_after_s"] = *offline_after_s;
  auto body = send(c, request("PATCH", base, token, "/settings", patch.dump()));
  if (!body) return std::unexpected(no_url_for_404(std::move(body.error())));
  return parse_settings(*body);
}

RelayResult<void> send_test(const platform::HttpClient& c, std::string_view base, std::string_view token) {
  auto body = send(c, request("POST", base, token, "/test", "{}"));
  if (!body) {
    RelayError e = no_url_for_404(std::move(body.error()));
    if (e.kind == RelayError::Kind::Code && e.code == "tvRateLimited") e.code = "tvTestRateLimited";
    return std::unexpected(std::move(e));
  }
  const auto v = json::parse_lenient(*body);
  if (v.is_discarded() || !is_true(v, "test")) return relay_fail("tvBadResponse");
  return {};
}

RelayResult<EventsPage> fetch_events(const platform::HttpClient& c, std::string_view base, std::string_view token,
                                     const std::optional<std::string>& cursor) {
  auto body = send(c, request("GET", base, token, "/events?" + events_query(cursor)));
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_events(*body);
}

// ---- the session ----------------------------------------------------------------------------------------

RelayResult<platform::SecretString> session_token(membership::MembershipManager& account) {
  auto token = account.valid_access_token();
  if (!token) return relay_fail("tvSignedOut");
  return std::move(*token);
}

bool renew_session(membership::MembershipManager& account, std::string_view rejected) {
  return account.refresh_after_rejection(rejected);
}

// ---- the event stream -----------------------------------------------------------------------------------

Result<std::vector<platform::SseEvent>> line_splitter(StreamParser& parser, std::string_view chunk) {
  auto events = parser.feed(chunk);
  if (!events) return fail("tvStreamOversized");
  return events;
}

Result<StreamFrame> parse_stream_frame(const platform::SseEvent& event) {
  StreamFrame f;
  if (event.event.empty() || event.event == "events" || event.event == "message") {
    if (event.data.empty()) return f;
    auto page = parse_events(event.data);
    if (!page) return fail("tvBadResponse");
    f.kind = StreamFrame::Kind::Events;
    f.page = std::move(*page);
    f.id = event.id;
    return f;
  }
  if (event.event == "ping") {
    f.kind = StreamFrame::Kind::Ping;
    const auto v = json::parse_lenient(event.data);
    if (!v.is_discarded()) f.now = time_member(v, "now");
  }
  return f;
}

}  // namespace velmora::tvlink::api
