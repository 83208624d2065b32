// Arbitrary bodies as OpenRouter's model list: a sorted list of tool-capable models or "orBadResponse",
// never a crash; whatever comes out is written and read back as the command's reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/openrouter.hpp"
#include "json/text.hpp"
#include "support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto body = json::Value::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;
  auto list = assistant::openrouter::model_list(body);
  if (!list) {
    fuzz::require(list.error() == "orBadResponse", "unexpected error", list.error());
    return 0;
  }
  for (const auto& m : *list) {
    fuzz::require(!m.prompt_per_mtok || *m.prompt_per_mtok >= 0, "negative price", m.id);
    fuzz::require(!m.completion_per_mtok || *m.completion_per_mtok >= 0, "negative price", m.id);
  }
  const std::string written = json::write_text(*list);
  auto again = json::read_text<std::vector<assistant::ModelInfo>>(written);
  fuzz::require(again.has_value(), "the reply does not read back", written);
  fuzz::require(json::write_text(*again) == written, "the reply reads back differently", written);
  return 0;
}
