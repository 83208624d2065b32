#pragma once
// The record codec toolkit: a record is declared as a list of members, and reading (from a
// parsed Value or from stored text), writing, defaults, omissions and the reader's messages
// follow from that list.
//
//   struct Toy {
//     std::string name;
//     std::uint8_t level = 0;
//     std::optional<double> ratio;
//     std::vector<std::string> tags;
//     Mode mode = Mode::Calm;          // a unit enum
//   };
//   enum class Mode : std::uint8_t { Calm, Wild };
//
//   template <> struct velmora::json::Codec<Mode> : UnitEnumCodec<Mode> {
//     static constexpr std::array<std::string_view, 2> kNames{"calm", "wild"};
//   };
//   template <> struct velmora::json::Codec<Toy> : RecordCodec<Toy> {
//     static constexpr std::string_view kName = "Toy";       // "expected struct Toy"
//     static constexpr auto kFields = std::tuple{
//         required("name", &Toy::name),                     // absent: "missing field `name`"
//         required("level", &Toy::level),                   // u8: 256 is refused
//         defaulted("ratio", &Toy::ratio),                  // null or absent: none; written as null
//         defaulted("tags", &Toy::tags).omit_if([](const std::vector<std::string>& t) { return t.empty(); }),
//         defaulted("mode", &Toy::mode)};                   // absent: the value of Toy{}
//   };
//
//   json::read_text<Toy>(stored)  -> Result<Toy>   (duplicates refused, " at line L column C")
//   Codec<Toy>::read(value)       -> Result<Toy>   (command arguments)
//   json::write_text(toy)         -> compact text  (members in declared order)
//
// Defaults are the members of a value-initialised record, so a record's default member
// initialisers are its reader defaults. A record also reads from an array of its members in
// declared order: as long as the last required member at least, as long as the list at most.
// Tagged variants: TaggedCodec (an enum tag member plus the members of each variant).
// Member types without a Codec of their own: pass one, as in defaulted<FreeObject>(...).
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/in.hpp"

namespace velmora::json {

// Every codec reads from an In (both roads); this adds the Value entry of the seam.
template <class T>
struct CodecBase {
  static Result<T> read(const Value& v) { return Codec<T>::read_in(In(v)); }
};

// ---- Scalars ---------------------------------------------------------------------------------

template <>
struct Codec<bool> : CodecBase<bool> {
  static Result<bool> read_in(In in) {
    if (in.kind() != Kind::Bool) return invalid_type(in, "a boolean");
    return in.boolean();
  }
  static Value write(bool v) { return v; }
};

template <>
struct Codec<std::string> : CodecBase<std::string> {
  static Result<std::string> read_in(In in) {
    if (in.kind() != Kind::String) return invalid_type(in, "a string");
    return std::string(in.str());
  }
  static Value write(const std::string& v) { return v; }
};

// Any number, integers converted. Not-finite values are written as null (the writer's rule).
template <>
struct Codec<double> : CodecBase<double> {
  static Result<double> read_in(In in) {
    if (!in.is_number()) return invalid_type(in, "f64");
    return in.f64();
  }
  static Value write(double v) { return v; }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
std::unexpected<Error> int_out_of_range(const In& in, std::string_view expected);
}  // namespace detail

// A JSON integer within the width; a number written with a fraction or exponent (3.0, 1e3)
// is a floating point and refused whatever its value.
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> : CodecBase<I> {
  static Result<I> read_in(In in) {
    constexpr std::string_view name = detail::int_name<I>();
    if (in.kind() == Kind::Uint) {
      if (in.u64() > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return detail::int_out_of_range(in, name);
      return static_cast<I>(in.u64());
    }
    if (in.kind() == Kind::Int) {
      if constexpr (std::is_unsigned_v<I>) {
        return detail::int_out_of_range(in, name);
      } else {
        if (in.i64() < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return detail::int_out_of_range(in, name);
        return static_cast<I>(in.i64());
      }
    }
    return invalid_type(in, name);
  }
  static Value write(I v) { return v; }
};

// Null reads as none, and none is written as null unless the member says it is omitted.
template <class X>
struct Codec<std::optional<X>> : CodecBase<std::optional<X>> {
  static Result<std::optional<X>> read_in(In in) {
    if (in.is_null()) return std::optional<X>{};
    auto v = Codec<X>::read_in(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<X>(std::move(*v));
  }
  static Value write(const std::optional<X>& v) { return v ? Codec<X>::write(*v) : Value(nullptr); }
};

template <class X>
struct Codec<std::vector<X>> : CodecBase<std::vector<X>> {
  static Result<std::vector<X>> read_in(In in) {
    if (in.kind() != Kind::Array) return invalid_type(in, "a sequence");
    std::vector<X> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      auto v = Codec<X>::read_in(in.element(i));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static Value write(const std::vector<X>& v) {
    Value a = Value::array();
    auto& elements = a.get_ref<Value::array_t&>();
    elements.reserve(v.size());
    for (const X& x : v) elements.push_back(Codec<X>::write(x));
    return a;
  }
};

// A map whose values the program defines: kept and written in ascending byte order of the
// keys; a key repeated in text keeps its last value.
template <class X>
struct Codec<std::map<std::string, X>> : CodecBase<std::map<std::string, X>> {
  static Result<std::map<std::string, X>> read_in(In in) {
    if (in.kind() != Kind::Object) return invalid_type(in, "a map");
    std::map<std::string, X> out;
    auto s = in.for_each_member([&](std::string_view key, Where, In value) -> Status {
      auto v = Codec<X>::read_in(value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::string(key), std::move(*v));
      return {};
    });
    if (!s) return std::unexpected(std::move(s.error()));
    return out;
  }
  static Value write(const std::map<std::string, X>& m) {
    Value o = Value::object();
    auto& members = o.get_ref<Value::object_t&>();
    members.reserve(m.size());
    for (const auto& [k, x] : m) members.emplace_back(k, Codec<X>::write(x));
    return o;
  }
};

// A pair read from an array of exactly two elements, as in a price band [lower, upper].
template <class A, class B>
struct Codec<std::pair<A, B>> : CodecBase<std::pair<A, B>> {
  static Result<std::pair<A, B>> read_in(In in) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (in.kind() != Kind::Array) return invalid_type(in, kExpected);
    const std::size_t n = in.size();
    std::pair<A, B> out{};
    if (n > 0) {
      auto a = Codec<A>::read_in(in.element(0));
      if (!a) return std::unexpected(std::move(a.error()));
      out.first = std::move(*a);
    }
    if (n > 1) {
      auto b = Codec<B>::read_in(in.element(1));
      if (!b) return std::unexpected(std::move(b.error()));
      out.second = std::move(*b);
    }
    if (n < 2) return fail_at(in, "invalid length " + std::to_string(n) + ", expected " + std::string(kExpected));
    if (n > 2) return fail_at(in, "invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return out;
  }
  static Value write(const std::pair<A, B>& v) {
    Value a = Value::array();
    a.push_back(Codec<A>::write(v.first));
    a.push_back(Codec<B>::write(v.second));
    return a;
  }
};

// A free-form JSON object carried unchanged, in the order its members were read (a member
// repeated in text keeps its first place and its last value). Held as a Value.
struct FreeObject {
  static Result<Value> read(const Value& v) { return read_in(In(v)); }
  static Result<Value> read_in(In in) {
    if (in.kind() != Kind::Object) return invalid_type(in, "a map");
    return in.to_value();
  }
  static Value write(const Value& v) { return v; }
};

// std::optional<T> read and written by C: null reads as none and none is written as null,
// as in defaulted<Nullable<Value, FreeObject>>("instrumentation", ...).
template <class T, class C = Codec<T>>
struct Nullable {
  static Result<std::optional<T>> read_in(In in) {
    if (in.is_null()) return std::optional<T>{};
    auto v = C::read_in(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static Value write(const std::optional<T>& v) { return v ? Value(C::write(*v)) : Value(nullptr); }
};

// Null reads as the empty value of T (a list given as null is the empty list); written by C.
template <class T, class C = Codec<T>>
struct NullAsEmpty {
  static Result<T> read_in(In in) {
    if (in.is_null()) return T{};
    return C::read_in(in);
  }
  static Value write(const T& v) { return C::write(v); }
};

// A figure written as null when it is not a finite number (replies).
struct FiniteOrNull {
  static Value write(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }
  static Value write(const std::optional<double>& v) { return v ? write(*v) : Value(nullptr); }
};

// Any JSON value, kept as read (records that only look at whether a member was given).
struct AnyValue {
  static Result<Value> read_in(In in) { return in.to_value(); }
  static Value write(const Value& v) { return v; }
};

// ---- Unit enums ------------------------------------------------------------------------------

namespace detail {
// The names an unknown variant is told about: "`a` or `b`" for two, unless the codec sets
// kAlwaysOneOf, whose lists always read "one of `a`, `b`…".
template <class C, class Names>
std::string variant_list(const Names& names) {
  if constexpr (requires { C::kAlwaysOneOf; }) {
    if (C::kAlwaysOneOf && names.size() == 2)
      return "one of `" + std::string(names[0]) + "`, `" + std::string(names[1]) + "`";
  }
  return expected_names(names);
}
}  // namespace detail

// An enum whose values are 0..N-1 in declared order, written as its name. Read from the name
// (exact case) or from an object with exactly that one member holding null.
// The specialisation supplies: static constexpr std::array<std::string_view, N> kNames.
template <class E>
struct UnitEnumCodec : CodecBase<E> {
  static std::string_view name(E e) { return Codec<E>::kNames[static_cast<std::size_t>(e)]; }

  static std::optional<E> find(std::string_view s) {
    const auto& names = Codec<E>::kNames;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return static_cast<E>(i);
    return std::nullopt;
  }

  static Result<E> from_name(const In& at, std::string_view s) {
    if (auto e = find(s)) return *e;
    return unknown_variant(at, s, detail::variant_list<Codec<E>>(Codec<E>::kNames));
  }

  static Result<E> read_in(In in) {
    if (in.kind() == Kind::String) return from_name(in, in.str());
    if (in.kind() != Kind::Object) return invalid_type(in, "string or map");
    if (in.size() != 1) return fail_at(in, "invalid value: map, expected map with a single key");
    Result<E> out = std::unexpected(Error{});
    (void)in.for_each_member([&](std::string_view key, Where, In value) -> Status {
      out = from_name(value, key);
      if (out && !value.is_null()) out = invalid_type(value, "unit variant");
      return {};
    });
    return out;
  }

  static Value write(E e) { return std::string(name(e)); }
};

// ---- Records ---------------------------------------------------------------------------------

template <class T, class M, class C>
struct Field {
  using Record = T;
  using Member = M;
  using Codec = C;

  std::string_view name;
  M T::*ptr;
  bool required = false;
  bool written = true;
  bool (*omit)(const M&) = nullptr;
  std::string_view alias;  // a second name the member is read under; written under `name` only

  constexpr Field also_read_as(std::string_view other) const {
    Field f = *this;
    f.alias = other;
    return f;
  }

  // Left out of the written form when the predicate holds.
  constexpr Field omit_if(bool (*pred)(const M&)) const {
    Field f = *this;
    f.omit = pred;
    return f;
  }
  // Read but never written (a secret the front end hands in, for instance).
  constexpr Field never_written() const {
    Field f = *this;
    f.written = false;
    return f;
  }
};

template <class C = void, class T, class M>
constexpr auto required(std::string_view name, M T::*ptr) {
  using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Cd>{name, ptr, true};
}

template <class C = void, class T, class M>
constexpr auto defaulted(std::string_view name, M T::*ptr) {
  using Cd = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Cd>{name, ptr, false};
}

template <class M>
constexpr bool is_none(const std::optional<M>& v) {
  return !v.has_value();
}

// How a record names itself in messages: "struct BotConfig", "struct variant E::Custom".
struct RecordName {
  std::string_view prefix;  // "struct" or "struct variant"
  std::string_view name;
  std::string_view variant;  // empty for a plain record

  std::string text() const {
    std::string s = std::string(prefix) + " " + std::string(name);
    if (!variant.empty()) s += "::" + std::string(variant);
    return s;
  }
};

namespace detail {

std::unexpected<Error> invalid_length(const In& at, std::size_t n, std::string_view expected);
std::unexpected<Error> too_short(const In& at, std::size_t n, const RecordName& rn, std::size_t fields);

template <class Fields>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<Fields>>;

template <class Fields>
constexpr auto field_names(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields);
}

template <class Fields>
constexpr auto field_aliases(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.alias...}; }, fields);
}

// Elements an array must hold: up to the last required member.
template <class Fields>
constexpr std::size_t min_elements(const Fields& fields) {
  std::size_t n = 0, i = 0;
  std::apply([&](const auto&... f) { ((++i, n = f.required ? i : n), ...); }, fields);
  return n;
}

// Position of the first required member at or after `from` (N when there is none).
template <class Fields>
constexpr std::size_t first_required_from(const Fields& fields, std::size_t from) {
  std::size_t found = field_count<Fields>, i = 0;
  std::apply([&](const auto&... f) { ((found = (found == field_count<Fields> && i >= from && f.required) ? i : found, ++i), ...); },
             fields);
  return found;
}

template <class T, class F>
Status read_member(const F& f, In value, T& out) {
  auto v = F::Codec::read_in(value);
  if (!v) return std::unexpected(std::move(v.error()));
  out.*(f.ptr) = std::move(*v);
  return {};
}

template <class T, class Fields>
Status read_index(const Fields& fields, std::size_t idx, In value, T& out) {
  return std::apply(
      [&](const auto&... f) {
        Status s;
        std::size_t i = 0;
        (void)((i++ == idx ? (s = read_member(f, value, out), true) : false) || ...);
        return s;
      },
      fields);
}

template <class Fields, std::size_t N>
Status check_required(const Fields& fields, const std::array<bool, N>& seen, const In& obj) {
  Status s;
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        [[maybe_unused]] auto missing = [&](const auto& field) {
          const bool m = !seen[i++] && field.required;
          if (m) s = fail_at(obj, "missing field `" + std::string(field.name) + "`");
          return m;
        };
        (void)(missing(f) || ...);
      },
      fields);
  return s;
}

}  // namespace detail

// Reads members by name into `out` (already holding the defaults): names (and aliases) match
// exactly, other names are passed over, a member met twice (text only; once by name and once by
// alias counts as twice) fails, then the first missing required member in declared order fails.
template <class T, class Fields>
Status read_members(In obj, T& out, const Fields& fields) {
  constexpr std::size_t N = detail::field_count<Fields>;
  const auto names = detail::field_names(fields);
  const auto aliases = detail::field_aliases(fields);
  std::array<bool, N> seen{};
  auto s = obj.for_each_member([&](std::string_view key, Where key_end, In value) -> Status {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] != key && (aliases[i].empty() || aliases[i] != key)) continue;
      if (seen[i]) return fail_at(key_end, "duplicate field `" + std::string(key) + "`");
      seen[i] = true;
      return detail::read_index(fields, i, value, out);
    }
    return {};
  });
  if (!s) return s;
  return detail::check_required(fields, seen, obj);
}

// How an array form that ends too early is judged and told.
enum class ShortArray : std::uint8_t {
  Count,         // it must reach the last required member; "invalid length <elements given>"
  FirstMissing,  // the same, told as "invalid length <position of the first missing required member>"
  Full,          // every member must be given, optional ones included
};

// Reads members by position from arr[offset..].
template <class T, class Fields>
Status read_elements(In arr, std::size_t offset, T& out, const Fields& fields, const RecordName& rn,
                     ShortArray rule = ShortArray::Count) {
  constexpr std::size_t N = detail::field_count<Fields>;
  const std::size_t len = arr.size() - offset;
  for (std::size_t i = 0; i < len && i < N; ++i)
    if (auto s = detail::read_index(fields, i, arr.element(offset + i), out); !s) return s;
  if (len < (rule == ShortArray::Full ? N : detail::min_elements(fields)))
    return detail::too_short(arr, rule == ShortArray::FirstMissing ? detail::first_required_from(fields, len) : len,
                             rn, N);
  if (len > N) return detail::invalid_length(arr, len, "fewer elements in array");
  return {};
}

// An object or an array; anything else is "invalid type: …, expected struct <Name>".
template <class T, class Fields>
Status read_record(In in, T& out, const Fields& fields, const RecordName& rn, ShortArray rule = ShortArray::Count) {
  if (in.kind() == Kind::Object) return read_members(in, out, fields);
  if (in.kind() == Kind::Array) return read_elements(in, 0, out, fields, rn, rule);
  return invalid_type(in, rn.text());
}

// Room for every member is made first: the object's members are pairs with a const key, which a growing
// vector copies (the whole value below each) instead of moving.
template <class T, class Fields>
void write_members(const T& v, const Fields& fields, Value& obj) {
  auto& members = obj.get_ref<Value::object_t&>();
  members.reserve(members.size() + detail::field_count<Fields>);
  std::apply(
      [&](const auto&... f) {
        ((f.written && !(f.omit && f.omit(v.*(f.ptr)))
              ? (void)members.emplace_back(std::string(f.name), std::remove_cvref_t<decltype(f)>::Codec::write(v.*(f.ptr)))
              : (void)0),
         ...);
      },
      fields);
}

// The specialisation supplies kName and kFields. Optional: kVariantOf, the enum whose variant the
// record is ("struct variant <kVariantOf>::<kName>" in messages), and kShortArray, the rule for
// an array form that ends too early (ShortArray::Count when not given).
template <class T>
struct RecordCodec : CodecBase<T> {
  static constexpr RecordName record_name() {
    if constexpr (requires { Codec<T>::kVariantOf; })
      return RecordName{"struct variant", Codec<T>::kVariantOf, Codec<T>::kName};
    else
      return RecordName{"struct", Codec<T>::kName, {}};
  }
  static constexpr ShortArray short_array() {
    if constexpr (requires { Codec<T>::kShortArray; })
      return Codec<T>::kShortArray;
    else
      return ShortArray::Count;
  }

  static Result<T> read_in(In in) {
    T out{};
    if (auto s = read_record(in, out, Codec<T>::kFields, record_name(), short_array()); !s)
      return std::unexpected(std::move(s.error()));
    return out;
  }
  static Value write(const T& v) {
    Value obj = Value::object();
    write_members(v, Codec<T>::kFields, obj);
    return obj;
  }
};

// A record written only (replies): its members listed once in kFields, as a read record's are.
template <class T>
struct WriteOnlyRecord {
  static Value write(const T& v) {
    Value obj = Value::object();
    write_members(v, Codec<T>::kFields, obj);
    return obj;
  }
};

// ---- Internally tagged variants ----------------------------------------------------------------

// One variant with members of its own; variants without an entry are unit variants.
template <auto kTagValue, class Fields>
struct Variant {
  std::string_view name;  // "Custom", for "struct variant TakeProfitTarget::Custom"
  Fields fields;
};

template <auto kTagValue, class... Fs>
constexpr auto variant(std::string_view name, Fs... fields) {
  return Variant<kTagValue, std::tuple<Fs...>>{name, std::tuple<Fs...>{fields...}};
}

// A record with an enum tag member, written as {"<tag>":"<name>", <variant members>…} and
// read from such an object (the tag anywhere) or from [<name>, <variant members>…].
// The specialisation supplies kName, kTagKey, kTag (member pointer to a unit enum) and
// kVariants (a tuple of variant<Tag::X>(…)).
template <class T>
struct TaggedCodec : CodecBase<T> {
  using C = Codec<T>;

  static Result<T> read_in(In in) {
    T out{};
    if (in.kind() == Kind::Object) {
      bool found = false;
      Status s = in.for_each_member([&](std::string_view key, Where key_end, In value) -> Status {
        if (key != C::kTagKey) return {};
        if (found) return fail_at(key_end, "duplicate field `" + std::string(key) + "`");
        found = true;
        return read_tag(value, out);
      });
      if (!s) return std::unexpected(std::move(s.error()));
      if (!found) return fail_at(in, "missing field `" + std::string(C::kTagKey) + "`");
      s = with_variant(out, [&](const auto& fields, const RecordName&) { return read_members(in, out, fields); },
                       [&] { return Status{}; });
      if (!s) return std::unexpected(std::move(s.error()));
      return out;
    }
    if (in.kind() == Kind::Array) {
      if (in.size() == 0) return fail_at(in, "missing field `" + std::string(C::kTagKey) + "`");
      if (auto s = read_tag(in.element(0), out); !s) return std::unexpected(std::move(s.error()));
      Status s = with_variant(
          out, [&](const auto& fields, const RecordName& rn) { return read_elements(in, 1, out, fields, rn); },
          [&]() -> Status {
            if (in.size() > 1) return detail::invalid_length(in, in.size() - 1, "fewer elements in array");
            return {};
          });
      if (!s) return std::unexpected(std::move(s.error()));
      return out;
    }
    return invalid_type(in, "internally tagged enum " + std::string(C::kName));
  }

  static Value write(const T& v) {
    Value obj = Value::object();
    using Tag = std::remove_cvref_t<decltype(v.*(C::kTag))>;
    obj.get_ref<Value::object_t&>().emplace_back(std::string(C::kTagKey), Codec<Tag>::write(v.*(C::kTag)));
    (void)with_variant(
        v,
        [&](const auto& fields, const RecordName&) {
          write_members(v, fields, obj);
          return Status{};
        },
        [] { return Status{}; });
    return obj;
  }

 private:
  static Status read_tag(In value, T& out) {
    using Tag = std::remove_cvref_t<decltype(out.*(C::kTag))>;
    if (value.kind() != Kind::String) return invalid_type(value, "variant identifier");
    auto tag = Codec<Tag>::from_name(value, value.str());
    if (!tag) return std::unexpected(std::move(tag.error()));
    out.*(C::kTag) = *tag;
    return {};
  }

  // Calls with_fields(fields, name) for the variant of v's tag, or unit() when it has none.
  template <class WithFields, class Unit>
  static Status with_variant(const T& v, WithFields&& with_fields, Unit&& unit) {
    Status s;
    bool matched = std::apply(
        [&](const auto&... var) {
          return ((v.*(C::kTag) == variant_tag(var)
                       ? (s = with_fields(var.fields, RecordName{"struct variant", C::kName, var.name}), true)
                       : false) ||
                  ...);
        },
        C::kVariants);
    return matched ? s : unit();
  }

  template <auto kTagValue, class Fields>
  static constexpr auto variant_tag(const Variant<kTagValue, Fields>&) {
    return kTagValue;
  }
};

// ---- Internally tagged variants over std::variant ----------------------------------------------

namespace detail {
template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
}  // namespace detail

// A type deriving from std::variant<A...> whose alternatives are records (RecordCodec, an empty
// kFields for a variant without members), written as {"<tag>":"<name>", <members>…} and read from
// such an object (the tag anywhere, other members read as the alternative's) or from
// [<name>, <members>…]. The specialisation supplies kName ("internally tagged enum <kName>"),
// kTagKey and kTags, the tag of each alternative in order.
template <class T>
struct VariantCodec : CodecBase<T> {
  using Base = decltype(detail::variant_base(std::declval<const T&>()));
  static constexpr std::size_t kCount = std::variant_size_v<Base>;

  static Result<T> read_in(In in) {
    using C = Codec<T>;
    if (in.kind() == Kind::Object) {
      std::optional<std::size_t> index;
      Status s = in.for_each_member([&](std::string_view key, Where key_end, In value) -> Status {
        if (key != C::kTagKey) return {};
        if (index) return fail_at(key_end, "duplicate field `" + std::string(key) + "`");
        auto i = read_tag(value);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
        return {};
      });
      if (!s) return std::unexpected(std::move(s.error()));
      if (!index) return fail_at(in, "missing field `" + std::string(C::kTagKey) + "`");
      return read_alternative(*index, [&](auto& alt, const auto& codec) {
        return read_members(in, alt, std::remove_cvref_t<decltype(codec)>::kFields);
      });
    }
    if (in.kind() == Kind::Array) {
      if (in.size() == 0) return fail_at(in, "missing field `" + std::string(C::kTagKey) + "`");
      auto index = read_tag(in.element(0));
      if (!index) return std::unexpected(std::move(index.error()));
      return read_alternative(*index, [&](auto& alt, const auto& codec) {
        using AC = std::remove_cvref_t<decltype(codec)>;
        return read_elements(in, 1, alt, AC::kFields, AC::record_name(), AC::short_array());
      });
    }
    return invalid_type(in, "internally tagged enum " + std::string(C::kName));
  }

  static Value write(const T& v) {
    Value obj = Value::object();
    obj.get_ref<Value::object_t&>().emplace_back(std::string(Codec<T>::kTagKey),
                                                 std::string(Codec<T>::kTags[v.index()]));
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          write_members(alt, Codec<A>::kFields, obj);
        },
        static_cast<const Base&>(v));
    return obj;
  }

 private:
  static Result<std::size_t> read_tag(In value) {
    if (value.kind() != Kind::String) return invalid_type(value, "variant identifier");
    const auto& tags = Codec<T>::kTags;
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == value.str()) return i;
    return unknown_variant(value, value.str(), detail::variant_list<Codec<T>>(tags));
  }

  template <class F, std::size_t... I>
  static Result<T> read_alternative_at(std::size_t index, F&& read, std::index_sequence<I...>) {
    Result<T> out = std::unexpected(Error{});
    (void)((index == I ? (out = read_one<I>(read), true) : false) || ...);
    return out;
  }

  template <std::size_t I, class F>
  static Result<T> read_one(F& read) {
    using A = std::variant_alternative_t<I, Base>;
    T out{std::in_place_index<I>};
    if (auto s = read(std::get<I>(out), Codec<A>{}); !s) return std::unexpected(std::move(s.error()));
    return out;
  }

  template <class F>
  static Result<T> read_alternative(std::size_t index, F&& read) {
    return read_alternative_at(index, read, std::make_index_sequence<kCount>{});
  }
};

}  // namespace velmora::json
