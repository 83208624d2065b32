#pragma once
// The whole portfolio in one small record for a remote reader (the paired desk, the Telegram status
// reply): running bots, open items against the account, today's result, recent skips, the kill switch.
// It reads each manager through one call of its own, one after the other, and writes nothing.
#include <cstdint>
#include <vector>

#include "desk_link/messages.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::portfolio {

// One live strategy's state as the snapshot needs it.
struct LiveStrategyState {
  bool enabled = false;
  double last_real_qty = 0.0;
  double last_entry_price = 0.0;
};

// What the snapshot reads of the live strategies; registered on the application handle by their
// owner. Without one there is no live strategy state and no live strategy result.
class LiveStrategies {
 public:
  virtual ~LiveStrategies() = default;
  virtual std::vector<LiveStrategyState> states() const = 0;
  // Their realised net result since the time, from the stored fills.
  virtual Result<double> realized_since(std::uint64_t since_ms) const = 0;
};

// n / (1 + 0.18 (n - 1)) to one decimal, halves away from zero; 0 for no item.
double effective_bets(std::uint32_t n);

// The record and whether today's result could be computed: the record's member stays a number (0 then)
// because the paired desk reads it as one, and a text that shows it says it is unavailable instead.
struct Reading {
  desk_link::DeskStatus status;
  bool today_known = false;
};

// Never fails: a missing manager counts as nothing, a missing data folder or store leaves today unknown.
Reading read(const lib::App& app);
// The record alone, as the desk link sends it.
desk_link::DeskStatus snapshot(const lib::App& app);

}  // namespace velmora::portfolio
