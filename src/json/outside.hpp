#pragma once
// Readers of documents from outside the program: the lenient one with the strict reader's nesting bound, record
// reading that refuses every repeated member name, and the reader of a signed 64-bit integer.
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/text.hpp"

namespace velmora::json {

// Arrays and objects nested deeper than this are refused, as the strict reader refuses them, so no later walk
// over a document can exhaust the stack.
inline constexpr int kMaxOutsideDepth = 128;
inline constexpr std::string_view kTooDeep = "nesting deeper than 128 levels";

// Whether the text nests arrays and objects deeper than `limit` levels (brackets inside strings do not count).
bool nests_too_deep(std::string_view text, int limit = kMaxOutsideDepth);

// Lenient reading, nlohmann's rules (a repeated member keeps its last value), but nesting deeper than the bound
// is refused before anything is parsed: with kTooDeep, otherwise with the parser's message.
Result<Value> read_lenient(std::string_view text);
// The same refusals as a discarded value, as nlohmann's parse without exceptions gives them.
Value parse_lenient(std::string_view text);

// A JSON integer in the signed 64-bit range, else none (a text, a fraction, one past the range). The unsigned
// case is tested first: nlohmann calls an unsigned number an integer too, and its get<int64_t> wraps one past
// the range to a negative number.
std::optional<std::int64_t> signed_integer(const Value& v);

// Whether no object in the document names a member twice; the first repeat is told as parse_strict tells it.
Status unique_members(const Node& n);

// read_text that also refuses a member named twice where the record would ignore it (a member it does not
// read, or one its variant has no use for): for input that moves money, where nothing may be silently dropped.
template <class T>
Result<T> read_text_unique(std::string_view text) {
  auto node = parse_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  if (auto s = unique_members(*node); !s) return std::unexpected(std::move(s.error()));
  return Codec<T>::read_in(In(*node));
}

}  // namespace velmora::json
