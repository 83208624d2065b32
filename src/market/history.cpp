#include "market/history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "signal/time.hpp"
#include "util/text.hpp"

namespace velmora::market::history {
namespace {

void count(std::uint32_t& n) {
  if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
}

bool usable_prices(const HistoryCandle& c) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  return positive(c.open) && positive(c.high) && positive(c.low) && positive(c.close) && c.high >= c.low &&
         c.open >= c.low && c.high >= c.open && c.close >= c.low && c.high >= c.close;
}

}  // namespace

std::vector<HistoryCandle> to_candles(std::vector<RawCandle>&& raw, std::uint32_t& unreadable) {
  std::vector<HistoryCandle> out;
  out.reserve(raw.size());
  for (const RawCandle& r : raw) {
    const auto t = signal::time::parse_ts_ms(r.ts);
    if (!t) {
      count(unreadable);
      continue;
    }
    out.push_back({*t, r.o, r.h, r.l, r.c});
  }
  raw.clear();
  return out;
}

Cleaned clean_candles(std::vector<HistoryCandle>&& candles, std::uint64_t interval_ms, std::uint64_t now_ms) {
  auto by_time = [](const HistoryCandle& a, const HistoryCandle& b) { return a.open_time < b.open_time; };
  // Pages usually arrive in order; the stable sort is only paid when they do not.
  if (!std::is_sorted(candles.begin(), candles.end(), by_time))
    std::stable_sort(candles.begin(), candles.end(), by_time);

  Cleaned out;
  out.bars.reserve(candles.size());
  for (const HistoryCandle& c : candles) {
    if (!out.bars.empty() && out.bars.back().open_time == c.open_time) continue;
    const bool finished = c.open_time <= now_ms && now_ms - c.open_time >= interval_ms;
    if (!usable_prices(c) || !finished) {
      count(out.dropped);
      continue;
    }
    out.bars.push_back({.funding_rate = std::nullopt,
                        .open_time = c.open_time,
                        .close_time = c.open_time + interval_ms - 1,
                        .open = c.open,
                        .high = c.high,
                        .low = c.low,
                        .close = c.close,
                        .funding_unknown = false});
  }
  candles.clear();
  return out;
}

std::string clean_message(std::string_view text, std::size_t n) {
  const std::string valid = text::is_valid_utf8(text) ? std::string(text) : text::to_valid_utf8(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < valid.size() && kept < n;) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const bool c0 = b < 0x20 || b == 0x7F;
    const bool c1 = b == 0xC2 && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
    if (!c0 && !c1) {
      out.append(valid, i, len);
      ++kept;
    }
    i += len;
  }
  return out;
}

}  // namespace velmora::market::history
