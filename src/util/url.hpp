#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::url {

// Every byte except the unreserved letters, digits, "-", "_" and "~" as %XX, so the text stays one path
// segment whatever it holds ("." is encoded too, so no dot segment can form).
std::string encode_segment(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+", the rest as %XX.
std::string form_encode(std::string_view text);

// "a=1&b=2" with names and values form-encoded, in the given order.
std::string form_query(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace velmora::url
