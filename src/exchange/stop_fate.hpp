#pragma once
// Whether a protective order fired, read one way by every caller: the book's protection tidy, the close of a position
// gone on the exchange, and a live strategy's stop upkeep and exchange-side close.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/providers/binance_http.hpp"

namespace velmora::vault {
struct ExchangeCredential;
}

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::exchange::orders {

enum class StopFate : std::uint8_t { NotFired, Fired, Undecided };

// A status answer as a fate. Filled or triggering: fired. Any other state, or an order the venue does not know
// (after the read side's waits): not fired. A read that failed (a rate limit, a 5xx, the network, the read itself
// refused): undecided, never "not fired".
StopFate fate_of(const providers::binance_http::BinanceResult<std::string>& status);

// The status read of one protective order, on Binance and every venue; an order the venue does not know yet is asked
// again after each of the read side's waits before it counts as not fired.
StopFate stop_fate(ExchangeManager& manager, const vault::ExchangeCredential& credential, std::string_view symbol,
                   std::int64_t id, std::stop_token stop = {});

// A position read made after the fate read outranks it: a position still open on the stop's side (any size) was not
// closed by that stop, whatever its status said, so its stop is put back as for one that did not fire.
inline StopFate against_position(StopFate fate, bool open_on_side) {
  return open_on_side ? StopFate::NotFired : fate;
}

// How long a flat position whose stop cannot be read waits before its close is recorded as the exchange's.
inline constexpr std::uint64_t kUndecidedFateMs = 10 * 60'000;

// Whether the wait for an unreadable fate is over. The first undecided read starts it: `since` is kept with the
// strategy's state or the book position, so the wait holds across a restart.
inline bool undecided_wait_over(std::optional<std::uint64_t>& since, std::uint64_t now) {
  if (!since) since = now;
  return now >= *since && now - *since >= kUndecidedFateMs;
}

// A placement refused because the venue holds no position to protect: the venue's own word for it (OKX 51169,
// the adapter's own check), or any refusal on Bybit, whose answer for a zero position is the generic 10001.
bool refusal_says_no_position(const providers::binance_http::BinanceError& error, std::string_view exchange_id);

// A placement whose reply was lost and whose lookup (after the read side's waits) found nothing: it was not placed.
// One the lookup could not read carries its request's key instead ("placed, unconfirmed") and stays undecided.
bool placement_lost(const providers::binance_http::BinanceError& error);

}  // namespace velmora::exchange::orders
