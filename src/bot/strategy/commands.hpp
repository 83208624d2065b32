#pragma once
// The commands that create, change, start and stop paper DCA and grid strategy bots, validate a configuration
// and answer a default one, with the checks they share with the restore and the live commands.
//
// update, start and stop hold the manager's op_lock for their whole run; create takes the creation lock
// instead, so a create never waits behind the engine's exchange requests. Every check comes before the first
// change; rows are written before the manager is updated.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/manager.hpp"
#include "bot/strategy/validate.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::bot::strategy::commands {

inline constexpr std::size_t kMaxBots = 10;

// What the live side says of a strategy. The live strategies register their answers; without them no strategy
// has a live state: none is engaged, every start passes the gate, none is held by a key reset.
struct LiveStrategies {
  std::function<bool(std::string_view id)> is_engaged;
  std::function<std::optional<std::string>(std::string_view id)> check_start;
  std::function<bool(std::string_view id)> held_by_reset;
  // Closes the book of a strategy held by a key reset and resets its live state.
  std::function<Status(std::string_view id)> key_reset_book_close;
};
bool live_engaged(const lib::App& app, std::string_view id);
std::optional<std::string> live_start_gate(const lib::App& app, std::string_view id);
bool live_held_by_reset(const lib::App& app, std::string_view id);

// Serialises creation from the bot count to the stored row (every path that adds a strategy bot takes it).
struct CreationLock {
  std::mutex mutex;
};
std::mutex& creation_lock(const lib::App& app);

// "budgetCapReached|<field>|<allowed>|<limit>": whole numbers, ties to even, the allowed amount floored first.
std::string budget_cap_text(std::string_view field, double allowed, double limit);

// The balance times the effective cap in percent.
double budget_cap_quote(const lib::App& app, const StrategyManager& manager);
// The current level's maximum leverage.
std::uint8_t leverage_ceiling(const lib::App& app);

Result<StrategyBot> prepare_new_bot(const StrategyConfig& config, std::uint8_t ceiling, std::size_t count, double cap,
                                    std::int64_t now_ms);
Status revalidate(const lib::App& app, const StrategyConfig& config);
bool same_trading_terms(const StrategyConfig& a, const StrategyConfig& b);
Status find_symbol(const std::vector<std::string>& symbols, const StrategyConfig& config);
Status symbol_list(const lib::App& app, const StrategyConfig& config);

// Whether another bot that is active or holds an open cycle trades the same symbol, market and side.
bool symbol_busy(const StrategyManager& manager, const std::vector<StrategyBot>& bots, std::string_view id,
                 std::string_view symbol, MarketKind market, Side side);
// The bot's budget with the others' against the cap, then with the signal bots' positions against the balance.
Status start_checks(const lib::App& app, const StrategyManager& manager, const StrategyBot& bot);

// Keeps presetId only while the configuration still is that preset in every setting a preset fixes.
StrategyConfig check_preset(StrategyConfig config);

Result<StrategyBotView> create(const lib::App& app, StrategyManager& manager, const StrategyConfig& config);
Result<StrategyBotView> update(const lib::App& app, StrategyManager& manager, std::string_view id,
                               const StrategyConfig& config);
Result<StrategyBotView> start(lib::App& app, StrategyManager& manager, std::string_view id);
Result<StrategyBotView> stop(const lib::App& app, StrategyManager& manager, std::string_view id);

struct ValidationReply {
  bool ok = false;
  std::optional<validate::ConfigError> error;
  std::optional<double> min_budget;
  std::optional<SlEstimate> sl_estimate;
  bool operator==(const ValidationReply&) const = default;
};
ValidationReply validate(const lib::App& app, const StrategyConfig& config);
StrategyConfig default_config(bool grid, std::string exchange_id, std::string symbol);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy::commands

namespace velmora::json {

template <>
struct Codec<bot::strategy::commands::ValidationReply> : WriteOnlyRecord<bot::strategy::commands::ValidationReply> {
  using T = bot::strategy::commands::ValidationReply;
  static constexpr auto kFields = std::tuple{
      required("ok", &T::ok),
      required("error", &T::error),
      required("minBudget", &T::min_budget),
      required("slEstimate", &T::sl_estimate),
  };
};

}  // namespace velmora::json
