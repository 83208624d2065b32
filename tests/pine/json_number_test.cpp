// The engine's JSON number reader: the same double and the same end as the C locale's strtod, and a point decimal
// read as such whatever the process's C locale.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <optional>
#include <random>
#include <string>

#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "pine/json_number.hpp"
#include "pine/runtime.hpp"

namespace velmora::pine {
namespace {

void expect_as_strtod(const std::string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  char* want_end = nullptr;
  char* got_end = nullptr;
  const double want = strtod_l(text.c_str(), &want_end, c);
  const double got = velmora_qjs_strtod(text.c_str(), &got_end);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << text;
  EXPECT_EQ(got_end - text.c_str(), want_end - text.c_str()) << text;
}

TEST(PineJsonNumber, ReadsWhatTheCLocaleStrtodReads) {
  const char* const edges[] = {
      "0", "-0", "0.0", "-0.000", "7", "100.46", "1767243600000", "0.1", "0.3", "-2.5e-3", "1E5", "1e+22", "1e22",
      "1e23", "9007199254740992", "9007199254740993", "9007199254740995", "123456789012345678",
      "1234567890123456789", "12345678901234567890", "0.1000000000000000055511151231257827021181583404541015625",
      "1e-22", "1e-23", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "-1e-400",
      "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309", "1e99999999999", "0e99999999",
      "00012.50", "12.", "12.e3", "12e", "12e+", "12e-x", "1.5,2", "3}", ".5", "+1.25", "-", "x", "inf", "nan",
      "0x1p3"};
  for (const char* text : edges) expect_as_strtod(text);

  std::mt19937_64 rng(20261228);
  std::uniform_int_distribution<int> scale(0, 9);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    char buf[64];
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v);
    expect_as_strtod(std::string(buf, shortest.ptr));
    std::snprintf(buf, sizeof buf, "%.17g", v);
    expect_as_strtod(buf);
    // Prices and quantities as exchanges write them.
    const auto cents = static_cast<long long>(rng() % 100000000000ULL);
    std::snprintf(buf, sizeof buf, "%lld.%0*lld", cents / 1000, 3, cents % 1000);
    expect_as_strtod(buf);
    std::snprintf(buf, sizeof buf, "%.*f", scale(rng), static_cast<double>(rng() % 1000000) / 977.0);
    expect_as_strtod(buf);
  }
}

// Makes a locale that writes decimals with a comma from the system's locale sources into `dir` (the window's
// toolkit switches the process to the user's locale); false when none can be made.
bool make_comma_locale(const std::filesystem::path& dir) {
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir / "de_DE.UTF-8");
}

TEST(PineJsonNumber, TheEngineReadsPointDecimalsUnderACommaLocale) {
  fakes::TempDir dir;
  if (!make_comma_locale(dir.path())) {
    VELMORA_NEED((std::optional<fakes::Missing>{{"localedef cannot make de_DE.UTF-8 (Debian package locales)",
                                                 fakes::prerequisites_required()}}));
  }
  fakes::ScopedEnv locpath("LOCPATH", dir.path().c_str());
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(std::strtod("100.46", nullptr), 100.0);  // the fault this reader avoids

  const std::string script =
      "var PineHost = { run: function (t) { return JSON.stringify(JSON.parse(t)); } };";
  auto out = runtime::execute(runtime::EngineEntry::run, "[100.46, -0.5, 2.5e-3]", {.script = script});
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "[100.46,-0.5,0.0025]");
}

}  // namespace
}  // namespace velmora::pine
