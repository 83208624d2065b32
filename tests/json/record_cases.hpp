#pragma once
#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"

namespace velmora::json::testing {

// One row of a record table: the input text and either the written text expected after
// reading it, or "!" and the reader's message. Each row runs on both roads: from the text
// (messages then end in " at line L column C") and from a parsed Value (no place). Rows that
// only text can show (a member given twice) set text_only.
struct Case {
  std::string in;
  std::string out;
  bool text_only = false;
};

inline std::string show(const Case& c) { return "input: " + c.in; }

template <class T>
void check(const Case& c) {
  SCOPED_TRACE(show(c));
  auto from_text = read_text<T>(c.in);
  const bool refused = !c.out.empty() && c.out[0] == '!';
  if (refused) {
    const std::string msg = c.out.substr(1);
    ASSERT_FALSE(from_text.has_value()) << write_text(*from_text);
    EXPECT_TRUE(from_text.error().starts_with(msg + " at line ")) << from_text.error();
  } else {
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    EXPECT_EQ(write_text(*from_text), c.out);
    auto again = read_text<T>(c.out);  // the written form reads back to the same text
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(write_text(*again), c.out);
  }
  if (c.text_only) return;
  auto from_value = Codec<T>::read(Value::parse(c.in));
  if (refused) {
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), c.out.substr(1));
  } else {
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(write_text(*from_value), c.out);
  }
}

}  // namespace velmora::json::testing
