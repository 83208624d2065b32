#pragma once
// The list of signals the bots may still act on: insertion with duplicates, supersession by regenerated
// signals, expiry and a cap; removal by id; the copy newest first. Callers hold the signal list lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signal/records.hpp"

namespace velmora::signal {

inline constexpr std::size_t kMaxSignals = 500;
inline constexpr std::size_t kMaxSupersededIds = 1000;

struct SignalList {
  std::deque<Signal> signals;               // insertion order, front = earliest
  std::deque<std::string> superseded_ids;  // oldest first
};

struct InsertResult {
  std::vector<Signal> superseded;
  bool inserted = false;
};

// A signal's created_at in ms; 0 when it does not read.
std::uint64_t created_ms(const Signal& s);

// Same symbol and timeframe, an absent timeframe being the empty text.
bool same_key(const Signal& a, const Signal& b);

InsertResult insert_signal(SignalList& list, Signal signal, std::uint64_t now);
void remember_superseded(SignalList& list, std::string id);
// Takes every listed signal whose id is given out of the list, in list order.
std::vector<Signal> take_by_ids(SignalList& list, const std::vector<std::string>& ids);
std::optional<std::string> symbol_of_id(const SignalList& list, std::string_view id);
// Copies, newest created first; equal created times most recently inserted first; unreadable last.
std::vector<Signal> sorted_recent(const SignalList& list);
// (id, created ms) of every listed signal, front to back.
std::vector<std::pair<std::string, std::uint64_t>> held_ids(const SignalList& list);

}  // namespace velmora::signal
