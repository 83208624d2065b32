#include "telegram/records.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "assistant/records.hpp"
#include "util/text.hpp"

namespace velmora::telegram {

namespace {

constexpr std::string_view kLinkAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_secret_char(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

}  // namespace

Mode effective_mode(const Settings& settings, bool token_held) {
  if (settings.mode) return *settings.mode;
  return token_held ? Mode::own : Mode::official;
}

Result<std::string> validate_token(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string("telegramTokenFormat")); };
  if (!text::is_valid_utf8(text)) return fail();
  const std::string_view t = text::trim_ws(text);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return fail();
  const std::string_view id = t.substr(0, colon), secret = t.substr(colon + 1);
  if (id.empty() || id.size() > 20 || !std::ranges::all_of(id, is_ascii_digit)) return fail();
  if (secret.size() < 30 || secret.size() > 64 || !std::ranges::all_of(secret, is_token_secret_char)) return fail();
  return std::string(t);
}

std::string make_link_code(std::size_t length) {
  // 248 = 8 * 31: bytes at or above it are drawn again, so every symbol is equally likely.
  constexpr unsigned kLimit = 248;
  std::string code;
  code.reserve(length);
  std::array<unsigned char, 32> pool{};
  while (code.size() < length) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) continue;
    for (const unsigned char b : pool) {
      if (code.size() == length) break;
      if (b < kLimit) code.push_back(kLinkAlphabet[b % kLinkAlphabet.size()]);
    }
  }
  OPENSSL_cleanse(pool.data(), pool.size());
  return code;
}

std::string limit_text(std::string_view text) {
  if (text::count_scalars(text) <= kMaxTextChars) return std::string(text);
  std::string out(assistant::first_scalars(text, kMaxTextChars - 1));
  out += "\u2026";
  return out;
}

}  // namespace velmora::telegram
