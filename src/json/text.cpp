#include "json/text.hpp"

namespace velmora::json {

namespace {

Result<Value> strict_value(const Node& n) {
  if (n.kind == Kind::Array) {
    Value a = Value::array();
    for (const Node& e : n.items) {
      auto v = strict_value(e);
      if (!v) return v;
      a.push_back(std::move(*v));
    }
    return a;
  }
  if (n.kind == Kind::Object) {
    Value o = Value::object();
    auto& members = o.get_ref<Value::object_t&>();
    members.reserve(n.members.size());
    MemberIndex index(n.members.size());
    for (const Member& m : n.members) {
      if (index.find(members, m.key)) return fail_at(m.key_end, "duplicate field `" + m.key + "`");
      auto v = strict_value(m.value);
      if (!v) return v;
      index.add(m.key, members.size());
      members.emplace_back(m.key, std::move(*v));
    }
    return o;
  }
  return In(n).to_value();
}

}  // namespace

Result<Value> parse_strict(std::string_view text) {
  auto node = parse_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return strict_value(*node);
}

std::string to_text(const Value& v, bool pretty) {
  return v.dump(pretty ? 2 : -1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace velmora::json
