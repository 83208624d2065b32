#include "fakes/binance_daily.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace velmora::fakes {

std::string daily_rows(std::span<const double> closes, std::uint64_t first_open_ms) {
  const auto text = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    return std::string(buf);
  };
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const std::uint64_t open = first_open_ms + i * kDayMs;
    const std::string c = text(closes[i]);
    rows.push_back(nlohmann::json::array(
        {open, c, text(closes[i] + 10), text(closes[i] - 10), c, "1234.5", open + kDayMs - 1, "1.0", 100, "0.5", "0.5", "0"}));
  }
  return rows.dump();
}

}  // namespace velmora::fakes
