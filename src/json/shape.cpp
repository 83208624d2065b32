#include "json/shape.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace velmora::json::shape {

std::string Registry::key_of(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(t.name());
}

void Registry::split_name(const std::string& key, Definition& d) {
  const std::string plain = key.substr(0, key.find('<'));
  const auto last = plain.rfind("::");
  d.name = last == std::string::npos ? plain : plain.substr(last + 2);
  if (last == std::string::npos) return;
  const std::string outer = plain.substr(0, last);
  const auto before = outer.rfind("::");
  d.scope = before == std::string::npos ? outer : outer.substr(before + 2);
}

const Definition* Registry::find(const std::string& key) const {
  auto it = defs_.find(key);
  return it == defs_.end() ? nullptr : &it->second;
}

namespace {
std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  std::string out;
  bool up = false;
  for (char c : s) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out;
}
}  // namespace

std::map<std::string, std::string> Registry::names() const {
  std::map<std::string, int> uses;
  for (const auto& [_, d] : defs_) ++uses[d.name];
  std::map<std::string, std::string> out;
  std::set<std::string> taken;
  for (const auto& [key, d] : defs_) {
    std::string n = uses[d.name] > 1 ? capitalised(d.scope) + d.name : d.name;
    // Still shared (same namespace name in two places): the whole path.
    if (taken.contains(n)) {
      n.clear();
      for (std::size_t i = 0; i < key.size(); ++i) {
        if (key.compare(i, 2, "::") == 0) {
          ++i;
          continue;
        }
        n += key[i];
      }
    }
    taken.insert(n);
    out.emplace(key, std::move(n));
  }
  return out;
}

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", '" : "'") + names[i] + "'";
  return s;
}

std::optional<std::string> check(const Value& v, const Type& t, const Registry& reg, const std::string& at);

std::optional<std::string> check_members(const Value& v, const std::vector<Member>& members, const std::string* tag_key,
                                         bool open, const Registry& reg, const std::string& at) {
  if (!v.is_object()) return at + ": expected an object";
  for (const auto& [key, _] : v.items()) {
    if (open || (tag_key && key == *tag_key)) continue;
    bool known = false;
    for (const auto& m : members) known = known || (m.written && m.name == key);
    if (!known) return at + ": member '" + key + "' is not declared";
  }
  for (const auto& m : members) {
    if (!m.written) continue;
    auto it = v.find(m.name);
    if (it == v.end()) {
      if (m.omittable) continue;
      return at + ": member '" + m.name + "' missing";
    }
    if (auto e = check(*it, m.type, reg, at + "." + m.name)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> check(const Value& v, const Type& t, const Registry& reg, const std::string& at) {
  switch (t.kind) {
    case Kind::Boolean:
      if (!v.is_boolean()) return at + ": expected a boolean";
      return std::nullopt;
    case Kind::Number:
      if (!v.is_number()) return at + ": expected a number";
      return std::nullopt;
    case Kind::String:
      if (!v.is_string()) return at + ": expected a string";
      return std::nullopt;
    case Kind::Null:
      if (!v.is_null()) return at + ": expected null";
      return std::nullopt;
    case Kind::Unknown:
      return std::nullopt;
    case Kind::FreeObject:
      if (!v.is_object()) return at + ": expected an object";
      return std::nullopt;
    case Kind::Nullable:
      if (v.is_null()) return std::nullopt;
      return check(v, t.of.at(0), reg, at);
    case Kind::List:
      if (!v.is_array()) return at + ": expected a list";
      for (std::size_t i = 0; i < v.size(); ++i)
        if (auto e = check(v[i], t.of.at(0), reg, at + "[" + std::to_string(i) + "]")) return e;
      return std::nullopt;
    case Kind::Map:
      if (!v.is_object()) return at + ": expected an object";
      for (const auto& [key, value] : v.items())
        if (auto e = check(value, t.of.at(0), reg, at + "['" + key + "']")) return e;
      return std::nullopt;
    case Kind::Pair:
      if (!v.is_array() || v.size() != 2) return at + ": expected a list of two";
      if (auto e = check(v[0], t.of.at(0), reg, at + "[0]")) return e;
      return check(v[1], t.of.at(1), reg, at + "[1]");
    case Kind::Named: break;
  }
  const Definition* d = reg.find(t.ref);
  if (!d) return at + ": undeclared type " + t.ref;
  switch (d->form) {
    case Definition::Form::Enum:
      if (!v.is_string() || std::find(d->names.begin(), d->names.end(), v.get<std::string>()) == d->names.end())
        return at + ": expected one of " + quoted_list(d->names);
      return std::nullopt;
    case Definition::Form::Record: return check_members(v, d->members, nullptr, d->open, reg, at);
    case Definition::Form::Tagged: {
      if (!v.is_object()) return at + ": expected an object";
      auto tag = v.find(d->tag_key);
      std::vector<std::string> tags;
      for (const auto& var : d->variants) tags.push_back(var.tag);
      if (tag == v.end() || !tag->is_string()) return at + "." + d->tag_key + ": expected one of " + quoted_list(tags);
      for (const auto& var : d->variants)
        if (var.tag == tag->get<std::string>()) return check_members(v, var.members, &d->tag_key, false, reg, at);
      return at + "." + d->tag_key + ": expected one of " + quoted_list(tags);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mismatch(const Value& v, const Type& t, const Registry& reg) {
  return check(v, t, reg, "$");
}

}  // namespace velmora::json::shape
