#include "exchange/venue/values.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/number.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

std::optional<double> parse_float(std::string_view s) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

const json::Value& value_get(const json::Value& value, std::string_view key) {
  static const json::Value null_value;
  if (!value.is_object()) return null_value;
  const auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::optional<double> numeric_of(const json::Value& value) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_string()) return parse_float(value.get_ref<const std::string&>());
  return std::nullopt;
}

double number_of(const json::Value& value) { return numeric_of(value).value_or(0.0); }

std::optional<std::string> text_of(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

bool group_contains(const json::Value& value, std::string_view group, std::string_view entry) {
  const json::Value& list = value_get(value, group);
  if (!list.is_array()) return false;
  for (const json::Value& item : list)
    if (item.is_string() && item.get_ref<const std::string&>() == entry) return true;
  return false;
}

std::optional<bool> flag_of(const json::Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (!value.is_string()) return std::nullopt;
  std::string lower = value.get<std::string>();
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "1" || lower == "true") return true;
  if (lower == "0" || lower == "false") return false;
  return std::nullopt;
}

std::optional<double> positive_number(const json::Value& value) {
  const auto n = numeric_of(value);
  if (!n || !(*n > 0)) return std::nullopt;
  return n;
}

json::Value number_or_null(std::optional<double> value) { return value ? json::Value(*value) : json::Value(); }

std::optional<std::int64_t> whole_of(const json::Value& value) {
  // Whole numbers as written stay exact: a double holds integers exactly only up to 2^53.
  if (value.is_number_unsigned()) {
    const std::uint64_t u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc{} && end == s.data() + s.size() && !s.empty()) return v;
  }
  const auto n = numeric_of(value);
  return n ? util::checked_int64(*n) : std::nullopt;
}

json::Value int_or_null(const json::Value& value) {
  const auto whole = whole_of(value);
  return whole ? json::Value(*whole) : json::Value();
}

bool param_flag(const json::Value& params, std::string_view name) {
  const json::Value& v = value_get(params, name);
  return v.is_boolean() && v.get<bool>();
}

std::string unified_symbol(std::string_view base, std::string_view quote, std::string_view settle, bool perpetual,
                           const json::Value& expiry_ms, std::string_view venue_id) {
  std::string out = std::string(base) + "/" + std::string(quote) + ":" + std::string(settle);
  if (perpetual) return out;
  const auto positive = positive_number(expiry_ms);
  const auto ms = positive ? util::checked_int64(*positive) : std::nullopt;
  if (!ms || *ms >= 253'402'300'800'000) return out + "-" + std::string(venue_id);  // none, or past year 9999
  using namespace std::chrono;
  const year_month_day day{floor<days>(sys_time<milliseconds>(milliseconds(*ms)))};
  char text[8];
  std::snprintf(text, sizeof text, "-%02d%02u%02u", static_cast<int>(day.year()) % 100,
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return out + text;
}

}  // namespace velmora::exchange::venue::adapter
