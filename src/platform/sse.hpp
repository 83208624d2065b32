#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::platform {

// One server-sent event as gathered from its field lines. Texts are valid UTF-8 (ill-formed bytes replaced).
struct SseEvent {
  std::string event;                   // empty when no "event" line was given
  std::string data;                    // data lines joined with LF
  bool has_data = false;               // a "data" line was seen, even an empty one
  std::optional<std::string> id;       // only the id given inside this event
  std::optional<std::uint64_t> retry;  // a "retry" value that read as a number
};

// Incremental parser of a text/event-stream body. Lines end at LF, CR or CRLF (also split across chunks);
// a byte-order mark at the very start is skipped; lines beginning with ":" are comments. An event is
// completed by an empty line when it has a data line or a retry value. The current line plus the data
// gathered for the pending event is bounded; passing the bound fails the feed and the parser stays failed.
class SseParser {
 public:
  static constexpr std::string_view kOversized = "sseOversized";

  explicit SseParser(std::size_t max_event_bytes = 1u << 20) : max_event_bytes_(max_event_bytes) {}

  // The events completed by this chunk, in order. On failure the events completed earlier in the same
  // chunk are not returned.
  Result<std::vector<SseEvent>> feed(std::string_view chunk);

 private:
  void end_line(std::vector<SseEvent>& out);

  std::size_t max_event_bytes_;
  std::string line_;
  bool last_cr_ = false;
  bool first_line_ = true;
  bool failed_ = false;
  std::size_t data_size_ = 0;
  SseEvent pending_;
};

}  // namespace velmora::platform
