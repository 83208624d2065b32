#include "support.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {
namespace {

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; }

// Removes " at line L column C" from the end; false when it is not there.
bool strip_place(std::string_view& m) {
  const auto at = m.rfind(" at line ");
  if (at == m.npos) return false;
  const std::string_view place = m.substr(at + 9);
  const auto col = place.find(" column ");
  if (col == place.npos || !all_digits(place.substr(0, col)) || !all_digits(place.substr(col + 8))) return false;
  m = m.substr(0, at);
  return true;
}

// The text reader's own refusals.
constexpr std::array<std::string_view, 20> kSyntax{
    "trailing characters",
    "EOF while parsing a value",
    "EOF while parsing a string",
    "EOF while parsing a list",
    "EOF while parsing an object",
    "expected ident",
    "expected value",
    "recursion limit exceeded",
    "invalid number",
    "number out of range",
    "invalid escape",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "trailing comma",
    "key must be a string",
    "expected `:`",
};

// The record readers' refusals, which go on with what was found and expected.
constexpr std::array<std::string_view, 6> kRecord{
    "invalid type: ", "invalid value: ", "invalid length ", "missing field `", "duplicate field `", "unknown variant `",
};

}  // namespace

void require(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool is_reader_message(std::string_view message, bool from_text) {
  if (from_text && !strip_place(message)) return false;
  for (auto p : kRecord)
    if (message.starts_with(p)) return true;
  if (!from_text) return false;
  for (auto s : kSyntax)
    if (message == s) return true;
  return false;
}

}  // namespace velmora::fuzz
