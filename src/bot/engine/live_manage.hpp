#pragma once
// The live side of the position book: the stop move to breakeven and the LiveExits the book calls.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bot/engine/position.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/venue.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine::live_manage {

struct PlaceSizedStop {
  double price = 0.0;
  bool operator==(const PlaceSizedStop&) const = default;
};
struct CancelStop {
  std::int64_t id = 0;
  bool operator==(const CancelStop&) const = default;
};
struct MoveStop {
  std::int64_t id = 0;
  double price = 0.0;
  bool operator==(const MoveStop&) const = default;
};
struct PlaceStop {
  double price = 0.0;
  bool operator==(const PlaceStop&) const = default;
};
using StopStep = std::variant<PlaceSizedStop, CancelStop, MoveStop, PlaceStop>;

std::vector<StopStep> breakeven_plan(const OpenPosition& position, exchange::venue::VenueMode mode);

std::string stop_move_query(std::string_view symbol, bool is_long, double stop_price, double quantity,
                            std::uint64_t timestamp);

// Binance: a reduce-only stop sized to what is left of the position, at `price`; its algoId, none when refused.
std::optional<std::int64_t> place_sized_stop(exchange::ExchangeManager& manager,
                                             const vault::ExchangeCredential& credential, const OpenPosition& position,
                                             double price, const exchange::SymbolRules& rules);

// Moves the armed breakeven stop to the entry on the exchange; true when the position changed. Failures go
// once into the bot's recent skips.
bool move_stop(lib::App& app, OpenPosition& position);

// Installs the live exits of the book (the live close, the stop move, rules, reduce-only orders, balance).
void install_live_exits(lib::App& app);

}  // namespace velmora::bot::engine::live_manage
