#include "store/csv.hpp"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

TEST(CsvCell, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {" =lead", " =lead"},  // only the first character counts
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-42", "'-42"},
      {"+1", "'+1"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},  // apostrophe first, then quoted for the CR
      {"\nx", "\"\nx\""},   // a line feed is not a formula start, only quoted
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"@a,b", "\"'@a,b\""},
      {"-X,Y", "\"'-X,Y\""},
      {"it's", "it's"},
      {"Grüße", "Grüße"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_cell(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velmora::store
