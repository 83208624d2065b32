#include "util/text.hpp"

#include <gtest/gtest.h>

namespace velmora::text {
namespace {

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
