#pragma once
// The Binance branch of the venue-neutral operations: the trading rules of one symbol.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exchange/providers/binance_http.hpp"

namespace velmora::exchange {

class ExchangeManager;

// The trading rules of one symbol on one venue; exists only with both steps above 0.
struct SymbolRules {
  std::optional<double> market_max_qty;  // absent when the venue gives none, or 0 or less
  double step_size = 0.0;
  double min_qty = 0.0;
  double tick_size = 0.0;
  double min_notional = 0.0;
  bool trading = true;
  bool operator==(const SymbolRules&) const = default;
};

// A stop or take-profit resting on a symbol that the application placed itself.
struct OwnProtective {
  std::string order;            // the venue's order id (Binance: the algoId), what a cancel of it names
  std::int64_t id = 0;          // the protective id a position records it by
  bool take_profit = false;
  double trigger = 0.0;
  std::optional<double> size;   // in the symbol's base asset; none: it closes the whole position
  std::uint64_t placed_at = 0;  // its own time as listed, 0 when the listing gives none
  // The venue shows it closing the whole position (Binance's and BingX's closePosition, Gate's auto-size order,
  // Bitget's position stop, OKX's closeFraction, Bybit's position slot), whatever its reduce-only flag says.
  bool closes_position = false;
  bool operator==(const OwnProtective&) const = default;
};

// An order that closes the whole position (whatever size or reduce-only flag it is listed with), or one sized for
// at least what is held (reduce-only, so more is fine).
inline bool covers_held(const OwnProtective& o, double held) {
  return o.closes_position || !o.size || *o.size + std::max(held, 1.0) * 1e-9 >= held;
}

// A stop that closes the whole position of its direction, whatever its reduce-only flag: Binance takes one such
// stop a direction, so beside one a new stop goes sized.
inline bool closes_whole(const OwnProtective& o) { return !o.take_profit && (o.closes_position || !o.size); }

// The newest of listed orders: by their own time, then by id; none of none.
inline const OwnProtective* newest_listed(std::span<const OwnProtective* const> orders) {
  const OwnProtective* out = nullptr;
  for (const auto* o : orders)
    if (!out || std::tie(o->placed_at, o->id) > std::tie(out->placed_at, out->id)) out = o;
  return out;
}

// An own protective order placed again under a new id (for a new size), the old one cancelled after it.
struct ProtectiveReplacement {
  std::int64_t old_id = 0;
  std::int64_t new_id = 0;
  bool operator==(const ProtectiveReplacement&) const = default;
};

// What a market order may do to the protective orders resting on its symbol where they carry the position's size:
// the application's own are placed again for the new size. Going in, `named`: the protective ids the caller's state
// names for the symbol, its own whatever the registries still know. Coming out, `replaced`: the orders that took
// a new id, in the order they were placed; each new id also takes the old one's place in `named`, so that the next
// chunk of the same close still knows it.
struct ProtectiveFit {
  std::vector<std::int64_t> named;
  std::vector<ProtectiveReplacement> replaced;
};

// The id after the replacements, followed in the order they were made; none stays none.
inline void follow_replacements(std::span<const ProtectiveReplacement> replaced, std::optional<std::int64_t>& id) {
  for (const ProtectiveReplacement& r : replaced)
    if (id == r.old_id) id = r.new_id;
}

// The own protective orders resting on a symbol, one read. Orders the application did not place are never in
// `orders`; those of others that would close the position are in `others` when asked for.
struct ProtectiveListing {
  std::vector<OwnProtective> orders;
  // Not the application's: stops and take-profits on the position's closing side that close it (close-position)
  // or only reduce it (reduce-only, `size` set). Their `id` is the venue's order number, never a protective id.
  std::vector<OwnProtective> others;
  double tolerance = 0.0;  // how far two triggers may lie apart and still be one price
  bool managed = true;     // false where the venue keeps the protection on the position itself (Bybit, OKX)
  bool operator==(const ProtectiveListing&) const = default;
};

// What a caller adds to the listing: the protective ids its book names, listed as own whatever the registries
// still know of them, and the position's direction, when the orders of others that close it are wanted.
struct ListingAsk {
  std::vector<std::int64_t> named;
  std::optional<bool> others_closing_long;
  // The listing speaks for the book (`named` is all it names on the symbol): stored requests of orders it no
  // longer shows may go.
  bool prune = false;
  // The levels the caller expects of its own stop and take-profit. Where the venue keeps them on the position
  // itself (Bybit), a slot at that level is the application's own, any other level someone else's.
  std::optional<double> stop_level;
  std::optional<double> take_level;
};

// A stop placement as things stood when it was sent: its level, the size it carried and the orders listed then (each
// by its venue id, kind, trigger and size, as a set). Two placements are the same when nothing of these changed.
struct StopAttempt {
  double level = 0.0;
  double size = 0.0;
  std::vector<std::string> listed;  // sorted
  bool operator==(const StopAttempt&) const = default;
};
StopAttempt stop_attempt(double level, double size, const ProtectiveListing* listing);
// Levels on the same tick (half a tick apart at most; a millionth of the level without a tick), the same size to
// the step's precision, and the same orders listed.
bool same_attempt(const StopAttempt& was, const StopAttempt& now, double tick);

// Placements whose reply was lost and whose lookup found nothing, in a row, as things stood. Such a placement was
// not made: it is sent again on the next pass or step, but after three in a row as things stand it is held back
// until the level, the size or the listing changes, or a placement is answered.
inline constexpr int kLostPlacementsHeld = 3;
struct LostPlacements {
  StopAttempt at;
  int count = 0;
};
// One more lost placement as things stand now; a change starts the count again.
void count_lost(std::optional<LostPlacements>& memory, StopAttempt now, double tick);
// Whether a placement as things stand now is held back.
bool lost_held(const std::optional<LostPlacements>& memory, const StopAttempt& now, double tick);

}  // namespace velmora::exchange

namespace velmora::exchange::live_orders {

// One public GET of the futures exchange information for the symbol (after the symbol check).
providers::binance_http::BinanceResult<SymbolRules> symbol_rules(ExchangeManager& manager, std::string_view symbol,
                                                                 std::stop_token stop = {});

// The rules of the first entry named exactly `symbol`, or none.
std::optional<SymbolRules> parse_symbol_rules(std::string_view body, std::string_view symbol);

}  // namespace velmora::exchange::live_orders
