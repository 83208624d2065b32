#pragma once
#include <string>
#include <string_view>

namespace velmora::bot::engine::live {

// "vq" and the first 34 ASCII letters and digits of `text`: the mark by which the application knows its own
// entry orders again, at most 36 characters.
std::string client_order_id(std::string_view text);

}  // namespace velmora::bot::engine::live
