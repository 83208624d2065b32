#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec_fwd.hpp"

namespace velmora::json {

enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

// A place in JSON text; line 0 means "not read from text" (a parsed Value has no places).
struct Where {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct Member;

// The strict reader's document: unlike Value it keeps repeated member names (records refuse
// them, free-form maps merge them) and where each value ends in the text, for the messages.
// Integers keep their kind: Int only for negatives, Uint otherwise; a number written with a
// fraction or an exponent, or beyond 64 bits, is Float.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0.0;
  std::string str;
  std::vector<Node> items;
  std::vector<Member> members;
  Where end;  // last character of the value
};

struct Member {
  std::string key;
  Where key_end;
  Node value;
};

// One JSON value followed by nothing but spaces, tabs, line feeds and carriage returns.
// Nesting deeper than 128 levels is refused so hostile text cannot exhaust the stack.
Result<Node> parse_node(std::string_view text);
// The same into `out`, which keeps what was read when the text is refused, so that a caller holding a secret
// can wipe it either way. Each string is read into a buffer of its final size, never grown.
Status parse_node_into(std::string_view text, Node& out);

// Overwrites every string and member name of the tree.
void wipe(Node& node);

// A parse tree of a text that carries a secret, wiped when it goes, whether or not it was read.
struct WipedNode {
  Node node;
  WipedNode() = default;
  WipedNode(const WipedNode&) = delete;
  WipedNode& operator=(const WipedNode&) = delete;
  ~WipedNode() { wipe(node); }
};

// " at line L column C", or nothing for a value that did not come from text.
std::string at_text(Where w);

}  // namespace velmora::json
