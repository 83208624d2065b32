#pragma once
// Which strategies have a stored live state: the views that cover paper strategies only leave these out.
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

using LiveIds = std::set<std::string, std::less<>>;

inline constexpr const char* kLiveStateKey = "strategy_live_state";

// Registered by the live strategies when they hold their states; without it the stored meta value answers.
struct StoredLiveIdsSource {
  std::function<std::optional<LiveIds>()> read;
};

// The ids of the stored live states: empty when none is stored, none when the stored value cannot be read.
std::optional<LiveIds> stored_live_ids(const lib::App& app);

}  // namespace velmora::bot::strategy_live
