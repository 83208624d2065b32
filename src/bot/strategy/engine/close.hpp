#pragma once
// Ending paper strategy cycles from outside the bar loop: one bot's cycle at once, a list of bots with the
// unpriced closes queued, and the stop of every strategy bot.
//
// close_cycle_now and close_or_queue run under the caller's op_lock (it is not re-entrant); stop_all takes it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::engine {

// A mark used for an exchange-priced close when the exchange gives no price: at most this old.
inline constexpr std::uint64_t kCloseMarkMaxAgeMs = 180'000;

enum class CloseOutcome : std::uint8_t { Closed, NotClosed };

struct CloseCounts {
  std::uint32_t closed = 0;
  std::uint32_t queued = 0;
  bool operator==(const CloseCounts&) const = default;
};

// Closes the bot's open cycle at the exchange's price (or a fresh mark), or at the mark of any age with
// `use_mark`; "botUnknown" or "priceUnavailable" otherwise.
Result<CloseOutcome> close_cycle_now(const lib::App& app, StrategyManager& manager, std::string_view bot_id,
                                     ExitReason reason, bool use_mark);
// Closes each bot's cycle; every close that fails is queued with the reason.
CloseCounts close_or_queue(const lib::App& app, StrategyManager& manager, const std::vector<std::string>& ids,
                           ExitReason reason, bool use_mark);
// "portfolioDd", "remoteKill" and "dailyStop" name their reasons; any other text closes as manual.
ExitReason stop_reason(std::string_view text);
// Stops every running bot, then closes or queues the cycles of all bots.
CloseCounts stop_all(const lib::App& app, std::string_view reason_text);

std::vector<std::string> bot_ids(const std::vector<StrategyBot>& bots);

}  // namespace velmora::bot::strategy::engine
