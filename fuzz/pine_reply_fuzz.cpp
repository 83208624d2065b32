// Arbitrary text as the engine's compile and run replies, which carry text derived from user scripts: never a
// crash or a hang; an unreadable reply is one of the reader's messages inside the runner's error; a readable
// compile reply writes an outcome that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/text.hpp"
#include "pine/host.hpp"
#include "pine/records.hpp"
#include "support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  auto compiled = pine::read_compile_reply(text);
  if (compiled) {
    pine::CompileOutcome out{*compiled, std::string(64, '0')};
    const std::string written = json::write_text(out);
    auto again = json::read_text<pine::CompileOutcome>(written);
    fuzz::require(again.has_value(), "the written outcome is refused", again ? written : again.error());
    fuzz::require(json::write_text(*again) == written, "the written outcome reads back differently", written);
  } else {
    fuzz::require(fuzz::is_reader_message(compiled.error(), true), "not a reader message", compiled.error());
  }

  auto ran = pine::host::run_result(text);
  if (!ran) {
    const auto& e = ran.error();
    // The engine's own error may quote anything, the runner's prefix included: ask the reader, not the text.
    if (auto reply = pine::read_run_reply(text); !reply) {
      constexpr std::string_view kUnreadable = "Pine runner: unreadable engine reply (";
      fuzz::require(e.kind == "runtime" && e.message.starts_with(kUnreadable) && e.message.ends_with(')'),
                    "an unreadable reply without the runner's message", e.message);
      const std::string_view inner(e.message.data() + kUnreadable.size(), e.message.size() - kUnreadable.size() - 1);
      fuzz::require(fuzz::is_reader_message(inner, true), "not a reader message", e.message);
    }
    fuzz::require(e.kind != "runtime" || e.message.find("out of memory") == std::string::npos ||
                      e.message.starts_with("Pine runner: "),
                  "an out-of-memory error kept the kind runtime", e.message);
  }
  return 0;
}
