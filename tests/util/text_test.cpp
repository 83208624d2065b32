#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace velmora::text {
namespace {

TEST(Text, CountScalars) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars("é€😀"), 3u);
}

TEST(Text, TrimWs) {
  struct Row {
    std::string in, out;
  };
  for (const Row& r : std::vector<Row>{
           {"  a b \t\r\n", "a b"},
           {"\u00a0\u3000x\u2028\u205f", "x"},
           {"\u0085\u1680\u2000\u200a\u202f", ""},
           {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
           {"é", "é"},
           {"", ""},
       })
    EXPECT_EQ(trim_ws(r.in), r.out) << r.in;
}

TEST(Text, ShortestDecimal) {
  struct Row {
    double v;
    std::string out;
  };
  for (const Row& r : std::vector<Row>{
           {5.0, "5"},
           {0.1, "0.1"},
           {1e-7, "0.0000001"},
           {-2.5, "-2.5"},
           {1e21, "1000000000000000000000"},
           {123456.789, "123456.789"},
           {0.30000000000000004, "0.30000000000000004"},
           {std::nan(""), "NaN"},
           {INFINITY, "inf"},
           {-INFINITY, "-inf"},
       })
    EXPECT_EQ(shortest_decimal(r.v), r.out);
  EXPECT_EQ(std::strtod(shortest_decimal(std::numeric_limits<double>::denorm_min()).c_str(), nullptr),
            std::numeric_limits<double>::denorm_min());
}

TEST(Text, TwoDecimals) {
  EXPECT_EQ(two_decimals(12.345678), "12.35");
  EXPECT_EQ(two_decimals(5), "5.00");
  EXPECT_EQ(two_decimals(-0.004), "-0.00");
  EXPECT_EQ(two_decimals(std::nan("")), "NaN");
}

TEST(Utf8, ValidityAndReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + fffd + "b"},
      {"\xC0\xAF", false, fffd + fffd},                  // overlong
      {"\xED\xA0\x80", false, fffd + fffd + fffd},       // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82", false, fffd},                         // truncated: one maximal subpart
      {"\xE2\x82" "x", false, fffd + "x"},
      {"\xF0\x9F\x98", false, fffd},
      {"\x80\x80", false, fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace velmora::text

namespace velmora::text {
namespace {

TEST(ParseUnsigned, DigitsWithOptionalPlusAfterTrimming) {
  EXPECT_EQ(parse_unsigned(" 240 "), 240u);
  EXPECT_EQ(parse_unsigned("+240"), 240u);
  EXPECT_EQ(parse_unsigned("\xC2\xA0" "7\t"), 7u);
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "+", "-", "-1", "1.5", "12a", "18446744073709551616", "+ 1", "\xFF"})
    EXPECT_FALSE(parse_unsigned(bad)) << bad;
}

}  // namespace
}  // namespace velmora::text
