#include "signal/stream.hpp"

#include "json/codec.hpp"
#include "json/outside.hpp"
#include "platform/http.hpp"

namespace velmora::signal::client {
namespace {

SseEventKind kind_of(std::string_view name) {
  if (name == "signal") return SseEventKind::Signal;
  if (name == "heartbeat") return SseEventKind::Heartbeat;
  if (name == "invalidation" || name == "signal_invalidated") return SseEventKind::Invalidation;
  if (name == "veto") return SseEventKind::Veto;
  return SseEventKind::Other;
}

}  // namespace

std::string stream_error_text(const StreamError& e) {
  switch (e.kind) {
    case StreamErrorKind::TicketNetwork: return "signalTicketNetwork";
    case StreamErrorKind::TicketRefused: return "signalTicketRefused|" + std::to_string(e.status);
    case StreamErrorKind::TicketMalformed: return "signalTicketMalformed";
    case StreamErrorKind::BaseUrlMalformed: return "signalBaseUrlMalformed";
    case StreamErrorKind::StreamNetwork: return "signalStreamNetwork";
    case StreamErrorKind::StreamRefused: return "signalStreamRefused|" + std::to_string(e.status);
    case StreamErrorKind::StreamIdle: return "signalStreamIdle";
    case StreamErrorKind::StreamRead: return "signalStreamRead";
    case StreamErrorKind::StreamOversized: break;
  }
  return "signalStreamOversized";
}

std::expected<std::vector<StreamEvent>, StreamError> next_event(platform::SseParser& parser, std::string_view chunk) {
  auto events = parser.feed(chunk);
  if (!events) return std::unexpected(StreamError{StreamErrorKind::StreamOversized});
  std::vector<StreamEvent> out;
  for (auto& e : *events) {
    if (!e.has_data) continue;  // a retry line alone completes an event in the parser, not here
    const auto kind = kind_of(e.event);
    const bool keep = kind == SseEventKind::Signal || kind == SseEventKind::Invalidation || kind == SseEventKind::Veto;
    out.push_back(StreamEvent{kind, keep ? std::move(e.data) : std::string()});
  }
  return out;
}

std::expected<std::string, StreamError> stream_url(std::string_view base, std::string_view ticket) {
  auto url = platform::with_root_path(base, kStreamPath, "ticket", ticket);
  if (!url) return std::unexpected(StreamError{StreamErrorKind::BaseUrlMalformed});
  return std::move(*url);
}

Result<std::string> parse_ticket(std::string_view body) {
  const auto v = json::parse_lenient(body);
  if (v.is_discarded()) return fail("ticket reply is not JSON");
  const json::Value* t = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("ticket"); it != v.end()) t = &*it;
  } else if (v.is_array() && v.size() == 1) {
    t = &v[0];
  }
  if (!t || !t->is_string()) return fail("missing field `ticket`");
  return t->get<std::string>();
}

}  // namespace velmora::signal::client
