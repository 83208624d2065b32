/*
 * Checks the conversions from double to integer types, which answer nullopt for NaN, infinities
 * and values out of range. The checked functions cut the fraction off towards zero, while
 * rounded_int64 goes to the nearest integer.
 */
#include "util/number.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora::util {
namespace {

// A decimal text as the venue readers take it: the whole text read as a double.
double read_decimal(const std::string& text) {
  // Requiring the end pointer to reach the end of the text makes trailing characters a failure.
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << text;
  return v;
}

TEST(Number, CheckedInt64) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Two digits and 91 sixes: finite as a double, yet far beyond 64 bits.
  const std::string digits93 = "17" + std::string(91, '6');
  struct Row {
    const char* name;
    double x;
    std::optional<std::int64_t> want;
  };
  // 2^63 is one more than the largest int64 and is refused, while -2^63 is exactly the smallest
  // and fits. Doubles just below 2^63 are 1024 apart, hence the value ending in 4784.
  for (const Row& r : std::vector<Row>{
           {"NaN", std::nan(""), std::nullopt},
           {"+inf", INFINITY, std::nullopt},
           {"-inf", -INFINITY, std::nullopt},
           {"2^63", 0x1p63, std::nullopt},
           {"1e300", 1e300, std::nullopt},
           {"-1e300", -1e300, std::nullopt},
           {"93-digit text", read_decimal(digits93), std::nullopt},
           {"-0.0", -0.0, 0},
           {"-2^63", -0x1p63, kMin},
           {"largest below 2^63", 9223372036854774784.0, 9223372036854774784},
           {"fraction", 1706666666666.9, 1706666666666},
           {"negative fraction", -2.9, -2},
           {"below one", -0.5, 0},
       }) {
    EXPECT_EQ(checked_int64(r.x), r.want) << r.name;
  }
}

TEST(Number, NarrowerTypesAndRounding) {
  // The range applies after the cut: 255.9 becomes 255 and -0.9 becomes 0, but 256.0 and -1.0 are
  // out.
  EXPECT_EQ(checked_integer<std::uint8_t>(255.9), 255);
  EXPECT_EQ(checked_integer<std::uint8_t>(256.0), std::nullopt);
  EXPECT_EQ(checked_integer<std::uint8_t>(-0.9), 0);
  EXPECT_EQ(checked_integer<std::uint8_t>(-1.0), std::nullopt);
  EXPECT_EQ(checked_integer<std::uint64_t>(0x1p64), std::nullopt);
  EXPECT_EQ(checked_integer<std::int32_t>(-2147483648.9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(checked_integer<std::int32_t>(2147483648.0), std::nullopt);

  // Seconds with a fraction to the nearest millisecond, halves away from zero.
  EXPECT_EQ(rounded_int64(1706666666.9996 * 1000), 1706666667000);
  EXPECT_EQ(rounded_int64(1706666666.0004 * 1000), 1706666666000);
  EXPECT_EQ(rounded_int64(2.5), 3);
  EXPECT_EQ(rounded_int64(-2.5), -3);
  EXPECT_EQ(rounded_int64(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(rounded_int64(0x1p63), std::nullopt);
  EXPECT_EQ(rounded_int64(std::nan("")), std::nullopt);
}

}  // namespace
}  // namespace velmora::util
