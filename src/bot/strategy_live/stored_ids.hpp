#pragma once
// The stored live states: one meta value holding every strategy's state, read member by member so one
// bad member never spoils the others, and written whole from the in-memory map.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bot/strategy_live/state.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

using LiveIds = std::set<std::string, std::less<>>;

inline constexpr const char* kLiveStateKey = "strategy_live_state";

struct LoadedLiveStates {
  std::map<std::string, LiveState> states;
  std::vector<std::string> undecodable_ids;  // ascending
  bool unreadable = false;
  std::optional<std::string> raw_text;  // absent when nothing is stored or the read failed
};

// Never fails: problems are told through `unreadable` and `undecodable_ids`.
LoadedLiveStates load_states(const lib::App& app);
LoadedLiveStates decode_states(std::string text);

// The stored ids that are engaged, with every undecodable one; none when the stored value cannot be read.
std::optional<LiveIds> stored_live_ids(const lib::App& app);

// Writes the whole map; a missing data folder or a failed write leaves the stored value as it was.
// "storeWriteFailed" when the states could not be written; without a data folder nothing is stored.
Status persist_states(const lib::App& app);

}  // namespace velmora::bot::strategy_live
