/*
 * Maps fired triggers to actions, checks whether an open may go ahead, and builds and records its
 * result. The checks work on their arguments alone and refuse with a text made of a key and, for
 * some, a value after "|". result_from_position copies a position into a PineResult, which
 * record_result stores and announces and notice_text turns into a message.
 */
#include "bot/pinebot/act.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "bot/manager.hpp"
#include "bot/pinebot/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/pine.hpp"
#include "util/text.hpp"

namespace velmora::bot::pinebot::act {

ResolvedTriggers map_triggers(const std::map<std::string, PineAction>& table, const std::vector<std::string>& fired) {
  ResolvedTriggers out;
  for (const auto& id : fired) {
    const auto it = table.find(id);
    if (it == table.end()) continue;
    switch (it->second) {
      case PineAction::Buy: out.any_buy = true; break;
      case PineAction::Sell: out.any_sell = true; break;
      case PineAction::Close: out.any_close = true; break;
      // This continues the outer loop and so skips the emplace_back; a break would list the
      // ignored id. With a as Buy and b as Ignore, firing a, b, a gives two pairs for a.
      case PineAction::Ignore: continue;
    }
    out.pairs.emplace_back(id, it->second);
  }
  return out;
}

}  // namespace velmora::bot::pinebot::act

namespace velmora::bot::pinebot::act {
namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The larger of two values, a not-a-number side ignored.
double max_known(double a, double b) {
  // Comparisons with a not-a-number value are false, so std::max alone would give a result that
  // depends on argument order.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string number_or_unknown(const std::optional<double>& v) { return v ? text::shortest_decimal(*v) : "?"; }

std::string_view side_word(const std::optional<Direction>& side) {
  // An empty optional equals neither direction, so a result without a side reads as "close".
  if (side == Direction::Long) return "buy";
  if (side == Direction::Short) return "sell";
  return "close";
}

}  // namespace

std::optional<std::string> check_capacity(const BotConfig& config, const PineSettings& settings, double size_usdt,
                                          std::uint8_t leverage, const PineUsage& usage) {
  if (usage.opens_today >= settings.max_opens_per_day)
    return fmt::format("pineDailyOpensFull|{}", settings.max_opens_per_day);
  if (usage.positions >= config.max_positions) return fmt::format("pinePositionsFull|{}", config.max_positions);
  const double margin = size_usdt / (leverage < 2 ? 1.0 : static_cast<double>(leverage));
  // Half a cent of tolerance absorbs rounding. With a budget of 100 and 80 in use, a size of 60 at
  // leverage 3 needs 20 and passes; 60.03 needs 20.01 and is refused with the 20 left. The max
  // keeps that figure from going negative when usage already exceeds the budget.
  if (margin + usage.margin_in_use > settings.budget_usdt + 0.005)
    return "pineBudgetFull|" + text::two_decimals(std::max(settings.budget_usdt - usage.margin_in_use, 0.0));
  return std::nullopt;
}

std::optional<std::string> check_price_moved(double reference, double current, double guard_pct) {
  if (!positive_finite(reference) || !positive_finite(current)) return "priceUnavailable";
  // The move counts in both directions, relative to the reference: 200 to 203 is 1.5 percent,
  // which a guard of 1.5 still lets through.
  const double moved = std::abs(current - reference) / reference * 100.0;
  if (moved > guard_pct + 1e-9) return "pinePriceMoved|" + text::two_decimals(moved) + "%";
  return std::nullopt;
}

std::optional<double> symbol_minimum_usdt(const exchange::SymbolRules& rules, double price) {
  const double step = rules.step_size;
  if (!positive_finite(price) || !positive_finite(step)) return std::nullopt;
  const double from_notional = rules.min_notional > 0.0 ? rules.min_notional / price : 0.0;
  // An unknown min_qty is ignored, and step as the last candidate guarantees at least one step.
  const double qty = max_known(max_known(rules.min_qty, from_notional), step);
  // The small subtraction stops a quotient a hair above a whole number from costing an extra step.
  // At price 30000, step 0.001 and a minimum notional of 100, about 3.33 steps become 4, worth 120
  // USDT.
  const double steps = std::ceil(qty / step - 1e-9);
  return std::ceil(steps * step * price * 100.0 - 1e-6) / 100.0;
}

Result<std::optional<double>> input_percent(const NumericInputs& inputs, const std::optional<std::string>& name,
                                            double cap) {
  if (!name) return std::nullopt;
  const std::string_view wanted = trim(*name);
  if (wanted.empty()) return std::nullopt;
  // Only the wanted name is trimmed; input titles must match it exactly.
  const auto it = std::ranges::find_if(inputs, [&](const auto& in) { return in.first == wanted; });
  if (it == inputs.end()) return fail(fmt::format("pineInputNotFound|{}", wanted));
  const double v = it->second;
  if (!std::isfinite(v) || v < 0.1 || v > cap) return fail(fmt::format("pineInputLevelInvalid|{}", wanted));
  return v;
}

Result<std::pair<double, double>> stop_and_target(const PineSettings& settings, const NumericInputs& inputs) {
  // A configured name that finds no usable input fails the whole call instead of falling back to
  // the setting.
  const auto stop_input = input_percent(inputs, settings.stop_input, 50.0);
  if (!stop_input) return fail(stop_input.error());
  const auto target_input = input_percent(inputs, settings.target_input, 1000.0);
  if (!target_input) return fail(target_input.error());
  std::optional<double> stop = settings.stop_pct;
  // An input can tighten the configured stop but not widen it: with a setting of 3, an input of 2
  // gives 2 and an input of 5 gives 3.
  if (stop && *stop_input) {
    const double smaller = std::min(*stop, **stop_input);
    if (!std::isnan(smaller)) stop = smaller;
  } else if (!stop) {
    stop = *stop_input;
  }
  if (!stop) return fail("pineStopRequired");
  const std::optional<double> target = *target_input ? *target_input : settings.take_profit_pct;
  if (!target) return fail("pineTargetRequired");
  return std::pair(*stop, *target);
}

// No position is copied, so adding to the source vector may reallocate it and leave these pointers
// dangling.
std::vector<const engine::OpenPosition*> pine_positions(const std::vector<engine::OpenPosition>& positions) {
  std::vector<const engine::OpenPosition*> out;
  for (const auto& p : positions)
    if (p.bot_kind == BotKind::Pine) out.push_back(&p);
  return out;
}

std::vector<FiredTrigger> fired_with_titles(const std::vector<std::pair<std::string, PineAction>>& pairs,
                                            const PineManager& manager, const PineSettings& settings) {
  std::vector<FiredTrigger> out;
  out.reserve(pairs.size());
  for (const auto& [id, action] : pairs)
    out.push_back({.id = id, .title = manager.trigger_title(settings.script_hash, id), .action = action});
  return out;
}

std::optional<double> slippage_pct(double fill_price, double bar_close, Direction direction) {
  if (!positive_finite(fill_price) || !positive_finite(bar_close)) return std::nullopt;
  const double pct = (fill_price - bar_close) / bar_close * 100.0;
  // Positive means a worse fill on either side: with a close of 100, a long filled at 101 and a
  // short filled at 99 both give 1.
  return direction == Direction::Short ? -pct : pct;
}

void result_from_position(PineResult& result, const engine::OpenPosition& position, double requested_qty) {
  result.position_id = position.signal_id;
  result.requested_qty = requested_qty;
  result.filled_qty = position.qty;
  result.fill_price = position.entry;
  // Reads result.bar_close, which must be set before this call.
  result.slippage_pct = slippage_pct(position.entry, result.bar_close, position.direction);
}

void record_result(lib::App& app, const PineResult& result, bool counted, const std::optional<std::string>& pending,
                   const DataDirFn& data_dir) {
  const auto written = [&]() -> Status {
    // The folder is only checked for being available; the write itself goes through the store held
    // in the application state.
    const auto dir = data_dir ? data_dir(app) : app.data_dir();
    const auto store = app.state<store::StoreManager>();
    if (!dir || !store) return fail("appDataDirUnavailable");
    std::string body;
    try {
      body = json::write_text(result);
    } catch (...) {
      // Turned into a status so that a failed serialisation is still reported and the event below
      // still goes out.
      return fail("storeWriteFailed");
    }
    return store::pine::update_action(*store, result.key, body, counted,
                                      pending ? std::optional<std::string_view>(*pending) : std::nullopt);
  }();
  if (!written)
    if (const auto bots = app.state<BotManager>()) bots->push_recent(result.symbol, "storeWriteFailed", written.error());
  try {
    // Sent after the write, so a listener that reads the row on this event finds the updated one
    // if the write succeeded.
    app.emit("pine:result", json::Value(result.key));
  } catch (...) {
    // The front end reads the rows again on its next refresh.
  }
}

std::string live_open_text(const PineResult& result) {
  return fmt::format("Pine LIVE open: {} {} {} at {} ({})", side_word(result.side), result.symbol,
                     number_or_unknown(result.filled_qty), number_or_unknown(result.fill_price), result.bot_name);
}

std::optional<std::string> notice_text(const PineResult& result) {
  if (result.outcome == "opened" || result.outcome == "flipped") return live_open_text(result);
  if (result.outcome == "closed") return std::nullopt;
  // An outcome other than the three above is appended as it stands, so a refusal text appears with
  // its key.
  return fmt::format("Pine bot action not executed: {} {} {} ({}) \u00b7 {}", side_word(result.side), result.symbol,
                     result.timeframe, result.bot_name, result.outcome);
}

}  // namespace velmora::bot::pinebot::act
