#include "platform/secret.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(SecretString, HoldsTextAndComparesByContent) {
  const SecretString s("refresh-token");
  EXPECT_EQ(s.view(), "refresh-token");
  EXPECT_STREQ(s.c_str(), "refresh-token");
  EXPECT_EQ(s.size(), 13u);
  EXPECT_TRUE(s == std::string_view("refresh-token"));
  EXPECT_FALSE(s == std::string_view("refresh-toke"));
  EXPECT_FALSE(s == std::string_view("refresh-tokens"));
  EXPECT_FALSE(s == std::string_view("Refresh-token"));
  EXPECT_TRUE(s == s.clone());
  EXPECT_TRUE(SecretString() == std::string_view());
  EXPECT_STREQ(SecretString().c_str(), "");
}

TEST(SecretString, KeepsEmbeddedNulBytes) {
  const SecretString s(std::string_view("a\0b", 3));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.view(), std::string_view("a\0b", 3));
}

TEST(SecretString, MovingLeavesTheSourceEmpty) {
  SecretString a("k");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(b.view(), "k");
  SecretString c("other");
  c = std::move(b);
  EXPECT_EQ(c.view(), "k");
  c.clear();
  EXPECT_TRUE(c.empty());
}

TEST(SecretString, TakeWipesTheSourceString) {
  std::string plain = "api-key-123";
  const char* bytes = plain.data();
  const std::size_t n = plain.size();
  const SecretString s = SecretString::take(plain);
  EXPECT_EQ(s.view(), "api-key-123");
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(std::string(bytes, n), std::string(n, '\0'));  // the old buffer still belongs to `plain`
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(SecretBytes, GrowsResizesAndMoves) {
  SecretBytes b;
  for (int i = 0; i < 100; ++i) b.append("ab");
  EXPECT_EQ(b.size(), 200u);
  EXPECT_EQ(b.view().substr(196), "abab");
  b.resize(3);
  EXPECT_EQ(b.view(), "aba");
  b.resize(5);
  EXPECT_EQ(b.view(), std::string_view("aba\0\0", 5));
  SecretBytes moved(std::move(b));
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_EQ(SecretBytes(4).view(), std::string_view("\0\0\0\0", 4));
  const std::uint8_t raw[] = {1, 2};
  EXPECT_EQ(SecretBytes::copy_of(raw).view(), std::string_view("\x01\x02", 2));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace velmora::platform
