#pragma once
// Applying the triggers of one symbol and bar: claim the bar once, weigh the triggers against the bot's position,
// close and open through the shared trade paths, record the result and tell the user of a live bot.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bot/engine/alert_entry.hpp"
#include "bot/engine/late_fill.hpp"
#include "bot/pinebot/act.hpp"
#include "bot/pinebot/phase.hpp"

namespace velmora::bot::pinebot::act {

// The trade operations an action and the pending sweep reach; the product's own unless a test scripts them.
struct TradeOps {
  std::function<Status(lib::App&, std::string_view signal_id, std::string_view reason)> close;
  std::function<engine::user_entry::AlertEntryResult(lib::App&, const TradeRequest&,
                                                     const engine::user_entry::AlertLevels&, std::string_view key)>
      entry;
  std::function<std::optional<double>(lib::App&, std::string_view exchange_id, std::string_view symbol)> price;
  std::function<Result<exchange::SymbolRules>(lib::App&, std::string_view symbol)> rules;
  std::function<bool(const lib::App&, std::string_view symbol)> live_use;
  std::function<engine::user_entry::LateFillOutcome(lib::App&, const engine::OpenPosition& planned, const Level& tp,
                                                    const Level& sl, std::uint64_t age_ms)>
      adopt;
  std::function<void(lib::App&, std::string_view text)> notify;  // a live notice
  DataDirFn data_dir;
};

TradeOps default_trade_ops();

// What the triggers call for given the bot's side on the symbol.
struct Decision {
  bool close = false;
  std::optional<Direction> open;
  std::optional<std::string> outcome;
  bool operator==(const Decision&) const = default;
};
Decision decide(const ResolvedTriggers& triggers, std::optional<Direction> current);

void apply_action(lib::App& app, PineManager& manager, const phase::BarAction& action, const TradeOps& ops);

// The live notice of a result when `notify` is set.
void notify_result(lib::App& app, const PineResult& result, bool notify, const TradeOps& ops);

}  // namespace velmora::bot::pinebot::act

namespace velmora::bot::pinebot::pending {

inline constexpr std::uint64_t kSweepIntervalMs = 10'000;
inline constexpr std::uint64_t kGiveUpAgeMs = 3'600'000;

// Settles the live entries left pending, at most every 10 s, whether or not the bot runs.
void sweep(lib::App& app, PineManager& manager, const act::TradeOps& ops);
// At start: one note for each stored pending action the sweep cannot act on (its row stays as it is).
void note_unusable(lib::App& app);

}  // namespace velmora::bot::pinebot::pending
