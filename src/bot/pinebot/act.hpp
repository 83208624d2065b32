#pragma once
// What the Pine bot does with the triggers that fired on a bar: the trigger mapping, the pure checks before an
// open, and the result record with its row, event and notice texts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/pinebot/records.hpp"
#include "bot/records.hpp"
#include "exchange/live_orders.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::bot::pinebot {
class PineManager;
}

namespace velmora::bot::pinebot::act {

// The fired ids mapped to buy, sell or close, in the order the run reported them (repeats kept); ignored and
// unmapped ids are left out.
struct ResolvedTriggers {
  std::vector<std::pair<std::string, PineAction>> pairs;
  bool any_buy = false;
  bool any_sell = false;
  bool any_close = false;
  bool any() const { return any_buy || any_sell || any_close; }
  bool operator==(const ResolvedTriggers&) const = default;
};

ResolvedTriggers map_triggers(const std::map<std::string, PineAction>& table, const std::vector<std::string>& fired);

using NumericInputs = std::vector<std::pair<std::string, double>>;

// What the bot holds and did today, gathered before an open.
struct PineUsage {
  std::size_t positions = 0;
  double margin_in_use = 0.0;  // USDT
  std::uint32_t opens_today = 0;
};

// Opens of the day, then positions, then the budget in margin (a leverage below 2 counts as 1); a refusal text.
std::optional<std::string> check_capacity(const BotConfig& config, const PineSettings& settings, double size_usdt,
                                          std::uint8_t leverage, const PineUsage& usage);
// "priceUnavailable" without two positive finite prices; "pinePriceMoved|<pct>%" beyond the guard.
std::optional<std::string> check_price_moved(double reference, double current, double guard_pct);
// The order value of the smallest valid quantity, raised to the next whole cent; none without a price or step.
std::optional<double> symbol_minimum_usdt(const exchange::SymbolRules& rules, double price);
// None without a name; else the first input of that title (trimmed name), within 0.1 … cap.
Result<std::optional<double>> input_percent(const NumericInputs& inputs, const std::optional<std::string>& name,
                                            double cap);
// (stop %, target %): the smaller stop of setting and input, the target input over the setting.
Result<std::pair<double, double>> stop_and_target(const PineSettings& settings, const NumericInputs& inputs);

// The pine positions of the list, in its order; valid while the list lives.
std::vector<const engine::OpenPosition*> pine_positions(const std::vector<engine::OpenPosition>& positions);

// Resolves the data folder; the application's own unless a test replaces it.
using DataDirFn = std::function<Result<std::filesystem::path>(const lib::App&)>;

std::vector<FiredTrigger> fired_with_titles(const std::vector<std::pair<std::string, PineAction>>& pairs,
                                            const PineManager& manager, const PineSettings& settings);
// Percent the fill lies beyond the bar close against the trade; none unless both are positive finite numbers.
std::optional<double> slippage_pct(double fill_price, double bar_close, Direction direction);
void result_from_position(PineResult& result, const engine::OpenPosition& position, double requested_qty);
// Rewrites the action's row, reports a failure as a recent skip, then always emits "pine:result".
void record_result(lib::App& app, const PineResult& result, bool counted, const std::optional<std::string>& pending,
                   const DataDirFn& data_dir = {});
std::string live_open_text(const PineResult& result);
// The live notice of a result: none for "closed"; the open text or the not-executed text.
std::optional<std::string> notice_text(const PineResult& result);

}  // namespace velmora::bot::pinebot::act
