// Arbitrary source text through the engine's compile under QuickJS-ng: every reply reads as a compile reply, an
// error is one of the engine's kinds at a place inside the text, no script finds an internal fault of the engine,
// and the host reports nothing but the wall-time limit. One engine serves the whole process (a fresh one per
// input would leave little time to fuzz); a compile keeps no state between calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pine/records.hpp"
#include "pine/runtime.hpp"
#include "support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  static pine::runtime::KeptEngine engine;
  auto reply = engine.call(pine::runtime::EngineEntry::compile, text);
  if (!reply) {
    fuzz::require(reply.error().message.starts_with("Run stopped: wall time limit"), "the host failed",
                  reply.error().message);
    return 0;
  }
  auto compiled = pine::read_compile_reply(*reply);
  fuzz::require(compiled.has_value(), "not a compile reply", *reply);
  if (!compiled->error) {
    fuzz::require(compiled->ok, "no error and not ok", *reply);
    return 0;
  }
  const auto& e = *compiled->error;
  static const std::vector<std::string> kinds = {"syntax", "unsupported", "type", "name", "limit", "runtime", "input"};
  fuzz::require(std::ranges::find(kinds, e.kind) != kinds.end(), "an unknown kind", *reply);
  fuzz::require(!compiled->ok, "an error with ok true", *reply);
  fuzz::require(!e.message.starts_with("Internal Zare-daro error"), "an internal fault", *reply);
  // Columns count UTF-16 units, never more than the line's bytes; one past the end names the end of a line.
  std::vector<std::size_t> line_bytes{0};
  for (char c : text) {
    if (c == '\n') line_bytes.push_back(0);
    else ++line_bytes.back();
  }
  fuzz::require(e.line >= 1 && e.line <= line_bytes.size(), "a line outside the text", *reply);
  fuzz::require(e.col >= 1 && e.col <= line_bytes[e.line - 1] + 1, "a column outside the line", *reply);
  return 0;
}
