#pragma once
// The client of the maker's TradingView relay: one operation per endpoint, the error codes every relay call
// can give, the session steps that every call of the maker's relays goes through, the readers of the
// relay's records and the interpretation of its event-stream frames.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/codec_fwd.hpp"
#include "platform/http.hpp"
#include "platform/secret.hpp"
#include "platform/sse.hpp"
#include "tvlink/records.hpp"
#include "util/result.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::tvlink::api {

inline constexpr std::string_view kRelayPath = "/api/velm/tv-webhook";
inline constexpr std::size_t kPageLimit = 50;
// The current line plus the data gathered for one stream event.
inline constexpr std::size_t kMaxStreamEvent = 2'097'152;

struct RelayError {
  enum class Kind : std::uint8_t { SessionExpired, RotateConflict, Code };
  Kind kind = Kind::Code;
  std::string code;  // for Code

  static RelayError of(std::string code) { return {Kind::Code, std::move(code)}; }
  bool operator==(const RelayError&) const = default;
};

template <class T>
using RelayResult = std::expected<T, RelayError>;

std::string error_code(const RelayError& e);
RelayError status_error(int status);
inline std::unexpected<RelayError> relay_fail(std::string code) { return std::unexpected(RelayError::of(std::move(code))); }

struct WebhookInfo {
  std::string url;
  std::optional<std::uint64_t> created_at;
};

struct RelayInfo {
  bool active = false;
  std::optional<std::uint64_t> created_at;
  std::optional<std::uint64_t> last_received_at;
  std::uint64_t received_24h = 0;
  std::uint64_t pending = 0;
  std::optional<bool> notify_offline;
  std::optional<std::uint32_t> offline_after_s;
  std::optional<std::uint64_t> last_seen_at;
};

struct RelaySettings {
  bool notify_offline = false;
  std::uint32_t offline_after_s = 0;
  std::string telegram = "unknown";
};

struct EventsPage {
  std::vector<TvAlertEvent> events;
  std::optional<std::uint64_t> now;
};

// ---- readers --------------------------------------------------------------------------------------------

// Epoch ms: a whole number or its digits (below 100000000000 counted as seconds), or a date-time text.
std::optional<std::uint64_t> parse_time(const json::Value& v);
std::optional<TvAlertEvent> parse_event(const json::Value& v);
RelayResult<EventsPage> parse_events(std::string_view text);
RelayResult<RelayInfo> parse_info(std::string_view text);
RelayResult<WebhookInfo> parse_url(std::string_view text);
RelayResult<RelaySettings> parse_settings(std::string_view text);

// ---- requests -------------------------------------------------------------------------------------------

// A reply head handler that keeps the status and reads on only for 2xx.
std::function<bool(const platform::HttpResponse&)> keep_status(int& status);

// The reply body of a 2xx reply, as valid UTF-8; the body of any other reply is not read.
RelayResult<std::string> send(const platform::HttpClient& client, const platform::HttpRequest& request);

std::string relay_url(std::string_view base, std::string_view suffix);
// "limit=50", then "after" with the cursor percent-encoded.
std::string events_query(const std::optional<std::string>& cursor);

RelayResult<RelayInfo> get_info(const platform::HttpClient& c, std::string_view base, std::string_view token);
RelayResult<WebhookInfo> create_url(const platform::HttpClient& c, std::string_view base, std::string_view token);
RelayResult<bool> revoke(const platform::HttpClient& c, std::string_view base, std::string_view token);
RelayResult<RelaySettings> get_settings(const platform::HttpClient& c, std::string_view base, std::string_view token);
RelayResult<RelaySettings> patch_settings(const platform::HttpClient& c, std::string_view base, std::string_view token,
                                          std::optional<bool> notify_offline,
                                          std::optional<std::uint32_t> offline_after_s);
RelayResult<void> send_test(const platform::HttpClient& c, std::string_view base, std::string_view token);
RelayResult<EventsPage> fetch_events(const platform::HttpClient& c, std::string_view base, std::string_view token,
                                     const std::optional<std::string>& cursor);

// ---- the session ----------------------------------------------------------------------------------------

// The service account's valid access token, or "tvSignedOut".
RelayResult<platform::SecretString> session_token(membership::MembershipManager& account);
// After the relay rejected `rejected`: whether a newer token is held and the call may be repeated.
bool renew_session(membership::MembershipManager& account, std::string_view rejected);

// Runs call(token) with the session's token; one 401 leads to one renewal and one repeat, whose result stands.
template <class F>
auto with_session(membership::MembershipManager& account, F&& call) -> std::invoke_result_t<F&, std::string_view> {
  auto token = session_token(account);
  if (!token) return std::unexpected(std::move(token.error()));
  auto first = call(token->view());
  if (first || first.error().kind != RelayError::Kind::SessionExpired) return first;
  if (!renew_session(account, token->view())) return relay_fail("tvSignedOut");
  auto renewed = session_token(account);
  if (!renewed) return std::unexpected(std::move(renewed.error()));
  return call(renewed->view());
}

// ---- the event stream -----------------------------------------------------------------------------------

using StreamParser = platform::SseParser;
inline StreamParser make_stream_parser() { return StreamParser(kMaxStreamEvent); }

// The events completed by the chunk, or "tvStreamOversized" (the events completed before it dropped too).
Result<std::vector<platform::SseEvent>> line_splitter(StreamParser& parser, std::string_view chunk);

struct StreamFrame {
  enum class Kind : std::uint8_t { Events, Ping, Ignored };
  Kind kind = Kind::Ignored;
  EventsPage page;                   // Events
  std::optional<std::string> id;     // Events
  std::optional<std::uint64_t> now;  // Ping: the relay's clock, when it gave a usable one
};

// "tvBadResponse" only for an events frame whose data is not an events page.
Result<StreamFrame> parse_stream_frame(const platform::SseEvent& event);

}  // namespace velmora::tvlink::api

// The camelCase forms the front end receives; every member written, absent ones as null.
template <>
struct velmora::json::Codec<velmora::tvlink::api::WebhookInfo> : WriteOnlyRecord<velmora::tvlink::api::WebhookInfo> {
  using T = tvlink::api::WebhookInfo;
  static constexpr auto kFields = std::tuple{
      required("url", &T::url),
      required("createdAt", &T::created_at),
  };
};

template <>
struct velmora::json::Codec<velmora::tvlink::api::RelayInfo> : WriteOnlyRecord<velmora::tvlink::api::RelayInfo> {
  using T = tvlink::api::RelayInfo;
  static constexpr auto kFields = std::tuple{
      required("active", &T::active),
      required("createdAt", &T::created_at),
      required("lastReceivedAt", &T::last_received_at),
      required("received24h", &T::received_24h),
      required("pending", &T::pending),
      required("notifyOffline", &T::notify_offline),
      required("offlineAfterS", &T::offline_after_s),
      required("lastSeenAt", &T::last_seen_at),
  };
};

template <>
struct velmora::json::Codec<velmora::tvlink::api::RelaySettings>
    : WriteOnlyRecord<velmora::tvlink::api::RelaySettings> {
  using T = tvlink::api::RelaySettings;
  static constexpr auto kFields = std::tuple{
      required("notifyOffline", &T::notify_offline),
      required("offlineAfterS", &T::offline_after_s),
      required("telegram", &T::telegram),
  };
};
