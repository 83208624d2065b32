#pragma once
// Signals as the maker's service writes them, with times relative to a given clock reading.
#include <cstdint>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::fakes {

// RFC 3339 in UTC with milliseconds.
inline std::string iso_ms(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// A valid signal object created at `created` and expiring at `expires` (ms).
inline nlohmann::ordered_json signal_json(const std::string& id, const std::string& symbol, std::uint64_t created,
                                          std::uint64_t expires) {
  return {{"id", id},           {"symbol", symbol}, {"direction", "long"},       {"entry", 100.0},
          {"sl", 95.0},         {"tp", {105.0}},    {"expires_at", iso_ms(expires)},
          {"created_at", iso_ms(created)}};
}

}  // namespace velmora::fakes
