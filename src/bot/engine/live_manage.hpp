#pragma once
// The live side of the position book: the stop move to breakeven and the LiveExits the book calls.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bot/engine/position.hpp"
#include "exchange/venue.hpp"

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

// Moves the armed breakeven stop to the entry on the exchange; true when the position changed. Failures go
// once into the bot's recent skips.
bool move_stop(lib::App& app, OpenPosition& position);

// Installs the live exits of the book (the live close, the stop move, rules, reduce-only orders, balance).
void install_live_exits(lib::App& app);

}  // namespace velmora::bot::engine::live_manage
