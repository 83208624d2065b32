#pragma once
// The signal stream's wire: the ticket reply, the stream address, the events cut from the body, and the
// codes that end a stream session.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sse.hpp"
#include "util/result.hpp"

namespace velmora::signal::client {

inline constexpr std::string_view kTicketPath = "/api/v1/stream/ticket";
inline constexpr std::string_view kStreamPath = "/api/v1/stream";
// The bound of one event: the line being read plus the data gathered for it.
inline constexpr std::size_t kMaxEventBytes = 1u << 20;

enum class StreamErrorKind : std::uint8_t {
  TicketNetwork,
  TicketRefused,
  TicketMalformed,
  BaseUrlMalformed,
  StreamNetwork,
  StreamRefused,
  StreamIdle,
  StreamRead,
  StreamOversized,
};

struct StreamError {
  StreamErrorKind kind;
  int status = 0;  // the refused kinds only
  bool operator==(const StreamError&) const = default;
  // A refusal with HTTP 401: the token should be renewed before the next attempt.
  bool unauthorized() const {
    return (kind == StreamErrorKind::TicketRefused || kind == StreamErrorKind::StreamRefused) && status == 401;
  }
};

// "signalTicketRefused|401" and the like.
std::string stream_error_text(const StreamError& e);

enum class SseEventKind : std::uint8_t { Signal, Heartbeat, Invalidation, Veto, Other };

struct StreamEvent {
  SseEventKind kind;
  std::string data;  // kept for signal, invalidation and veto
  bool operator==(const StreamEvent&) const = default;
};

// A parser bounded for this stream.
inline platform::SseParser make_parser() { return platform::SseParser(kMaxEventBytes); }

// The events completed by this chunk, in order; an event without data lines is dropped. An oversized event
// fails the chunk, and the events completed earlier in it are dropped too.
std::expected<std::vector<StreamEvent>, StreamError> next_event(platform::SseParser& parser, std::string_view chunk);

// The base's scheme and authority, the path "/api/v1/stream" and the one query pair "ticket".
std::expected<std::string, StreamError> stream_url(std::string_view base, std::string_view ticket);

// The "ticket" of a ticket reply: an object member, or a one-element array.
Result<std::string> parse_ticket(std::string_view body);

}  // namespace velmora::signal::client
