#pragma once
// The Pine bot's commands: its latest action records, its status, start and stop, and its configuration.
// Saving the configuration is one of the bot commands (`pine_save_config`).
#include <cstdint>
#include <optional>
#include <vector>

#include "bot/manager.hpp"
#include "bot/pinebot/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::risk {
class RiskManager;
}

namespace velmora::bot::pinebot {

inline constexpr std::uint32_t kResultsDefault = 100;
inline constexpr std::uint32_t kResultsMax = 500;

// Never fails: store errors and a missing data folder leave the opens of the day and the pending count at 0.
// Takes the Pine manager's lock before the registry's.
PineStatus status(lib::App& app);

// The pine kind's defaults with the capital and risk per trade sized from the risk manager's capital cap.
BotConfig default_config(const risk::RiskManager& risk);

}  // namespace velmora::bot::pinebot

namespace velmora::bot::pinebot::commands {

// Newest first; bodies that do not read are left out.
Result<std::vector<PineResult>> pine_results(lib::App& app, std::optional<std::uint32_t> limit);
Result<PineStatus> pine_start(lib::App& app);
PineStatus pine_stop(lib::App& app);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::pinebot::commands
