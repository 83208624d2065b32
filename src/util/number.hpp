#pragma once
// Whole numbers out of doubles that came from outside (or were computed from one). Converting a double whose whole
// part does not fit the integer type is undefined, and llround's result past the range is unspecified, so every
// such conversion goes through these: they answer none where there is no such integer.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace velmora::util {

// The whole part of x (truncated toward zero) as an I; none when x is not finite or that part is outside I.
template <std::integral I>
  requires(!std::is_same_v<I, bool>)
std::optional<I> checked_integer(double x) {
  // Both bounds are powers of two (or 0), so exact as doubles: min <= t < max + 1.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = 2.0 * static_cast<double>(I{1} << (std::numeric_limits<I>::digits - 1));
  const double t = std::trunc(x);
  if (!(t >= lo && t < hi)) return std::nullopt;  // NaN fails both
  return static_cast<I>(t);
}

// -2^63 <= x < 2^63 once truncated.
inline std::optional<std::int64_t> checked_int64(double x) { return checked_integer<std::int64_t>(x); }

// x rounded to the nearest whole number, halves away from zero (as llround), when that fits an int64_t.
inline std::optional<std::int64_t> rounded_int64(double x) { return checked_int64(std::round(x)); }

}  // namespace velmora::util
