#pragma once
// What the Pine bot does with the triggers that fired on a bar.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bot/records.hpp"

namespace velmora::bot::pinebot::act {

// The fired ids mapped to buy, sell or close, in the order the run reported them (repeats kept); ignored and
// unmapped ids are left out.
struct ResolvedTriggers {
  std::vector<std::pair<std::string, PineAction>> pairs;
  bool any_buy = false;
  bool any_sell = false;
  bool any_close = false;
  bool any() const { return any_buy || any_sell || any_close; }
  bool operator==(const ResolvedTriggers&) const = default;
};

ResolvedTriggers map_triggers(const std::map<std::string, PineAction>& table, const std::vector<std::string>& fired);

}  // namespace velmora::bot::pinebot::act
