#include "json/typescript.hpp"

#include <algorithm>
#include <vector>

namespace velmora::json::shape {

namespace {
bool identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string key_text(const std::string& s) { return identifier(s) ? s : quoted(s); }
}  // namespace

TypeScript::TypeScript(const Registry& reg) : reg_(reg), names_(reg.names()) {}

std::string TypeScript::written(const Type& t) { return expression(t, false); }
std::string TypeScript::read(const Type& t) { return expression(t, true); }

bool TypeScript::read_differs(const Type& t) {
  if (t.kind == Kind::Named) return read_differs(t.ref);
  return std::any_of(t.of.begin(), t.of.end(), [&](const Type& x) { return read_differs(x); });
}

bool TypeScript::read_differs(const std::string& key) {
  if (auto it = differs_.find(key); it != differs_.end()) return it->second;
  differs_[key] = false;
  const Definition* d = reg_.find(key);
  if (!d) return false;
  auto any = [&](const std::vector<Member>& ms) {
    return std::any_of(ms.begin(), ms.end(), [&](const Member& m) {
      return !m.required || !m.written || m.omittable || read_differs(m.type);
    });
  };
  bool differs = any(d->members);
  for (const auto& v : d->variants) differs = any(v.members) || differs;
  differs_[key] = differs;
  return differs;
}

std::string TypeScript::expression(const Type& t, bool reading) {
  switch (t.kind) {
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Null: return "null";
    case Kind::Unknown: return "unknown";
    case Kind::FreeObject: return "Record<string, unknown>";
    case Kind::Nullable: {
      std::string inner = expression(t.of.at(0), reading);
      return inner.ends_with(" | null") || inner == "null" || inner == "unknown" ? inner : inner + " | null";
    }
    case Kind::List: {
      std::string inner = expression(t.of.at(0), reading);
      return inner.find(' ') != std::string::npos ? "(" + inner + ")[]" : inner + "[]";
    }
    case Kind::Map: return "Record<string, " + expression(t.of.at(0), reading) + ">";
    case Kind::Pair: return "[" + expression(t.of.at(0), reading) + ", " + expression(t.of.at(1), reading) + "]";
    case Kind::Named: break;
  }
  const std::string& name = names_.at(t.ref);
  if (!reading || !read_differs(t.ref)) return name;
  if (!read_text_.contains(t.ref)) {
    read_text_[t.ref] = "";  // asked for again while being written: the name is enough
    read_text_[t.ref] = declaration(t.ref, true);
  }
  return name + "In";
}

std::string TypeScript::members(const std::vector<Member>& ms, bool reading) {
  std::vector<std::string> parts;
  for (const auto& m : ms) {
    if (!reading && !m.written) continue;
    const bool optional = reading ? !m.required : m.omittable;
    parts.push_back(key_text(m.name) + (optional ? "?: " : ": ") + expression(m.type, reading) + ";");
  }
  std::string s;
  for (const auto& p : parts) s += "  " + p + "\n";
  return s;
}

std::string TypeScript::declaration(const std::string& key, bool reading) {
  const Definition& d = *reg_.find(key);
  const std::string name = names_.at(key) + (reading ? "In" : "");
  switch (d.form) {
    case Definition::Form::Enum: {
      std::string s = "export type " + name + " =";
      for (const auto& n : d.names) s += (d.names.size() > 3 ? "\n  | " : (&n == &d.names[0] ? " " : " | ")) + quoted(n);
      if (d.names.empty()) s += " never";
      return s + ";\n";
    }
    case Definition::Form::Record: {
      const std::string others = d.open ? "  [key: string]: unknown;\n" : "";
      return "export interface " + name + " {\n" + members(d.members, reading) + others + "}\n";
    }
    case Definition::Form::Tagged: {
      std::string s = "export type " + name + " =";
      for (const auto& v : d.variants) {
        std::string body = members(v.members, reading);
        std::string line = "{ " + key_text(d.tag_key) + ": " + quoted(v.tag) + ";";
        // One line per variant: the members' lines joined.
        std::size_t pos = 0;
        while (pos < body.size()) {
          auto end = body.find('\n', pos);
          line += " " + body.substr(pos + 2, end - pos - 2);
          pos = end + 1;
        }
        s += "\n  | " + line + " }";
      }
      if (d.variants.empty()) s += " never";
      return s + ";\n";
    }
  }
  return {};
}

std::string TypeScript::declarations() {
  std::vector<std::pair<std::string, std::string>> out;  // by name
  for (const auto& [key, _] : reg_.definitions()) out.emplace_back(names_.at(key), declaration(key, false));
  for (const auto& [key, text] : read_text_) out.emplace_back(names_.at(key) + "In", text);
  std::sort(out.begin(), out.end());
  std::string s;
  for (const auto& [_, text] : out) s += (s.empty() ? "" : "\n") + text;
  return s;
}

}  // namespace velmora::json::shape
