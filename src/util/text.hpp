#pragma once
#include <string>
#include <string_view>

namespace velmora::text {

bool is_valid_utf8(std::string_view s);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property at both ends; s must be valid UTF-8.
std::string_view trim_ws(std::string_view s);

std::string ascii_lower(std::string_view s);

}  // namespace velmora::text
