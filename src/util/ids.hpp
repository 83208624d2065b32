#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ids {

inline constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";

// One character per byte from its low five bits; not a bit-packed base-32.
std::string encode_base32_prefix(std::span<const std::uint8_t> bytes, std::size_t n);

// 16 random bytes with the version-4 and RFC 4122 variant bits set.
std::array<std::uint8_t, 16> uuid_v4_bytes();
std::string uuid_v4();

// Prefix ("sb_" or "bt_") and 12 alphabet characters.
std::string new_id(std::string_view prefix);

}  // namespace velmora::ids

namespace velmora::util {
std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Lower-case hex of the first `bytes` bytes (at most 32) of the SHA-256 of `data`.
std::string sha256_hex(std::string_view data, std::size_t bytes = 32);
}  // namespace velmora::util

namespace velmora::text {
// The unsigned number in the second "-"-separated piece, or 0.
std::uint32_t parse_dash_u32(std::string_view s);
}  // namespace velmora::text
