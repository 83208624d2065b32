// An event-stream body fed in arbitrary chunks: never a crash, texts always valid UTF-8, and the
// events the same however the body was cut (at once, byte by byte, or at the fuzzer's cuts).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sse.hpp"
#include "support.hpp"
#include "util/text.hpp"

namespace {

using velmora::platform::SseEvent;
using velmora::platform::SseParser;

struct Outcome {
  std::vector<SseEvent> events;
  bool failed = false;
};

Outcome feed_all(std::size_t bound, const std::vector<std::string>& chunks) {
  SseParser parser(bound);
  Outcome out;
  for (const auto& chunk : chunks) {
    auto events = parser.feed(chunk);
    if (!events) {
      velmora::fuzz::require(events.error() == SseParser::kOversized, "unexpected failure", events.error());
      out.failed = true;
      velmora::fuzz::require(!parser.feed("\n\n").has_value(), "a failed parser recovered");
      return out;
    }
    for (auto& e : *events) out.events.push_back(std::move(e));
  }
  return out;
}

bool same(const SseEvent& a, const SseEvent& b) {
  return a.event == b.event && a.data == b.data && a.has_data == b.has_data && a.id == b.id && a.retry == b.retry;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.failed || b.failed) return a.failed == b.failed;
  if (a.events.size() != b.events.size()) return false;
  for (std::size_t i = 0; i < a.events.size(); ++i)
    if (!same(a.events[i], b.events[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmora::fuzz::require;
  FuzzedDataProvider in(data, size);
  // A small bound now and then, so that running out of room is reached too.
  const std::size_t bound = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 64) : 1u << 20;
  std::vector<std::string> cuts;
  std::string body;
  while (in.remaining_bytes() > 0) {
    cuts.push_back(in.ConsumeRandomLengthString(64));
    body += cuts.back();
  }

  const Outcome whole = feed_all(bound, {body});
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  require(same(whole, feed_all(bound, bytes)), "byte by byte differs from all at once");
  require(same(whole, feed_all(bound, cuts)), "the fuzzer's cuts differ from all at once");

  for (const auto& e : whole.events) {
    require(velmora::text::is_valid_utf8(e.event) && velmora::text::is_valid_utf8(e.data), "ill-formed text");
    require(!e.id || (velmora::text::is_valid_utf8(*e.id) && e.id->find('\0') == std::string::npos), "bad id");
    require(e.has_data || e.retry.has_value(), "an event with neither data nor retry");
  }
  return 0;
}
