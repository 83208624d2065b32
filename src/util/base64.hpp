#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::util {

// Standard alphabet; with padded = false the trailing "=" are left off.
std::string base64_encode(std::span<const std::uint8_t> bytes, bool padded = true);
inline std::string base64_encode(std::string_view bytes, bool padded = true) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), padded);
}

// Canonical text only: the exact "=" count (none when unpadded), zero spare bits, no white
// space, nothing after the end; anything else is nullopt. One text, one byte string.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, bool padded = true);

}  // namespace velmora::util
