#pragma once
#include <cstdint>

namespace velmora {

// Wall-clock milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t now_ms();

// Start of the UTC day that holds t.
constexpr std::uint64_t utc_day_start(std::uint64_t t) { return t - t % 86'400'000ULL; }

}  // namespace velmora
