#pragma once
#include <string>
#include <string_view>

namespace velmora::text {

bool is_valid_utf8(std::string_view s);

// Trims characters with the Unicode White_Space property at both ends; s must be valid UTF-8.
std::string_view trim_ws(std::string_view s);

std::string ascii_lower(std::string_view s);

}  // namespace velmora::text
