#include "util/url.hpp"

#include <gtest/gtest.h>

namespace velmora::url {
namespace {

TEST(Url, SegmentKeepsOnlyUnreservedLettersDigitsAndThreeMarks) {
  EXPECT_EQ(encode_segment("BTCUSDT"), "BTCUSDT");
  EXPECT_EQ(encode_segment("1000PEPE-USDT_x~"), "1000PEPE-USDT_x~");
  EXPECT_EQ(encode_segment("../a?b=c#d e/%"), "%2E%2E%2Fa%3Fb%3Dc%23d%20e%2F%25");
  EXPECT_EQ(encode_segment("é"), "%C3%A9");
}

TEST(Url, FormQueryInOrder) {
  EXPECT_EQ(form_query({{"symbol", "BTCUSDT"}, {"start", "2024-01-01T00:00:00+00:00"}, {"q", "a b&c*-._"}}),
            "symbol=BTCUSDT&start=2024-01-01T00%3A00%3A00%2B00%3A00&q=a+b%26c*-._");
  EXPECT_EQ(form_query({}), "");
}

}  // namespace
}  // namespace velmora::url
