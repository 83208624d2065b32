/*
 * Gives the codecs one view of a JSON value, backed either by a node (n_) or by a Value (v_); the
 * accessors test n_ first and otherwise read v_. The accessors do not check the kind themselves,
 * so a reader asks kind() before it takes a number, string or element. Refusals are worded from
 * found() and end in fail_at, which appends the position. to_value() turns a node tree back into a
 * Value, with MemberIndex resolving repeated keys.
 */
#include "json/in.hpp"

#include <fmt/format.h>

#include <iterator>

#include "util/text.hpp"

namespace velmora::json {

// A non-negative integer is Uint even when the Value stores it as signed, so 5 reads the same from
// either storage and an unsigned codec accepts it.
Kind In::kind() const {
  if (n_) return n_->kind;
  switch (v_->type()) {
    case Value::value_t::boolean: return Kind::Bool;
    case Value::value_t::number_integer:
      return v_->get<std::int64_t>() < 0 ? Kind::Int : Kind::Uint;
    case Value::value_t::number_unsigned: return Kind::Uint;
    case Value::value_t::number_float: return Kind::Float;
    case Value::value_t::string: return Kind::String;
    case Value::value_t::array: return Kind::Array;
    case Value::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

bool In::boolean() const { return n_ ? n_->boolean : v_->get<bool>(); }

std::int64_t In::i64() const {
  if (n_) return n_->kind == Kind::Int ? n_->i : static_cast<std::int64_t>(n_->u);
  return v_->get<std::int64_t>();
}

// The cast from signed storage is exact only for values kind() calls Uint; -1 would wrap to
// 18446744073709551615.
std::uint64_t In::u64() const {
  if (n_) return n_->u;
  return v_->is_number_unsigned() ? v_->get<std::uint64_t>() : static_cast<std::uint64_t>(v_->get<std::int64_t>());
}

double In::f64() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(i64());
    case Kind::Uint: return static_cast<double>(u64());
    default: return n_ ? n_->f : v_->get<double>();
  }
}

// The view borrows from the node or Value, which must outlive it.
std::string_view In::str() const {
  return n_ ? std::string_view(n_->str) : std::string_view(v_->get_ref<const std::string&>());
}

// Meaningful for arrays and objects only: a scalar Value reports 1, while a scalar node reports
// its member count.
std::size_t In::size() const {
  if (n_) return n_->kind == Kind::Array ? n_->items.size() : n_->members.size();
  return v_->size();
}

In In::element(std::size_t i) const { return n_ ? In(n_->items[i]) : In((*v_)[i]); }

std::string In::found() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", i64());
    case Kind::Uint: return fmt::format("integer `{}`", u64());
    case Kind::Float: {
      std::string d = text::shortest_decimal(f64());
      // Digits and sign alone would look like an integer in the message, so "3" becomes "3.0";
      // text with a point or exponent stays as it is.
      if (d.find_first_not_of("-0123456789") == std::string::npos) d += ".0";
      return fmt::format("floating point `{}`", d);
    }
    case Kind::String: {
      std::string s = "string \"";
      for (char c : str()) {
        switch (c) {
          case '"': s += "\\\""; break;
          case '\\': s += "\\\\"; break;
          case '\n': s += "\\n"; break;
          case '\r': s += "\\r"; break;
          case '\t': s += "\\t"; break;
          default: s += c;
        }
      }
      return s + "\"";
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// A Value is copied whole; a node is rebuilt recursively, as deep as the input nests.
Value In::to_value() const {
  if (v_) return *v_;
  switch (n_->kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return n_->boolean;
    case Kind::Int: return n_->i;
    case Kind::Uint: return n_->u;
    case Kind::Float: return n_->f;
    case Kind::String: return n_->str;
    case Kind::Array: {
      Value a = Value::array();
      for (const Node& e : n_->items) a.push_back(In(e).to_value());
      return a;
    }
    case Kind::Object: {
      Value o = Value::object();
      auto& placed = o.get_ref<Value::object_t&>();
      placed.reserve(n_->members.size());
      MemberIndex index(n_->members.size());
      for (const Member& m : n_->members) {
        Value v = In(m.value).to_value();
        // A repeated key overwrites the value in its first place: a:1, b:2, a:3 becomes a:3, b:2.
        if (const auto slot = index.find(placed, m.key)) {
          std::next(placed.begin(), static_cast<std::ptrdiff_t>(*slot))->second = std::move(v);
        } else {
          // The size before the append is the slot the new member is about to take.
          index.add(m.key, placed.size());
          placed.emplace_back(m.key, std::move(v));
        }
      }
      return o;
    }
  }
  return nullptr;
}

// Up to kIndexedMembers, find() scans the placed members and add() does nothing; above it, find()
// sees only keys given to add().
MemberIndex::MemberIndex(std::size_t members) : indexed_(members > kIndexedMembers) {
  if (indexed_) slots_.reserve(members);
}

std::optional<std::size_t> MemberIndex::find(const Value::object_t& placed, std::string_view key) const {
  if (indexed_) {
    const auto it = slots_.find(key);
    return it == slots_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }
  for (auto it = placed.begin(); it != placed.end(); ++it)
    if (it->first == key) return static_cast<std::size_t>(it - placed.begin());
  return std::nullopt;
}

void MemberIndex::add(std::string_view key, std::size_t slot) {
  if (indexed_) slots_.emplace(key, slot);
}

std::unexpected<Error> fail_at(Where at, std::string_view message) {
  return std::unexpected<Error>(std::string(message) + at_text(at));
}

// Reports the end of the value, not its start.
std::unexpected<Error> fail_at(const In& at, std::string_view message) { return fail_at(at.end(), message); }

std::unexpected<Error> invalid_type(const In& at, std::string_view expected) {
  return fail_at(at, fmt::format("invalid type: {}, expected {}", at.found(), expected));
}

std::unexpected<Error> unknown_variant(const In& at, std::string_view value, const std::string& expected) {
  return fail_at(at, fmt::format("unknown variant `{}`, expected {}", value, expected));
}

}  // namespace velmora::json
