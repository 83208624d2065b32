#include "bot/pinebot/act.hpp"

namespace velmora::bot::pinebot::act {

ResolvedTriggers map_triggers(const std::map<std::string, PineAction>& table, const std::vector<std::string>& fired) {
  ResolvedTriggers out;
  for (const auto& id : fired) {
    const auto it = table.find(id);
    if (it == table.end()) continue;
    switch (it->second) {
      case PineAction::Buy: out.any_buy = true; break;
      case PineAction::Sell: out.any_sell = true; break;
      case PineAction::Close: out.any_close = true; break;
      case PineAction::Ignore: continue;
    }
    out.pairs.emplace_back(id, it->second);
  }
  return out;
}

}  // namespace velmora::bot::pinebot::act
