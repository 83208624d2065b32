#pragma once
#include <string>
#include <string_view>

namespace velmora::text {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace velmora::text
