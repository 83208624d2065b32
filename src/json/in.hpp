#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "json/node.hpp"

namespace velmora::json {

// A read-only look at one input value: a parsed Value (command arguments, import entries)
// or a Node of the strict text reader (stored records). Every reader is written once
// against this view, so both roads accept the same inputs and give the same messages; only
// text adds " at line L column C" and can show a member twice.
class In {
 public:
  explicit In(const Value& v) : v_(&v) {}
  explicit In(const Node& n) : n_(&n) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::Uint; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }

  bool boolean() const;
  std::int64_t i64() const;   // Kind::Int (and Uint below 2^63)
  std::uint64_t u64() const;  // Kind::Uint
  double f64() const;         // any number, converted
  std::string_view str() const;

  std::size_t size() const;  // elements of an array, members of an object
  In element(std::size_t i) const;

  // f(std::string_view key, Where key_end, In value) -> Status; stops at the first failure.
  template <class F>
  Status for_each_member(F&& f) const {
    if (n_) {
      for (const Member& m : n_->members)
        if (auto s = f(std::string_view(m.key), m.key_end, In(m.value)); !s) return s;
    } else {
      for (const auto& [k, v] : v_->get_ref<const Value::object_t&>())
        if (auto s = f(std::string_view(k), Where{}, In(v)); !s) return s;
    }
    return {};
  }

  Where end() const { return n_ ? n_->end : Where{}; }

  // What was found, for "invalid type: <found>, expected …": null, boolean `true`,
  // integer `5`, floating point `3.0`, string "x", sequence, map.
  std::string found() const;

  // A copy as a Value; a member repeated in text keeps its first place and its last value.
  Value to_value() const;

 private:
  const Value* v_ = nullptr;
  const Node* n_ = nullptr;
};

// The slots of the keys placed so far while an object is built member by member. Small objects are
// scanned; above kIndexedMembers a hash index keeps reading an object of n members linear in n.
class MemberIndex {
 public:
  static constexpr std::size_t kIndexedMembers = 16;
  explicit MemberIndex(std::size_t members);
  std::optional<std::size_t> find(const Value::object_t& placed, std::string_view key) const;
  // The key's text must outlive the index (the source Node's own key does).
  void add(std::string_view key, std::size_t slot);

 private:
  bool indexed_;
  std::unordered_map<std::string_view, std::size_t> slots_;
};

// Reader failures: the message, plus the place when the value came from text.
std::unexpected<Error> fail_at(const In& at, std::string_view message);
std::unexpected<Error> fail_at(Where at, std::string_view message);
std::unexpected<Error> invalid_type(const In& at, std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Names>
std::string expected_names(const Names& names) {
  std::string s;
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  if (names.size() > 2) s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += names[i];
    s += "`";
  }
  return s;
}

std::unexpected<Error> unknown_variant(const In& at, std::string_view value, const std::string& expected);

}  // namespace velmora::json
