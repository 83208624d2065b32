#include "pine/json_number.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C locale's strtod, for what the fast roads leave: text that is not a plain decimal, and results out of the
// double's range (infinity, subnormals and zero, which std::from_chars declines).
double c_strtod(const char* text, char** end) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

}  // namespace

extern "C" double velmora_qjs_strtod(const char* text, char** end) noexcept {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!is_digit(*p) || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) return c_strtod(text, end);
  const char* const digits = p;

  // The digits, as strtod reads them: a point and an exponent only where digits follow. Past 19 digits the
  // mantissa wraps; such a number takes the exact road below.
  std::uint64_t mantissa = 0;
  int count = 0;
  int scale = 0;  // digits read after the point
  for (; is_digit(*p); ++p, ++count) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  if (*p == '.') {
    ++p;
    const char* const fraction = p;
    for (; is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    scale = static_cast<int>(p - fraction);
    count += scale;
  }
  int exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool minus = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (is_digit(*q)) {
      for (; is_digit(*q); ++q)
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      if (minus) exponent = -exponent;
      p = q;
    }
  }
  if (end) *end = const_cast<char*>(p);

  // Both the mantissa and the power of ten are exact doubles, so one multiplication or division rounds the
  // exact value correctly.
  const int power = exponent - scale;
  if (count <= 19 && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
    const double m = static_cast<double>(mantissa);
    const double v = power >= 0 ? m * kPowersOfTen[power] : m / kPowersOfTen[-power];
    return negative ? -v : v;
  }
  double v = 0;
  const auto [at, ec] = std::from_chars(negative ? digits - 1 : digits, p, v);
  if (ec != std::errc() || at != p) return c_strtod(text, end);
  return v;
}
