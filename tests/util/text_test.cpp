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

}  // namespace
}  // namespace velmora::text
