#include "json/node.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/secret.hpp"

namespace velmora::json {

std::string at_text(Where w) {
  if (w.line == 0) return {};
  return fmt::format(" at line {} column {}", w.line, w.column);
}

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), line_start_(p_) {}

  Status document(Node& root) {
    skip_ws();
    if (!value(root, 0)) return std::unexpected(std::move(error_));
    skip_ws();
    if (p_ != end_) {
      fail_here("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return {};
  }

 private:
  const char* p_;
  const char* end_;
  const char* line_start_;
  std::uint32_t line_ = 1;
  std::string error_;

  // Column of the character at p_ (1-based).
  Where here() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_ + 1)}; }
  // Column of the character just consumed.
  Where last() const { return {line_, static_cast<std::uint32_t>(p_ - line_start_)}; }

  bool fail_here(std::string_view msg) {
    error_ = std::string(msg) + at_text(p_ == end_ ? last() : here());
    return false;
  }

  void skip_ws() {
    while (p_ != end_) {
      char c = *p_;
      if (c == '\n') {
        ++line_;
        line_start_ = ++p_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else {
        break;
      }
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (*p_ != c) return fail_here("expected ident");
      ++p_;
    }
    return true;
  }

  bool value(Node& out, int depth) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    switch (*p_) {
      case 'n':
        if (!literal("null")) return false;
        out.kind = Kind::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        out.kind = Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.kind = Kind::Bool;
        out.boolean = false;
        break;
      case '"':
        out.kind = Kind::String;
        if (!string(out.str)) return false;
        break;
      case '[':
        if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
        if (!array(out, depth + 1)) return false;
        break;
      case '{':
        if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
        if (!object(out, depth + 1)) return false;
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          if (!number(out)) return false;
        } else {
          return fail_here("expected value");
        }
    }
    out.end = last();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Node& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && digit(*p_)) return fail_here("invalid number");
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (!digit(*p_)) return fail_here("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (!digit(*p_)) return fail_here("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (!is_float) {
      std::uint64_t mag = 0;
      auto [q, ec] = std::from_chars(start + (negative ? 1 : 0), p_, mag);
      if (ec == std::errc() && q == p_) {
        if (!negative || mag == 0) {  // -0 is zero, not a negative
          out.kind = Kind::Uint;
          out.u = mag;
          return true;
        }
        if (mag <= std::uint64_t{1} << 63) {
          out.kind = Kind::Int;
          out.i = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
          return true;
        }
      }
      // Beyond 64 bits: read as a floating point number, like the rest of the ecosystem does.
    }
    double d = 0.0;
    auto [q, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      d = std::strtod(std::string(start, p_).c_str(), nullptr);  // underflow gives 0 or a subnormal
      if (d == HUGE_VAL || d == -HUGE_VAL) return fail_here("number out of range");
    } else if (ec != std::errc() || q != p_) {
      return fail_here("invalid number");
    }
    out.kind = Kind::Float;
    out.f = d;
    return true;
  }

  static void put_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      char c = *p_;
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail_here("invalid escape");
      v = v * 16 + d;
      ++p_;
    }
    return true;
  }

  // Length of a valid UTF-8 sequence starting at p_, or 0.
  std::size_t utf8_len() const {
    auto b = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(p_[k]); };
    std::size_t left = static_cast<std::size_t>(end_ - p_);
    unsigned c = b(0);
    auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  bool string(std::string& s) {
    ++p_;  // opening quote
    // The decoded text is never longer than its escaped form: one buffer of that size is never reallocated,
    // so a string that holds a secret leaves no smaller copy behind in freed memory.
    const char* close = p_;
    while (close != end_ && *close != '"') close += *close == '\\' && close + 1 != end_ ? 2 : 1;
    s.reserve(static_cast<std::size_t>(close - p_));
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      s.append(run, p_);
      if (p_ == end_) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        std::size_t n = utf8_len();
        if (n == 0) return fail_here("invalid unicode code point");
        s.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // backslash
      if (p_ == end_) return fail_here("EOF while parsing a string");
      char e = *p_++;
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_here("unexpected end of hex escape");
            p_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(s, cp);
          break;
        }
        default:
          --p_;
          return fail_here("invalid escape");
      }
    }
  }

  bool array(Node& out, int depth) {
    out.kind = Kind::Array;
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_here("EOF while parsing a list");
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing a list");
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail_here("expected `,` or `]`");
      ++p_;
      skip_ws();
      if (p_ != end_ && *p_ == ']') return fail_here("trailing comma");
    }
  }

  bool object(Node& out, int depth) {
    out.kind = Kind::Object;
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_here("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ != '"') return fail_here("key must be a string");
      Member& m = out.members.emplace_back();
      if (!string(m.key)) return false;
      m.key_end = last();
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ != ':') return fail_here("expected `:`");
      ++p_;
      skip_ws();
      if (!value(m.value, depth)) return false;
      skip_ws();
      if (p_ == end_) return fail_here("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return fail_here("expected `,` or `}`");
      ++p_;
      skip_ws();
      if (p_ != end_ && *p_ == '}') return fail_here("trailing comma");
    }
  }
};

}  // namespace

Result<Node> parse_node(std::string_view text) {
  Node root;
  if (auto s = Parser(text).document(root); !s) return std::unexpected(std::move(s.error()));
  return root;
}

Status parse_node_into(std::string_view text, Node& out) { return Parser(text).document(out); }

void wipe(Node& node) {
  platform::wipe(node.str);
  for (Node& item : node.items) wipe(item);
  for (Member& m : node.members) {
    platform::wipe(m.key);
    wipe(m.value);
  }
}

}  // namespace velmora::json
