#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

bool is_valid_utf8(std::string_view s);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property at both ends; s must be valid UTF-8.
std::string_view trim_ws(std::string_view s);
// Whether any character has the Unicode White_Space property; s must be valid UTF-8.
bool contains_ws(std::string_view s);

// An unsigned decimal after trimming White_Space: an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

std::string ascii_lower(std::string_view s);
// Equal length and equal bytes once A-Z are lowered; no copy.
bool ascii_iequal(std::string_view a, std::string_view b);

// Unicode scalar values in valid UTF-8 text: lengths the user sees count these, not bytes.
std::size_t count_scalars(std::string_view utf8);

// The fewest digits that read back to the same double, never with an exponent: 5 for 5.0,
// 0.1, 0.0000001; NaN, inf and -inf for the non-finite values.
std::string shortest_decimal(double v);

// Exactly two decimals ("12.34", "5.00"); NaN, inf and -inf as above.
std::string two_decimals(double v);

}  // namespace velmora::text
