#pragma once
// Runs one item of the user's book (a signal-bot position or a strategy cycle, real or candidate)
// along a price path for the risk view, on a copy: the real item is never changed.
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "bot/engine/position.hpp"
#include "bot/strategy/bar.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"

namespace velmora::bot::strategy {

enum class ItemSource : std::uint8_t { Signal, Manual, Dca, Grid };
std::string_view item_source_name(ItemSource s);
ItemSource item_source(const bot::engine::OpenPosition& position);
ItemSource item_source(const StrategyParams& params);

struct PositionItem {
  bot::engine::OpenPosition position;
  std::optional<double> max_loss_pct;
};

// The bot's drawdown data of a strategy cycle.
struct CycleDrawdown {
  double max_drawdown_pct = 0.0;
  double peak_equity = 0.0;
  double budget = 0.0;
  double realized_quote = 0.0;
};

struct CycleItem {
  CycleState cycle;
  std::optional<CycleDrawdown> drawdown;
};

struct BookItem {
  std::variant<PositionItem, CycleItem> item;
  double mark = 0.0;
  double weight = 1.0;
};

struct PathOutcome {
  std::optional<std::string> exit;  // how the item ended on the path; none when it survived
  double pnl_delta = 0.0;           // (result at the end − result at the mark) × weight
  bool operator==(const PathOutcome&) const = default;
};

PathOutcome run_candidate(const BookItem& item, std::span<const StrategyBar> path);

// The liquidation price of an item; none for the spot bot, a cycle without one or an unusable entry.
std::optional<double> item_liq_price(const BookItem& item);

}  // namespace velmora::bot::strategy
