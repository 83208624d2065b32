// Arbitrary JSON under an arbitrary cap: no array longer than max + 1, items kept in order, each long array
// ending in its count marker.
#include <cstddef>
#include <cstdint>

#include "assistant/tools.hpp"
#include "json/text.hpp"
#include "support.hpp"

using namespace velmora;

namespace {

void check(const json::Value& in, const json::Value& out, std::size_t max) {
  fuzz::require(in.type() == out.type(), "type changed", json::to_text(out));
  if (in.is_array()) {
    const std::size_t kept = std::min(in.size(), max);
    fuzz::require(out.size() == (in.size() > max ? max + 1 : in.size()), "array length", json::to_text(out));
    for (std::size_t i = 0; i < kept; ++i) check(in[i], out[i], max);
    if (in.size() > max)
      fuzz::require(json::to_text(out[max]) == "{\"omitted_items\":" + std::to_string(in.size() - max) +
                                                  ",\"total_items\":" + std::to_string(in.size()) + "}",
                    "marker", json::to_text(out[max]));
  } else if (in.is_object()) {
    fuzz::require(in.size() == out.size(), "members", json::to_text(out));
    auto o = out.begin();
    for (auto i = in.begin(); i != in.end(); ++i, ++o) {
      fuzz::require(i.key() == o.key(), "member order", o.key());
      check(*i, *o, max);
    }
  } else {
    fuzz::require(in == out || (in.is_number_float() && in != in), "scalar changed", json::to_text(out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max = data[0] % 50;
  const auto in = json::Value::parse(fuzz::text_of(data + 1, size - 1), nullptr, false);
  if (in.is_discarded()) return 0;
  check(in, assistant::tools::cap_lists(in, max), max);
  return 0;
}
