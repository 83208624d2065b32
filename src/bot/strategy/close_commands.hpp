#pragma once
// The commands that end strategy cycles and bots: close one bot's cycle now, stop every bot with its cycle,
// archive a bot whose history stays in the store. Each holds the manager's op_lock for its whole run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/strategy/engine/close.hpp"
#include "bot/strategy/manager.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::bot::strategy::commands {

// Closes the open cycle (if any) at the market and leaves the bot stopped; a dead bot stays as it is.
Result<StrategyBotView> close(const lib::App& app, StrategyManager& manager, std::string_view id,
                              std::string_view mode);
// Stops every bot and closes every cycle; the unpriced closes are queued.
engine::CloseCounts close_all(const lib::App& app, const std::optional<std::string>& reason);
// Closes what is left of a bot not trading live, marks it archived and takes it out of the manager.
Status archive(const lib::App& app, StrategyManager& manager, std::string_view id);

void register_close_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy::commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::engine::CloseCounts> : WriteOnlyRecord<bot::strategy::engine::CloseCounts> {
  using T = bot::strategy::engine::CloseCounts;
  static constexpr auto kFields = std::tuple{
      required("closed", &T::closed),
      required("unpriced", &T::queued),
  };
};

}  // namespace velmora::json
