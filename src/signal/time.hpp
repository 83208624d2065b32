#pragma once
// Date-time texts of the service read into milliseconds, and the two timing rules built on
// them: whether an entry may fill now, and which exit an outcome gives a position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/engine/position.hpp"
#include "signal/records.hpp"

namespace velmora::signal::time {

// A date, a space, "T" or "t", a clock time with an optional fraction, and a zone ("Z" or
// ±HH:MM), white space around it allowed. Milliseconds since 1970-01-01T00:00:00Z, or
// nothing for anything else, an out-of-range field or a time before 1970.
std::optional<std::uint64_t> parse_ts_ms(std::string_view text);

enum class EntryDecision : std::uint8_t { Enter, Wait, Crossed };

// During its first 300 s a signal still takes a price up to 0.5 % worse than the entry while
// it lies strictly between the stop and the first target; later only the entry or better.
EntryDecision entry_time(const Signal& s, double price, std::uint64_t now);

struct OutcomeExit {
  bool price_usable = false;
  double exit_price = 0.0;
  std::optional<std::string> invalidation_reason;
  std::string exit_reason;  // "tp", "sl", "breakeven" or "invalidated"
  std::uint64_t exit_at_ms = 0;
  bool operator==(const OutcomeExit&) const = default;
};

// The exit the service's outcome gives the position, or nothing when it does not apply to it.
// market: what the caller expects for the position, "spot" or "futures".
std::optional<OutcomeExit> outcome_time(const bot::engine::OpenPosition& p, const OstrelOutcome& o,
                                        bool has_max_loss, std::string_view market);

}  // namespace velmora::signal::time
