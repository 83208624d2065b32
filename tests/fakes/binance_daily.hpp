#pragma once
// Daily BTCUSDT candles as the Binance spot host sends them, for the market trend's fetch.
#include <cstdint>
#include <span>
#include <string>

namespace velmora::fakes {

inline constexpr std::uint64_t kDayMs = 86'400'000;

// One reply row per close, the first opening at `first_open_ms` and each a day long (close time = the next
// open - 1 ms); prices as texts, as Binance writes them.
std::string daily_rows(std::span<const double> closes, std::uint64_t first_open_ms);

}  // namespace velmora::fakes
