#pragma once
#include <cstdint>
#include <optional>

namespace velmora::bot::strategy {

// One closed bar as the strategy driver and the risk view receive it.
struct StrategyBar {
  std::optional<double> funding_rate;  // settled during this bar; absent without a settlement
  std::uint64_t open_time = 0;
  std::uint64_t close_time = 0;  // open time + interval − 1
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  bool funding_unknown = false;  // a settlement falls in this bar but its rate is unavailable
  bool operator==(const StrategyBar&) const = default;
};

}  // namespace velmora::bot::strategy
