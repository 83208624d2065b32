#include "util/ids.hpp"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "util/clock.hpp"

namespace velmora {

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns / 1'000'000'000) * 1000 + static_cast<std::uint64_t>(ns % 1'000'000'000) / 1'000'000;
}

}  // namespace velmora

namespace velmora::ids {

std::string encode_base32_prefix(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::string out;
  const auto count = std::min(n, bytes.size());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(kAlphabet[bytes[i] & 0x1F]);
  return out;
}

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  uuid_t u;
  uuid_generate_random(u);  // libuuid sets the version and variant bits
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), u, 16);
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x40);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

std::string uuid_v4() {
  auto b = uuid_v4_bytes();
  char buf[37];
  uuid_unparse_lower(b.data(), buf);
  return buf;
}

std::string new_id(std::string_view prefix) {
  auto b = uuid_v4_bytes();
  return std::string(prefix) + encode_base32_prefix(std::span(b.data(), 12), 12);
}

}  // namespace velmora::ids

namespace velmora::util {
std::string sha256_hex(std::string_view data, std::size_t bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(md.data(), std::min<std::size_t>(bytes, len)));
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}
}  // namespace velmora::util

namespace velmora::text {
std::uint32_t parse_dash_u32(std::string_view s) {
  const auto first = s.find('-');
  if (first == std::string_view::npos) return 0;
  auto piece = s.substr(first + 1);
  if (auto second = piece.find('-'); second != std::string_view::npos) piece = piece.substr(0, second);
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFF'FFFFULL) return 0;
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace velmora::text
