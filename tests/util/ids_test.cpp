/*
 * Checks the random ids and their alphabet encoding, lower-case hex, and the reading of a number
 * after a dash.
 */
#include "util/ids.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(Ids, EncodeBase32PrefixUsesLowFiveBitsPerByte) {
  // The low five bits are 0, 31, 0 and 31, which give "a7a7"; 0x20 loses its only set bit.
  const std::vector<std::uint8_t> b{0x00, 0x1F, 0x20, 0xFF};
  EXPECT_EQ(ids::encode_base32_prefix(b, 4), "a7a7");
  EXPECT_EQ(ids::encode_base32_prefix(b, 2), "a7");
  // Asking for more characters than there are bytes stops at the last byte.
  EXPECT_EQ(ids::encode_base32_prefix(b, 10), "a7a7");
  EXPECT_EQ(ids::encode_base32_prefix({}, 3), "");
}

TEST(Ids, StrategyIdentifierShape) {
  for (int i = 0; i < 200; ++i) {
    // Three prefix characters and twelve encoded ones make 15, so id[9] comes from byte 6.
    const auto id = ids::new_id("sb_");
    ASSERT_EQ(id.size(), 15u);
    EXPECT_EQ(id.substr(0, 3), "sb_");
    for (char c : id.substr(3)) EXPECT_NE(ids::kAlphabet.find(c), std::string_view::npos) << id;
    // Byte 6 carries the version nibble, so its bit 4 is always clear.
    EXPECT_LE(id[9], 'p') << id;
    EXPECT_GE(id[9], 'a') << id;
  }
}

TEST(Ids, HexLower) {
  const std::vector<std::uint8_t> b{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(util::hex_lower(b), "000fa0ff");
  EXPECT_EQ(util::hex_lower(std::span<const std::uint8_t>{}), "");
}

TEST(Ids, ParseDashU32Table) {
  // The number ends at the next dash, so "x--5" has an empty one. Zero is also the answer for bad
  // or overflowing text.
  const std::vector<std::pair<std::string, std::uint32_t>> cases{
      {"as1-17-3", 17}, {"x-17", 17},   {"x-+17", 17}, {"x-007", 7},           {"x--5", 0},
      {"x-", 0},        {"x-+", 0},     {"x", 0},      {"x-1a", 0},            {"x-4294967295", 4294967295u},
      {"x-4294967296", 0}, {"-5", 5},  {"x-99999999999999999999", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::parse_dash_u32(in), want) << in;
}

}  // namespace
}  // namespace velmora
