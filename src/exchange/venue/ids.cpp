#include "exchange/venue/ids.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exchange/venue/values.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::string sanitize_client_id(std::string_view text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < n;) {
    const auto c = static_cast<unsigned char>(text[i++]);
    // A character of several bytes counts once: skip its continuation bytes.
    while (c >= 0xC0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    out.push_back(is_alnum(c) ? static_cast<char>(c) : 'x');
  }
  return out;
}

std::string venue_client_id(ClientIdStyle style, std::string_view id) {
  switch (style) {
    case ClientIdStyle::Plain:
      return sanitize_client_id(id, 32);
    case ClientIdStyle::TPrefixed: {
      std::string rest;
      if (id.starts_with("t-")) {
        for (const char c : id.substr(2))
          if (is_alnum(static_cast<unsigned char>(c)) && rest.size() < 28) rest.push_back(c);
      } else {
        rest = sanitize_client_id(id, 28);
      }
      return "t-" + rest;
    }
    case ClientIdStyle::Numeric: {
      const bool digits =
          !id.empty() && id.size() <= 14 && id.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits) return std::string(id);
      const std::uint64_t n = fnv1a(id) >> 20;
      return std::to_string(n == 0 ? 1 : n);
    }
  }
  return std::string(id);
}

std::int64_t order_id_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t v = 0;
    const std::string_view parse = text.front() == '+' ? text.substr(1) : text;
    const auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    if (ec == std::errc{} && end == parse.data() + parse.size()) return v;
  }
  return static_cast<std::int64_t>(fnv1a(text) >> 1);
}

unsigned decimals_of(double step) {
  std::string s = fmt::format("{:.12f}", step);
  while (!s.empty() && s.back() == '0') s.pop_back();
  const auto dot = s.find('.');
  return dot == std::string::npos ? 0u : static_cast<unsigned>(s.size() - dot - 1);
}

std::string format_to_step(double value, double step) {
  if (step > 0) return fmt::format("{:.{}f}", value, decimals_of(step));
  return text::shortest_decimal(value);
}

double contracts_for(double quantity, double contract_size, double step) {
  const double contracts = quantity / (contract_size > 0 ? contract_size : 1.0);
  if (!std::isfinite(contracts) || !(step > 0)) return contracts;
  const double ratio = contracts / step;
  double n = std::round(ratio);
  if (std::fabs(ratio - n) >= 1e-6) n = std::floor(ratio);
  const double raw = std::max(n, 0.0) * step;
  const std::string text = fmt::format("{:.{}f}", raw, decimals_of(step));
  double out = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string_view order_status_text(const json::Value& order) {
  const json::Value& status = value_get(order, "status");
  if (!status.is_string()) return "NEW";
  const std::string& s = status.get_ref<const std::string&>();
  const bool filled = number_of(value_get(order, "filled")) > 0;
  if (s == "open") return filled ? "PARTIALLY_FILLED" : "NEW";
  if (s == "closed") return "FILLED";
  if (s == "expired") return "EXPIRED";
  if (s == "canceled") return filled ? "PARTIALLY_FILLED" : "CANCELED";
  if (s == "rejected") return "REJECTED";
  return "NEW";
}

}  // namespace velmora::exchange::venue::adapter
