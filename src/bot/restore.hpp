#pragma once
// What comes back at start: the stored configurations (never armed), the open positions less
// the settled ones, and the live rows held back because they cannot be trusted. Nothing in it
// fails; every problem is a note for the ring of recent skips.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/records.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::store {
class StoreManager;
}

namespace velmora::bot {

struct RestoreNote {
  std::string symbol;
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const RestoreNote&) const = default;
};

struct RestoreOutcome {
  std::vector<BotConfig> configs;                 // kind order, each with `live` false
  std::vector<engine::OpenPosition> positions;    // oldest update first
  std::vector<std::string> blocked_keys;          // "<kind> <signal id>" of held-back live rows
  std::vector<RestoreNote> notes;
  std::set<BotKind> blocked_kinds;
};

// "running_kinds" back to kinds: pieces split at ",", trimmed, unknown and empty ones skipped.
std::vector<BotKind> kinds_from_names(std::string_view text);
// The running kinds' names in kind order.
std::vector<std::string> kind_names(const std::set<BotKind>& running);
// Trimmed, blank ones dropped, ASCII letters upper-cased; repeats and order kept.
std::vector<std::string> normalize_symbols(const std::vector<std::string>& symbols);

}  // namespace velmora::bot
