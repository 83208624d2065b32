#pragma once
// Taking a listed signal by hand for a paper bot: the bot's own configuration and target, the
// entry pipeline with the manual flag, the entry at the current price.
#include <optional>
#include <string_view>

#include "bot/engine/position.hpp"
#include "bot/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine::manual {

struct TakenSignal {
  OpenPosition position;
  double planned_tp = 0.0;  // the same target at the signal's published entry
};

Status check_take(const std::optional<BotConfig>& config, bool tripped_today, bool found, bool held);

// Nothing is stored.
Result<TakenSignal> take_signal(lib::App& app, BotKind kind, std::string_view signal_id);

}  // namespace velmora::bot::engine::manual
