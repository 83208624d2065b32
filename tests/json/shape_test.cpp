#include "json/shape.hpp"

#include <gtest/gtest.h>

#include "json/typescript.hpp"

namespace figures {

enum class Mode : std::uint8_t { Calm, Wild, Stormy, Still };
enum class Form : std::uint8_t { Dot, Ring };

struct Figure {
  Form form = Form::Dot;
  double radius = 0.0;
  std::optional<std::string> label;
};

struct Toy {
  std::string name;
  std::optional<double> ratio;                      // written as null when none
  std::vector<std::string> tags;                    // defaulted, left out when empty
  Mode mode = Mode::Calm;                           // defaulted, always written
  std::pair<double, double> band;                   // read from [lower, upper]
  std::vector<Figure> figures;
  std::string secret;                               // read, never written
};

// Written only: no read form.
struct Tally {
  std::uint32_t count = 0;
  std::optional<Toy> last;
};

}  // namespace figures

namespace other {
struct Toy {};
struct Shell {};
}  // namespace other

namespace velmora::json {

template <>
struct Codec<figures::Mode> : UnitEnumCodec<figures::Mode> {
  static constexpr std::array<std::string_view, 4> kNames{"calm", "wild", "stormy", "still"};
};
template <>
struct Codec<figures::Form> : UnitEnumCodec<figures::Form> {
  static constexpr std::array<std::string_view, 2> kNames{"dot", "ring"};
};
template <>
struct Codec<figures::Figure> : TaggedCodec<figures::Figure> {
  using T = figures::Figure;
  static constexpr std::string_view kName = "Figure";
  static constexpr std::string_view kTagKey = "form";
  static constexpr auto kTag = &T::form;
  static constexpr auto kVariants = std::tuple{
      variant<figures::Form::Ring>("Ring", required("radius", &T::radius), defaulted("label", &T::label))};
};
template <>
struct Codec<figures::Toy> : RecordCodec<figures::Toy> {
  using T = figures::Toy;
  static constexpr std::string_view kName = "Toy";
  static constexpr auto kFields = std::tuple{
      required("name", &T::name),
      defaulted("ratio", &T::ratio),
      defaulted("tags", &T::tags).omit_if([](const std::vector<std::string>& t) { return t.empty(); }),
      defaulted("mode", &T::mode),
      required("band", &T::band),
      defaulted("figures", &T::figures),
      required("secret", &T::secret).never_written()};
};
template <>
struct Codec<figures::Tally> : WriteOnlyRecord<figures::Tally> {
  using T = figures::Tally;
  static constexpr auto kFields = std::tuple{required("count", &T::count), required("last", &T::last)};
};

namespace shape {
namespace {

TEST(Shape, TypeScriptOfHandPickedRecords) {
  Registry reg;
  const Type tally = of<figures::Tally>(reg);
  const Type toy = of<figures::Toy>(reg);
  TypeScript ts(reg);
  EXPECT_EQ(ts.written(tally), "Tally");
  EXPECT_EQ(ts.read(toy), "ToyIn");
  EXPECT_EQ(ts.written(Type::wrap(Kind::List, toy)), "Toy[]");
  EXPECT_EQ(ts.read(Type::wrap(Kind::Nullable, of<figures::Mode>(reg))), "Mode | null");
  EXPECT_EQ(ts.declarations(),
            "export type Figure =\n"
            "  | { form: 'dot'; }\n"
            "  | { form: 'ring'; radius: number; label: string | null; };\n"
            "\n"
            "export type FigureIn =\n"
            "  | { form: 'dot'; }\n"
            "  | { form: 'ring'; radius: number; label?: string | null; };\n"
            "\n"
            "export type Mode =\n"
            "  | 'calm'\n"
            "  | 'wild'\n"
            "  | 'stormy'\n"
            "  | 'still';\n"
            "\n"
            "export interface Tally {\n"
            "  count: number;\n"
            "  last: Toy | null;\n"
            "}\n"
            "\n"
            "export interface Toy {\n"
            "  name: string;\n"
            "  ratio: number | null;\n"
            "  tags?: string[];\n"
            "  mode: Mode;\n"
            "  band: [number, number];\n"
            "  figures: Figure[];\n"
            "}\n"
            "\n"
            "export interface ToyIn {\n"
            "  name: string;\n"
            "  ratio?: number | null;\n"
            "  tags?: string[];\n"
            "  mode?: Mode;\n"
            "  band: [number, number];\n"
            "  figures?: FigureIn[];\n"
            "  secret: string;\n"
            "}\n");
}

TEST(Shape, TwoTypesOfOneNameAreToldApartByTheirNamespace) {
  Registry reg;
  (void)of<figures::Tally>(reg);
  (void)reg.define<other::Toy>([](Registry&) { return Definition{}; });
  std::map<std::string, std::string> names;
  for (const auto& [key, name] : reg.names()) names.emplace(name, key);
  EXPECT_EQ(names.at("FiguresToy"), "figures::Toy");
  EXPECT_EQ(names.at("OtherToy"), "other::Toy");
  EXPECT_EQ(names.at("Tally"), "figures::Tally");
}

TEST(Shape, AnOpenRecordAlsoTakesMembersNamedAtRunTime) {
  Registry reg;
  const Type shell = reg.define<other::Shell>([](Registry&) {
    Definition d;
    d.readable = false;
    d.open = true;
    d.members = {Member{"version", Type{Kind::String}, true}};
    return d;
  });
  TypeScript ts(reg);
  EXPECT_EQ(ts.declarations(), "export interface Shell {\n  version: string;\n  [key: string]: unknown;\n}\n");
  EXPECT_EQ(mismatch(Value::parse(R"({"version":"1","webkitgtk":"2.50.6"})"), shell, reg), std::nullopt);
  EXPECT_EQ(mismatch(Value::parse(R"({"webkitgtk":"2.50.6"})"), shell, reg), "$: member 'version' missing");
  EXPECT_EQ(mismatch(Value::parse(R"({"version":1})"), shell, reg), "$.version: expected a string");
}

TEST(Shape, RepliesCheckedAgainstTheWrittenForm) {
  Registry reg;
  const Type toy = of<figures::Toy>(reg);
  const Value good = Codec<figures::Toy>::write(figures::Toy{.name = "a", .tags = {"x"}});
  ASSERT_EQ(mismatch(good, toy, reg), std::nullopt) << good.dump();

  struct Case {
    const char* text;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1,2],"figures":[]})", std::nullopt},
      {R"({"name":"a","ratio":0.5,"mode":"calm","band":[1,2],"figures":[{"form":"ring","radius":2,"label":null}]})",
       std::nullopt},
      {R"({"name":"a","ratio":null,"band":[1,2],"figures":[]})", "$: member 'mode' missing"},
      {R"({"name":"a","ratio":null,"mode":"hot","band":[1,2],"figures":[]})",
       "$.mode: expected one of 'calm', 'wild', 'stormy', 'still'"},
      {R"({"name":"a","ratio":"1","mode":"calm","band":[1,2],"figures":[]})", "$.ratio: expected a number"},
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1],"figures":[]})", "$.band: expected a list of two"},
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1,2],"figures":[],"secret":"s"})",
       "$: member 'secret' is not declared"},
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1,2],"figures":[{"form":"ring","label":null}]})",
       "$.figures[0]: member 'radius' missing"},
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1,2],"figures":[{"form":"square"}]})",
       "$.figures[0].form: expected one of 'dot', 'ring'"},
      {R"({"name":"a","ratio":null,"mode":"calm","band":[1,2],"figures":[{"form":"dot","radius":1}]})",
       "$.figures[0]: member 'radius' is not declared"},
      {R"([1])", "$: expected an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(mismatch(Value::parse(c.text), toy, reg), c.problem) << c.text;
}

}  // namespace
}  // namespace shape
}  // namespace velmora::json
