#pragma once
// The read commands built from the strategy manager alone: the list of bot views, one bot's detail and the
// engine's recent notes, with the preset kinds the assistant reads. None takes the op_lock.
#include <string>
#include <utility>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "bot/strategy/presets.hpp"

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::bot::strategy {

// (preset id, "grid" or "dca"), in the presets' order.
std::vector<std::pair<std::string, std::string>> preset_kinds(const std::vector<presets::StrategyPreset>& list);

}  // namespace velmora::bot::strategy

namespace velmora::bot::strategy::commands {

// Every bot's view by creation time, then id; a bot removed before its view is built is left out.
std::vector<StrategyBotView> list_views(const StrategyManager& manager);
// At most the ring's 50 notes, oldest first.
std::vector<StrategyNote> notes_oldest_first(const StrategyManager& manager);

void register_read_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy::commands
