#pragma once
// The shapes of the declared records: what a codec reads and writes, told as data, so that the front end's
// types and the checks of replies follow from the same declarations as the readers and writers.
//
//   shape::Registry reg;
//   shape::Type t = shape::of<Toy>(reg);  // Named "…Toy"; reg holds Toy and Mode
//
// A codec without a record, enum or variant declaration tells its shape with
//   static shape::Type describe(shape::Registry&);
// and a type that crosses the command seam without either does not compile.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "json/codec.hpp"

namespace velmora::json::shape {

enum class Kind : std::uint8_t { Boolean, Number, String, Null, Unknown, FreeObject, List, Map, Pair, Nullable, Named };

struct Type {
  Kind kind = Kind::Unknown;
  std::string ref;       // Named: the definition's key
  std::vector<Type> of;  // List, Map, Nullable: one; Pair: two

  static Type named(std::string key) { return Type{Kind::Named, std::move(key), {}}; }
  static Type wrap(Kind k, Type inner) { return Type{k, {}, {std::move(inner)}}; }
  bool operator==(const Type&) const = default;
};

struct Member {
  std::string name;
  Type type;
  bool required = false;   // the reader fails when it is absent
  bool written = true;     // the writer ever writes it
  bool omittable = false;  // the writer may leave it out
  std::string alias;       // a second name the reader accepts
};

struct Case {
  std::string tag;
  std::vector<Member> members;  // none for a unit variant
};

struct Definition {
  enum class Form : std::uint8_t { Record, Enum, Tagged };
  Form form = Form::Record;
  std::string name;                // the type's own name, without namespaces
  std::string scope;               // the innermost namespace, to tell two equal names apart
  bool readable = true;            // a reader exists (arguments may carry it)
  bool open = false;               // Record: also members named at run time, of any type
  std::vector<std::string> names;  // Enum
  std::vector<Member> members;     // Record
  std::string tag_key;             // Tagged
  std::vector<Case> variants;   // Tagged: every tag in order
};

// The definitions met so far, by key (the full C++ name of the type).
class Registry {
 public:
  // Defines the key once: `build` fills the definition, and may define other types (a record may hold itself).
  template <class T, class Build>
  Type define(Build&& build) {
    auto key = key_of(typeid(T));
    if (!defs_.contains(key)) {
      defs_.emplace(key, Definition{});
      Definition d = build(*this);
      split_name(key, d);
      defs_[key] = std::move(d);
    }
    return Type::named(key);
  }

  const std::map<std::string, Definition>& definitions() const { return defs_; }
  const Definition* find(const std::string& key) const;

  // The front end's name of each definition: its own name, with its namespace in front where two share one.
  std::map<std::string, std::string> names() const;

 private:
  static std::string key_of(const std::type_info& t);
  static void split_name(const std::string& key, Definition& d);
  std::map<std::string, Definition> defs_;
};

// Reply checking: nothing when `v` is what a writer of `t` may write, else where and what differs
// ("$.order.side: expected one of 'buy', 'sell'").
std::optional<std::string> mismatch(const Value& v, const Type& t, const Registry& reg);

// ---- shapes of codecs -------------------------------------------------------------------------------------

template <class C>
struct Describe;

template <class C>
Type describe(Registry& r) {
  return Describe<C>::get(r);
}

// The shape of a type read and written by its own codec.
template <class T>
Type of(Registry& r) {
  if constexpr (std::is_same_v<T, Value>) return Type{};
  else return describe<Codec<T>>(r);
}

namespace detail {
template <class>
inline constexpr bool kNoShape = false;

template <class F>
Member member_of(Registry& r, const F& f) {
  using Fd = std::remove_cvref_t<F>;
  return Member{std::string(f.name), describe<typename Fd::Codec>(r), f.required, f.written, f.omit != nullptr,
                std::string(f.alias)};
}

template <class Fields>
std::vector<Member> members_of(Registry& r, const Fields& fields) {
  return std::apply([&](const auto&... f) { return std::vector<Member>{member_of(r, f)...}; }, fields);
}

template <class Names>
std::vector<std::string> strings(const Names& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

template <class T>
Type record(Registry& r, bool readable) {
  return r.define<T>([readable](Registry& reg) {
    Definition d;
    d.readable = readable;
    d.members = members_of(reg, Codec<T>::kFields);
    return d;
  });
}

template <auto kTagValue, class Fields>
constexpr auto variant_tag(const json::Variant<kTagValue, Fields>&) {
  return kTagValue;
}

template <class T>
Type tagged(Registry& r) {
  using C = Codec<T>;
  return r.define<T>([](Registry& reg) {
    using Tag = std::remove_cvref_t<decltype(std::declval<const T&>().*(C::kTag))>;
    Definition d;
    d.form = Definition::Form::Tagged;
    d.tag_key = std::string(C::kTagKey);
    for (const auto& n : Codec<Tag>::kNames) d.variants.push_back(Case{std::string(n), {}});
    std::apply(
        [&](const auto&... var) {
          ((d.variants[static_cast<std::size_t>(variant_tag(var))].members = members_of(reg, var.fields)), ...);
        },
        C::kVariants);
    return d;
  });
}

template <class T, class Base, std::size_t... I>
Type variant_record(Registry& r, std::index_sequence<I...>) {
  using C = Codec<T>;
  return r.define<T>([](Registry& reg) {
    Definition d;
    d.form = Definition::Form::Tagged;
    d.tag_key = std::string(C::kTagKey);
    d.variants = {Case{std::string(C::kTags[I]),
                          members_of(reg, Codec<std::variant_alternative_t<I, Base>>::kFields)}...};
    return d;
  });
}
}  // namespace detail

// Records, enums and variants declared through the toolkit, or a codec's own describe().
template <class T>
struct Describe<Codec<T>> {
  static Type get(Registry& r) {
    using C = Codec<T>;
    if constexpr (requires { C::describe(r); }) {
      return C::describe(r);
    } else if constexpr (std::is_base_of_v<RecordCodec<T>, C>) {
      return detail::record<T>(r, true);
    } else if constexpr (std::is_base_of_v<WriteOnlyRecord<T>, C>) {
      return detail::record<T>(r, false);
    } else if constexpr (std::is_base_of_v<UnitEnumCodec<T>, C>) {
      return r.define<T>([](Registry&) {
        Definition d;
        d.form = Definition::Form::Enum;
        d.names = detail::strings(C::kNames);
        return d;
      });
    } else if constexpr (std::is_base_of_v<TaggedCodec<T>, C>) {
      return detail::tagged<T>(r);
    } else if constexpr (std::is_base_of_v<VariantCodec<T>, C>) {
      using Base = typename VariantCodec<T>::Base;
      return detail::variant_record<T, Base>(r, std::make_index_sequence<std::variant_size_v<Base>>{});
    } else {
      static_assert(detail::kNoShape<T>, "this type crosses the command seam without a declared shape");
      return {};
    }
  }
};

// A codec of its own kind (FreeObject, AnyValue, a custom reader) tells its shape itself.
template <class C>
struct Describe {
  static Type get(Registry& r) {
    if constexpr (requires { C::describe(r); }) return C::describe(r);
    else static_assert(detail::kNoShape<C>, "this codec does not describe its shape");
    return {};
  }
};

template <>
struct Describe<Codec<bool>> {
  static Type get(Registry&) { return Type{Kind::Boolean}; }
};
template <>
struct Describe<Codec<std::string>> {
  static Type get(Registry&) { return Type{Kind::String}; }
};
template <>
struct Describe<Codec<double>> {
  static Type get(Registry&) { return Type{Kind::Number}; }
};
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Describe<Codec<I>> {
  static Type get(Registry&) { return Type{Kind::Number}; }
};
template <class X>
struct Describe<Codec<std::optional<X>>> {
  static Type get(Registry& r) { return Type::wrap(Kind::Nullable, describe<Codec<X>>(r)); }
};
template <class X>
struct Describe<Codec<std::vector<X>>> {
  static Type get(Registry& r) { return Type::wrap(Kind::List, describe<Codec<X>>(r)); }
};
template <class X>
struct Describe<Codec<std::map<std::string, X>>> {
  static Type get(Registry& r) { return Type::wrap(Kind::Map, describe<Codec<X>>(r)); }
};
template <class A, class B>
struct Describe<Codec<std::pair<A, B>>> {
  static Type get(Registry& r) { return Type{Kind::Pair, {}, {describe<Codec<A>>(r), describe<Codec<B>>(r)}}; }
};
template <>
struct Describe<FreeObject> {
  static Type get(Registry&) { return Type{Kind::FreeObject}; }
};
template <>
struct Describe<AnyValue> {
  static Type get(Registry&) { return Type{Kind::Unknown}; }
};
template <>
struct Describe<FiniteOrNull> {
  static Type get(Registry&) { return Type::wrap(Kind::Nullable, {Kind::Number}); }
};
template <class T, class C>
struct Describe<Nullable<T, C>> {
  static Type get(Registry& r) { return Type::wrap(Kind::Nullable, describe<C>(r)); }
};
// Null is also read as the empty value; written as C writes.
template <class T, class C>
struct Describe<NullAsEmpty<T, C>> {
  static Type get(Registry& r) { return describe<C>(r); }
};

}  // namespace velmora::json::shape
