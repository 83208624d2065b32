#include "json/outside.hpp"

#include <limits>
#include <unordered_set>

namespace velmora::json {

bool nests_too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<std::int64_t> signed_integer(const Value& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

Result<Value> read_lenient(std::string_view text) {
  if (nests_too_deep(text)) return fail(std::string(kTooDeep));
  try {
    return Value::parse(text);
  } catch (const Value::exception& e) {
    return fail(e.what());
  }
}

Value parse_lenient(std::string_view text) {
  if (nests_too_deep(text)) return Value(Value::value_t::discarded);
  return Value::parse(text, nullptr, false);
}

Status unique_members(const Node& n) {
  for (const Node& e : n.items)
    if (auto s = unique_members(e); !s) return s;
  std::unordered_set<std::string_view> seen;
  for (const Member& m : n.members) {
    if (!seen.insert(m.key).second) return fail_at(m.key_end, "duplicate field `" + m.key + "`");
    if (auto s = unique_members(m.value); !s) return s;
  }
  return {};
}

}  // namespace velmora::json
