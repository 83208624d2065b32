#include "bot/level.hpp"

namespace velmora::json {

namespace {
constexpr std::string_view kExpected = "adjacently tagged enum Level";
}

Result<bot::Level> Codec<bot::Level>::read_in(In in) {
  bot::Level out;
  if (in.kind() == Kind::Array) {
    if (in.size() != 2) return detail::invalid_length(in, in.size(), kExpected);
    auto kind = Codec<bot::LevelKind>::read_in(in.element(0));
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto value = Codec<double>::read_in(in.element(1));
    if (!value) return std::unexpected(std::move(value.error()));
    return bot::Level{*kind, *value};
  }
  if (in.kind() != Kind::Object) return invalid_type(in, kExpected);
  bool seen_kind = false, seen_value = false;
  auto s = in.for_each_member([&](std::string_view key, Where key_end, In value) -> Status {
    const bool is_kind = key == "kind";
    if (!is_kind && key != "value") return {};
    bool& seen = is_kind ? seen_kind : seen_value;
    if (seen) return fail_at(key_end, "duplicate field `" + std::string(key) + "`");
    seen = true;
    if (is_kind) {
      auto k = Codec<bot::LevelKind>::read_in(value);
      if (!k) return std::unexpected(std::move(k.error()));
      out.kind = *k;
    } else {
      auto v = Codec<double>::read_in(value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.value = *v;
    }
    return {};
  });
  if (!s) return std::unexpected(std::move(s.error()));
  if (!seen_kind) return fail_at(in, "missing field `kind`");
  if (!seen_value) return fail_at(in, "missing field `value`");
  return out;
}

Value Codec<bot::Level>::write(const bot::Level& l) {
  Value o = Value::object();
  auto& m = o.get_ref<Value::object_t&>();
  m.emplace_back("kind", Codec<bot::LevelKind>::write(l.kind));
  m.emplace_back("value", l.value);
  return o;
}

}  // namespace velmora::json
