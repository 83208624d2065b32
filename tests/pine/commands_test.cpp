#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/app.hpp"
#include "pine/commands.hpp"
#include "pine/runtime.hpp"

namespace velmora::pine::commands {
namespace {

std::string two_byte_chars(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\u00e9";
  return s;
}

TEST(PineCompileCommand, CountsUtf8BytesAgainstTheLimit) {
  lib::App app(lib::AppOptions{});
  const std::string at_limit = two_byte_chars(256'000);
  ASSERT_EQ(at_limit.size(), 512'000u);
  auto out = pine_compile(app, at_limit);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->hash, runtime::script_hash(at_limit));
  ASSERT_TRUE(out->error.has_value());  // the bundled engine answered
  EXPECT_EQ(out->error->message, "Unexpected character '\u00e9'");

  EXPECT_EQ(pine_compile(app, at_limit + "x").error(), "pineScriptTooLarge|500");
  EXPECT_EQ(pine_compile(app, two_byte_chars(256'001)).error(), "pineScriptTooLarge|500");
}

TEST(PineCompileCommand, AnAbnormalEndOfTheTaskIsCompileFailed) {
  lib::App app(lib::AppOptions{});
  auto out = pine_compile(app, "x", [](std::string_view) -> CompileOutcome { throw std::runtime_error("died"); });
  EXPECT_EQ(out.error(), "pineCompileFailed");
}

}  // namespace
}  // namespace velmora::pine::commands
