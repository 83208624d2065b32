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
