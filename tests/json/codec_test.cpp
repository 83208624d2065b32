#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/error_of.hpp"
#include "json/in.hpp"
#include "json/record_cases.hpp"
#include "json/outside.hpp"
#include "json/text.hpp"

namespace toy {

enum class Mood : std::uint8_t { Calm };

struct Leaf {
  std::string id;
  std::int64_t delta = 0;
};

struct Toy {
  std::optional<std::string> note;
  std::string name;
  std::vector<Leaf> leaves;
  std::uint16_t level = 7;
  Mood mood = Mood::Calm;
};

}  // namespace toy

namespace velmora::json {

template <>
struct Codec<toy::Mood> : UnitEnumCodec<toy::Mood> {
  static constexpr std::array<std::string_view, 1> kNames{"calm"};
};
template <>
struct Codec<toy::Leaf> : RecordCodec<toy::Leaf> {
  static constexpr std::string_view kName = "Leaf";
  static constexpr auto kFields = std::tuple{required("id", &toy::Leaf::id), defaulted("delta", &toy::Leaf::delta)};
};
template <>
struct Codec<toy::Toy> : RecordCodec<toy::Toy> {
  using T = toy::Toy;
  static constexpr std::string_view kName = "Toy";
  static constexpr auto kFields = std::tuple{
      defaulted("note", &T::note).omit_if(is_none<std::string>),
      required("name", &T::name),  // a required member after an optional one: arrays need two elements
      defaulted("leaves", &T::leaves),
      defaulted("level", &T::level),
      defaulted("mood", &T::mood),
  };
};

namespace {

using testing::Case;

TEST(RecordCodec, ToyRecord) {
  const std::string plain = R"({"name":"a","leaves":[],"level":7,"mood":"calm"})";
  for (const Case& c : std::vector<Case>{
           {R"({"name":"a"})", plain},
           {R"([null,"a"])", plain},
           {R"({"note":null,"name":"a"})", plain},
           {R"({"note":"n","name":"a","extra":1})", R"({"note":"n","name":"a","leaves":[],"level":7,"mood":"calm"})"},
           {R"(["x"])", "!invalid length 1, expected struct Toy with 5 elements"},
           {R"([null,"a",[],7,"calm",1])", "!invalid length 6, expected fewer elements in array"},
           {R"({"name":"a","leaves":[{"id":"l","delta":-9223372036854775808},["m"]]})",
            R"({"name":"a","leaves":[{"id":"l","delta":-9223372036854775808},{"id":"m","delta":0}],"level":7,"mood":"calm"})"},
           {R"({"name":"a","leaves":[{"id":"l","delta":9223372036854775808}]})",
            "!invalid value: integer `9223372036854775808`, expected i64"},
           {R"({"name":"a","leaves":[{"delta":1}]})", "!missing field `id`"},
           {R"({"name":"a","leaves":[5]})", "!invalid type: integer `5`, expected struct Leaf"},
           {R"({"name":"a","level":65535})", R"({"name":"a","leaves":[],"level":65535,"mood":"calm"})"},
           {R"({"name":"a","level":65536})", "!invalid value: integer `65536`, expected u16"},
           {R"({"name":"a","level":18446744073709551616})", "!invalid type: floating point `18446744073709551616.0`, expected u16"},
           {R"({"name":"a","mood":"wild"})", "!unknown variant `wild`, expected `calm`"},
           {R"({"name":"a","name":"b"})", "!duplicate field `name`", true},
           // Names of other members may repeat: they are passed over unread.
           {R"({"x":1,"name":"a","x":[]})", plain, true},
       })
    testing::check<toy::Toy>(c);
}

TEST(RecordCodec, TextMessagesCarryThePlace) {
  auto missing = read_text<toy::Toy>("{\n  \"leaves\": []\n}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `name` at line 3 column 1");

  auto nested = read_text<toy::Toy>("{\"name\":\"a\",\n \"leaves\":[{\"id\":5}]}");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "invalid type: integer `5`, expected a string at line 2 column 18");
}

TEST(StrictText, NumberKindsAreKept) {
  auto v = parse_strict("[18446744073709551615,-9223372036854775808,-1,0,1.0,1e2,18446744073709551616,1e-400]");
  ASSERT_TRUE(v) << v.error();
  const Value& a = *v;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_EQ(a[0].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(a[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
  EXPECT_TRUE(a[3].is_number_unsigned());
  EXPECT_TRUE(a[4].is_number_float() && a[5].is_number_float() && a[6].is_number_float());
  EXPECT_EQ(a[7].get<double>(), 0.0);

  // -0 is an integer zero on both roads (the parsed-value road cannot tell it from 0).
  auto zero = parse_strict("-0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->is_number_unsigned());
  auto u = read_text<std::uint32_t>("-0");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(*u, 0u);
}

TEST(StrictText, Refusals) {
  struct Row {
    std::string in;
    std::string message;
  };
  std::string deep(129, '[');
  deep += std::string(129, ']');
  for (const Row& r : std::vector<Row>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"  \n ", "EOF while parsing a value at line 2 column 1"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {R"({"a":1,})", "trailing comma at line 1 column 8"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {R"({"a" 1})", "expected `:` at line 1 column 6"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {"01", "invalid number at line 1 column 2"},
           {"-", "EOF while parsing a value at line 1 column 1"},
           {"1.e5", "invalid number at line 1 column 3"},
           {"nul", "EOF while parsing a value at line 1 column 3"},
           {"nulx", "expected ident at line 1 column 4"},
           {"NaN", "expected value at line 1 column 1"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {"\"ab", "EOF while parsing a string at line 1 column 3"},
           {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {R"("\x")", "invalid escape at line 1 column 3"},
           {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
           {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 8"},
           {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
           {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
           {"1e400", "number out of range at line 1 column 5"},
           {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
           {R"([{"b":{"x":1,"x":2}}])", "duplicate field `x` at line 1 column 16"},
           {deep, "recursion limit exceeded at line 1 column 129"},
       }) {
    auto v = parse_strict(r.in);
    ASSERT_FALSE(v) << r.in;
    EXPECT_EQ(v.error(), r.message) << r.in;
  }
  std::string ok_deep(128, '[');
  ok_deep += std::string(128, ']');
  EXPECT_TRUE(parse_strict(ok_deep));
}

TEST(StrictText, StringsAndOrder) {
  auto v = parse_strict(R"( {"b":"\ud83d\ude00\n\"\u00e9","a":[true,false,null]} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["b"].get<std::string>(), "\xF0\x9F\x98\x80\n\"\xC3\xA9");
  EXPECT_EQ(to_text(*v), R"({"b":"😀\n\"é","a":[true,false,null]})");
}

// Small objects are scanned and large ones indexed: a repeat is met alike on both sides of the threshold.
TEST(StrictText, RepeatedMemberInSmallAndLargeObjects) {
  for (const std::size_t n : {std::size_t{3}, MemberIndex::kIndexedMembers, std::size_t{40}}) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("k1":"last"})";
    const auto column = text.rfind(R"("k1")") + 4;

    auto strict = parse_strict(text);
    ASSERT_FALSE(strict) << n;
    EXPECT_EQ(strict.error(), "duplicate field `k1` at line 1 column " + std::to_string(column)) << n;

    auto node = parse_node(text);
    ASSERT_TRUE(node) << n;
    const Value merged = In(*node).to_value();
    ASSERT_EQ(merged.size(), n) << n;
    std::size_t i = 0;
    for (const auto& [key, value] : merged.items()) {
      EXPECT_EQ(key, "k" + std::to_string(i)) << n;
      if (i == 1) EXPECT_EQ(value, "last") << n;
      else EXPECT_EQ(value, i) << n;
      ++i;
    }
  }
}

TEST(LenientText, NestingBoundedLikeTheStrictReader) {
  const auto nest = [](std::size_t n, char open, char close) { return std::string(n, open) + std::string(n, close); };
  for (const char* inner : {"1", R"("]]]\"[[[{")", R"({"a":"\\"})"}) {
    const std::string ok = std::string(127, '[') + inner + std::string(127, ']');
    EXPECT_FALSE(nests_too_deep(ok)) << inner;
    EXPECT_TRUE(read_lenient(ok)) << inner;
    EXPECT_FALSE(parse_lenient(ok).is_discarded()) << inner;
    EXPECT_TRUE(parse_strict(ok)) << inner;
  }
  for (const std::string& deep : {nest(129, '[', ']'), std::string(65, '[') + nest(64, '{', '}') + std::string(65, ']'),
                                  nest(100'000, '[', ']'), std::string(100'000, '[')}) {
    EXPECT_TRUE(nests_too_deep(deep));
    EXPECT_EQ(velmora::fakes::error_of(read_lenient(deep)), kTooDeep);
    EXPECT_TRUE(parse_lenient(deep).is_discarded());
    EXPECT_FALSE(parse_strict(deep));
  }
  // Otherwise nlohmann's own rules: the last of a repeated member, its message for broken text.
  EXPECT_EQ((*read_lenient(R"({"a":1,"a":2})"))["a"], 2);
  EXPECT_FALSE(read_lenient("[1,]"));
  EXPECT_TRUE(parse_lenient("[1,]").is_discarded());
}

TEST(TextWriter, NumbersAndLayout) {
  Value v = Value::object();
  v["f"] = 1000.0;
  v["nan"] = std::nan("");
  v["inf"] = -INFINITY;
  v["i"] = -3;
  v["list"] = Value::array({1});
  v["empty"] = Value::object();
  v["bad"] = std::string("a\xff");
  EXPECT_EQ(to_text(v), R"({"f":1000.0,"nan":null,"inf":null,"i":-3,"list":[1],"empty":{},"bad":"a�"})");
  EXPECT_EQ(to_text(Value::parse(R"({"a":[1],"b":{}})"), true), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

}  // namespace
}  // namespace velmora::json
