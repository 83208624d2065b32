/*
 * Checks Base64 both ways, with and without padding, and that the decoder accepts just one
 * spelling for given bytes.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace velmora::util {
namespace {

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, EncodesPaddedAndUnpadded) {
  struct Row {
    std::string in, padded, unpadded;
  };
  // The last row passes its length because a plain literal would stop at the zero byte.
  for (const Row& r : std::vector<Row>{
           {"", "", ""},
           {"f", "Zg==", "Zg"},
           {"fo", "Zm8=", "Zm8"},
           {"foo", "Zm9v", "Zm9v"},
           {"foob", "Zm9vYg==", "Zm9vYg"},
           {std::string("\xff\xfe\x00", 3), "//4A", "//4A"},
       }) {
    EXPECT_EQ(base64_encode(r.in), r.padded);
    EXPECT_EQ(base64_encode(r.in, false), r.unpadded);
    auto p = base64_decode(r.padded);
    ASSERT_TRUE(p) << r.padded;
    EXPECT_EQ(as_text(*p), r.in);
    auto u = base64_decode(r.unpadded, false);
    ASSERT_TRUE(u) << r.unpadded;
    EXPECT_EQ(as_text(*u), r.in);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  // "Zh==" is refused because "h" leaves a set bit after the first byte; "Zg==" leaves zeros.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "AB==", "AA=", "Zg==Zg==", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "=Zm9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  // Unpadded mode refuses padding, and a lone character has too few bits for a byte.
  for (const char* bad : {"Zg==", "Zm8=", "Z", "Zh", "Zm9", "Zm9vY", "Zm 9v"})
    EXPECT_FALSE(base64_decode(bad, false)) << bad;
}

}  // namespace
}  // namespace velmora::util
