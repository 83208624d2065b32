#pragma once
// Opening a real position for a bot: the account and symbol checks, isolated margin and leverage, the market
// entry with the own client id, its confirmation, and the protective stop and take-profit placed at once (or
// the position closed again when no stop can rest).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "bot/engine/position.hpp"
#include "bot/engine/take_profit.hpp"
#include "bot/level.hpp"
#include "bot/records.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "signal/records.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::bot {
class BotManager;
}

namespace velmora::bot::engine::live {

namespace bh = exchange::providers::binance_http;

// The pause between attempts of the confirmation, the stop placement and the flattening.
inline constexpr std::chrono::milliseconds kRetryPause{1000};

// How the exchange steps wait between attempts; the stop token ends a wait early (the attempt still runs).
struct Pacing {
  std::chrono::milliseconds pause = kRetryPause;
  std::stop_token stop;
};

struct LiveEntry {
  std::optional<std::int64_t> stop_algo_id;
  std::optional<std::int64_t> tp_algo_id;
  std::string tp_target = "tp1";
  std::optional<std::string> tp_fallback_from;
  double tp = 0.0;
  double entry = 0.0;
  double qty = 0.0;
  std::int64_t entry_order_id = 0;
  double sl = 0.0;
  bool operator==(const LiveEntry&) const = default;
};

struct LiveOpenError {
  std::string code;
  bool entry_sent = false;  // the order was accepted and may still fill
  bool operator==(const LiveOpenError&) const = default;
};

using LiveOpenOutcome = std::expected<LiveEntry, LiveOpenError>;

// "liveLeverageRejected", "liveSymbolNotTrading", "liveMarginTypeRejected" or "liveExchangeCheckFailed".
std::string map_binance_error(const bh::BinanceError& error);

// The leverage set on the exchange: the caller's (0 counts as 1), lowered to what the notional needs on the
// bot's capital.
std::uint8_t effective_leverage(std::uint8_t leverage, double notional, double capital);
// The stop lies far enough from the price for an isolated position of leverage `l` not to be liquidated first.
bool stop_within_liquidation(double price, double stop, std::uint8_t l);
// During the pilot: min(notional, max(1.1 x minimum notional, 50)).
double pilot_notional(double notional, double min_notional);
// The order quantity: whole steps of the raw quantity, zero below the minimum, at most the market maximum.
double entry_quantity(double raw, const exchange::SymbolRules& rules);
// Whole ticks nearest to the price, to 8 decimals; 0 without a positive tick and price.
double nearest_tick(double price, double tick);

// One exchange symbol opened by one caller at a time, across the engine tick, user trades and alert paths.
class SymbolHold {
 public:
  // Empty when another open holds the symbol on that exchange.
  static std::optional<SymbolHold> take(std::string_view exchange_id, std::string_view symbol);
  SymbolHold(SymbolHold&& other) noexcept : key_(std::exchange(other.key_, {})) {}
  SymbolHold& operator=(SymbolHold&&) = delete;
  SymbolHold(const SymbolHold&) = delete;
  ~SymbolHold();

 private:
  explicit SymbolHold(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

struct Protection {
  std::optional<std::int64_t> stop_algo_id;
  std::optional<std::int64_t> tp_algo_id;
  std::string tp_target = "tp1";
  std::optional<std::string> tp_fallback_from;
  double tp = 0.0;
  bool operator==(const Protection&) const = default;
};

// The stop (up to three attempts), then one take-profit once it rests. Without a stop the position is
// flattened: "liveProtectiveStopFailed" when that worked, else success without protective orders.
Result<Protection> place_protection(const TakeProfitTarget& target, exchange::ExchangeManager& exchange,
                                    BotManager& bots, const vault::ExchangeCredential& credential,
                                    const signal::Signal& plan, const exchange::MarketFill& fill,
                                    double reference_price, double tick_size, const Pacing& pacing = {});

// Up to three market closes of `quantity`, each followed by an account read; true once the symbol shows no
// position (its orders are then cancelled).
bool flatten_unprotected(std::string_view symbol, double quantity, exchange::ExchangeManager& exchange,
                         const vault::ExchangeCredential& credential, bool long_side, const Pacing& pacing = {});
// The same closes, after which only the application's own orders of the symbol, `own` as listed before (a venue
// may no longer tell them once the position is gone) and those a listing then shows, are cancelled: the user's stay.
bool flatten_keeping_others(std::string_view symbol, double quantity, exchange::ExchangeManager& exchange,
                            const vault::ExchangeCredential& credential, bool long_side,
                            std::span<const exchange::OwnProtective> own, const Pacing& pacing = {});

// The whole sequence for a planned entry. `levels` (take-profit, stop) replace the plan's own after the fill.
// Right before the entry order goes out the planned position (the caller's, else one made from the plan) is
// filed in the entry journal; an open that sent no order takes it out again. On success the caller takes it
// out (journal::remove) once the position is in the book.
LiveOpenOutcome open_live_position(const std::optional<std::pair<Level, Level>>& levels,
                                  const TakeProfitTarget& target, lib::App& app, const BotConfig& config,
                                  const signal::Signal& plan, double price, double notional, std::uint8_t leverage,
                                  const Pacing& pacing = {}, const OpenPosition* planned = nullptr);

// The live open of an accepted signal or user trade: the plan's own stop and targets, no levels after the fill;
// pauses end early when the application stops.
Result<LiveEntry> open_for_signal(lib::App& app, const BotConfig& config, const signal::Signal& plan,
                                  const TakeProfitTarget& target, double price, double notional,
                                  std::uint8_t leverage, const OpenPosition* planned = nullptr);

}  // namespace velmora::bot::engine::live
