#pragma once
// The exit rules of one position at one price, and the pass over the whole book that applies them on
// every engine tick.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "bot/engine/live_exits.hpp"
#include "bot/engine/position.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine::book {

// How a level that the price crossed becomes the exit price.
enum class FillMode : std::uint8_t {
  Gapped,   // paper, not touched in the last minute: a stop exits at the observed price
  AtLevel,  // paper touched in the last minute, and every candle of a catch-up: at the level
  AtPrice,  // live: at the observed price
};

struct ExitDecision {
  // "liquidation", "sl", "breakeven", "tp", "horizon" or "max_loss"; none: no exit.
  std::optional<std::string> reason;
  double price = 0.0;
  bool plan_changed = false;  // this evaluation took the partial or armed the breakeven
  bool vetoed = false;
  bool operator==(const ExitDecision&) const = default;
};

// Decides for the price x at time t; takes the partial and arms the breakeven in place. An armed
// breakeven applies from the next evaluation on.
ExitDecision evaluate_exit(OpenPosition& position, double x, std::uint64_t t, bool vetoed,
                           std::optional<double> max_loss_pct, FillMode mode);

enum class CatchUpOutcome : std::uint8_t { Closed, CaughtUp, Nothing, Skipped };
// The paper catch-up, run first for every paper position: it records, saves and skips by itself.
using CatchUpStep = std::function<CatchUpOutcome(lib::App& app, const OpenPosition& position, std::uint64_t now_ms,
                                                 std::optional<double> max_loss_pct)>;

// One pass over a copy of the book, one position after another: held, caught up, vetoed, unprotected,
// then the exit rules at the current price, with the close, partial, stop move and save they call for.
void run_book(lib::App& app, const CatchUpStep& catch_up = {}, std::stop_token stop = {});

// The quantity of a live partial take: the fraction of qty floored to the step; none when it comes to
// nothing, falls below the minimum or would close the whole position.
std::optional<double> partial_quantity(double fraction, double qty, const QuantityRules& rules);

}  // namespace velmora::bot::engine::book
