#pragma once
// What the book and the closes ask of live trading. The live side registers an implementation with the
// application; without one every live step fails as an unreachable exchange would, and the positions stay.
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "exchange/live_orders.hpp"
#include "store/trades.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

// The order rules of a symbol that a partial take needs.
struct QuantityRules {
  double step = 0.0;
  double min_qty = 0.0;
};

struct ReduceFill {
  double avg_price = 0.0;
  double filled = 0.0;
  // The position's protective orders placed again for the size left under a new id, for the book to name them.
  std::vector<exchange::ProtectiveReplacement> replaced;
};

class LiveExits {
 public:
  virtual ~LiveExits() = default;

  // Closes the exchange position at market and builds its trade from the fills; an error code such as
  // "liveKeyReplacedHeld", "liveVaultLocked", "liveDirectionMismatch" or "liveCloseFailed" otherwise.
  virtual Result<store::TradeRecord> close_live_position(lib::App& app, const OpenPosition& position,
                                                         std::string_view reason, double price) = 0;
  // Moves the protective stop to the entry once the breakeven is armed; true when the position changed.
  // Records its own failures.
  virtual bool move_stop(lib::App& app, OpenPosition& position) = 0;
  virtual Result<QuantityRules> symbol_rules(lib::App& app, const vault::ExchangeCredential& credential,
                                             std::string_view symbol) = 0;
  // A reduce-only market order of the quantity on the side that shrinks the position, on the venue of the
  // credential; an error for a venue without an order path. The position's own protective orders that carry a size
  // are fitted to what is left where the venue's do.
  virtual Result<ReduceFill> reduce_market_order(lib::App& app, const vault::ExchangeCredential& credential,
                                                 const OpenPosition& position, double qty) = 0;
  // The account's totalWalletBalance.
  virtual Result<double> wallet_balance(lib::App& app, const vault::ExchangeCredential& credential) = 0;
};

}  // namespace velmora::bot::engine
