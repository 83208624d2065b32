#pragma once
// The one source of the protective ids (the venues' client ids are made from them) and of Binance's request keys.
// An id reads `ms * 10 + kind`: the wall clock's millisecond when it was made (`created_at_of_id`) and the kind
// digit, 0 a stop and 1 a take-profit (OKX's take-profit beside its stop is the stop's id + 1). No id is made
// twice in a process: one whose millisecond is taken already goes to the next free step of 10, so the time read
// back from it stays within the ids made in that burst. Ids stored before a restart are stepped over once seen.
#include <cstdint>
#include <string_view>

namespace velmora::exchange::protective_ids {

// A fresh id of that kind, above every id made or seen before in this process. The clock is
// providers::binance_http::now_ms (tests freeze it with use_clock).
std::int64_t next(bool take_profit = false);
// Every id made from now on lies above `id`: called with the ids the data folder holds as they are loaded. A number
// whose millisecond lies more than a year past the clock (a venue's own order number, a hash) is no id of this
// source and is passed over.
void seen(std::int64_t id);
// The id of something a venue shows without one of the application's (a Bybit position slot, `slot` naming the
// market and the kind): made the first time the slot is asked at `level`, the same id while it stays there.
std::int64_t slot_id(std::string_view slot, std::string_view level, bool take_profit);
// Back to the state of a fresh process (tests).
void reset();

}  // namespace velmora::exchange::protective_ids
