#pragma once
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace velmora::json {

// Strict reading of JSON text into a Value: one value, then only white space; a member name
// repeated in any object is refused with "duplicate field `<name>`"; messages end in
// " at line L column C".
Result<Value> parse_strict(std::string_view text);

// Compact (no white space) or two-space pretty; not-finite numbers become null, invalid UTF-8
// in a text becomes U+FFFD rather than an exception.
std::string to_text(const Value& v, bool pretty = false);

// A stored record from its text: the record's own rules (a member given twice is refused,
// free-form maps merge repeats), with the place of the fault in every message.
template <class T>
Result<T> read_text(std::string_view text) {
  auto node = parse_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return Codec<T>::read_in(In(*node));
}

// read_text for a text that carries a secret: the parse tree is wiped before it is freed, whether or not the
// record could be read. The record keeps its secrets in wiped buffers (platform::SecretString members).
template <class T>
Result<T> read_wiped(std::string_view text) {
  WipedNode tree;
  if (auto s = parse_node_into(text, tree.node); !s) return std::unexpected(std::move(s.error()));
  return Codec<T>::read_in(In(tree.node));
}

template <class T>
std::string write_text(const T& v, bool pretty = false) {
  return to_text(Codec<T>::write(v), pretty);
}

}  // namespace velmora::json
