#pragma once
// The live step: once per engine tick a live strategy's real position is read, brought in line with its
// simulated cycle by market orders, guarded by a protective stop, and every real fill recorded; what goes
// out of the step's control halts the state with a note and stops the strategy.
//
// Everything runs on the engine task under the strategy manager's op_lock, taken by `step_all` for the
// whole stage; the exchange is awaited one request after the other.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bot/strategy/records.hpp"
#include "bot/strategy_live/plan.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "exchange/stop_fate.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::exchange {
class ExchangeManager;
}
namespace velmora::bot::strategy {
class StrategyManager;
}

namespace velmora::bot::strategy_live {

namespace bh = exchange::providers::binance_http;

struct PositionProbe {
  double qty = 0.0;  // signed: above 0 long
  double entry_price = 0.0;
  double unrealized = 0.0;
  bool operator==(const PositionProbe&) const = default;
};

// The exchange operations of the live step, each on the credential's venue; the step's tests script them.
class LiveExchange {
 public:
  virtual ~LiveExchange() = default;
  virtual bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const vault::ExchangeCredential& c) = 0;
  virtual bh::BinanceResult<exchange::SymbolRules> symbol_rules(const vault::ExchangeCredential& c,
                                                                std::string_view symbol) = 0;
  // The exchange status's futures price of the symbol, when it has one.
  virtual std::optional<double> futures_price(const vault::ExchangeCredential& c, std::string_view symbol) = 0;
  // Whether the protective order fired; a read that failed is undecided.
  virtual exchange::orders::StopFate stop_fate(const vault::ExchangeCredential& c, std::string_view symbol,
                                               std::int64_t id) = 0;
  virtual bh::BinanceResult<void> cancel_all(const vault::ExchangeCredential& c, std::string_view symbol) = 0;
  // True in hedge mode.
  virtual bh::BinanceResult<bool> position_mode(const vault::ExchangeCredential& c, std::string_view symbol) = 0;
  virtual bh::BinanceResult<std::uint64_t> open_orders(const vault::ExchangeCredential& c,
                                                       std::string_view symbol) = 0;
  virtual bh::BinanceResult<void> set_isolated_margin(const vault::ExchangeCredential& c,
                                                      std::string_view symbol) = 0;
  virtual bh::BinanceResult<void> set_leverage(const vault::ExchangeCredential& c, std::string_view symbol,
                                               std::uint8_t leverage) = 0;
  // Both fit the strategy's resting stop to the new size where the venue's stops carry one (`fit`: see
  // exchange::ProtectiveFit).
  virtual bh::BinanceResult<exchange::MarketFill> market_order(const vault::ExchangeCredential& c,
                                                               std::string_view symbol, bool buy, double qty,
                                                               std::string_view client_order_id,
                                                               exchange::ProtectiveFit* fit = nullptr) = 0;
  virtual bh::BinanceResult<exchange::MarketFill> close_position(const vault::ExchangeCredential& c,
                                                                 std::string_view symbol, double qty, bool long_side,
                                                                 exchange::ProtectiveFit* fit = nullptr) = 0;
  virtual bh::BinanceResult<void> cancel_protective(const vault::ExchangeCredential& c, std::string_view symbol,
                                                    std::int64_t id) = 0;
  virtual bh::BinanceResult<std::int64_t> place_protective(const vault::ExchangeCredential& c,
                                                           std::string_view symbol, double trigger_price,
                                                           bool is_long) = 0;
  // A reduce-only stop of `qty` (Binance; the venues place their own form).
  virtual bh::BinanceResult<std::int64_t> place_sized_protective(const vault::ExchangeCredential& c,
                                                                 std::string_view symbol, double trigger_price,
                                                                 bool is_long, double qty) = 0;
  // The symbol's protective orders, own and (when asked) others' on the closing side.
  virtual bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const vault::ExchangeCredential& c,
                                                                         std::string_view symbol,
                                                                         const exchange::ListingAsk& ask) = 0;
  virtual bh::BinanceResult<void> cancel_listed(const vault::ExchangeCredential& c, std::string_view symbol,
                                                const exchange::OwnProtective& order) = 0;
  // Where the venue moves a stop in place (OKX, Bybit): the id that now names it.
  virtual bh::BinanceResult<std::int64_t> move_stop(const vault::ExchangeCredential& c, std::string_view symbol,
                                                    std::int64_t id, double trigger_price) = 0;
};

// The exchange operations through the exchange manager (Binance, or the venue adapter).
class ManagerExchange final : public LiveExchange {
 public:
  ManagerExchange(exchange::ExchangeManager& manager, std::stop_token stop) : manager_(manager), stop_(stop) {}
  bh::BinanceResult<exchange::AccountSnapshot> account_snapshot(const vault::ExchangeCredential& c) override;
  bh::BinanceResult<exchange::SymbolRules> symbol_rules(const vault::ExchangeCredential& c,
                                                        std::string_view symbol) override;
  std::optional<double> futures_price(const vault::ExchangeCredential& c, std::string_view symbol) override;
  exchange::orders::StopFate stop_fate(const vault::ExchangeCredential& c, std::string_view symbol,
                                       std::int64_t id) override;
  bh::BinanceResult<void> cancel_all(const vault::ExchangeCredential& c, std::string_view symbol) override;
  bh::BinanceResult<bool> position_mode(const vault::ExchangeCredential& c, std::string_view symbol) override;
  bh::BinanceResult<std::uint64_t> open_orders(const vault::ExchangeCredential& c, std::string_view symbol) override;
  bh::BinanceResult<void> set_isolated_margin(const vault::ExchangeCredential& c, std::string_view symbol) override;
  bh::BinanceResult<void> set_leverage(const vault::ExchangeCredential& c, std::string_view symbol,
                                       std::uint8_t leverage) override;
  bh::BinanceResult<exchange::MarketFill> market_order(const vault::ExchangeCredential& c, std::string_view symbol,
                                                       bool buy, double qty, std::string_view client_order_id,
                                                       exchange::ProtectiveFit* fit = nullptr) override;
  bh::BinanceResult<exchange::MarketFill> close_position(const vault::ExchangeCredential& c, std::string_view symbol,
                                                         double qty, bool long_side,
                                                         exchange::ProtectiveFit* fit = nullptr) override;
  bh::BinanceResult<void> cancel_protective(const vault::ExchangeCredential& c, std::string_view symbol,
                                            std::int64_t id) override;
  bh::BinanceResult<std::int64_t> place_protective(const vault::ExchangeCredential& c, std::string_view symbol,
                                                   double trigger_price, bool is_long) override;
  bh::BinanceResult<std::int64_t> place_sized_protective(const vault::ExchangeCredential& c, std::string_view symbol,
                                                         double trigger_price, bool is_long, double qty) override;
  bh::BinanceResult<exchange::ProtectiveListing> own_protectives(const vault::ExchangeCredential& c,
                                                                 std::string_view symbol,
                                                                 const exchange::ListingAsk& ask) override;
  bh::BinanceResult<void> cancel_listed(const vault::ExchangeCredential& c, std::string_view symbol,
                                        const exchange::OwnProtective& order) override;
  bh::BinanceResult<std::int64_t> move_stop(const vault::ExchangeCredential& c, std::string_view symbol,
                                            std::int64_t id, double trigger_price) override;

 private:
  exchange::ExchangeManager& manager_;
  std::stop_token stop_;
};

// The account's position in exactly this symbol; none held reads as all zeros.
bh::BinanceResult<PositionProbe> probe_position(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                                std::string_view symbol);

// One live step of the strategy. reset_at: the last vault reset while trading live, 0 for none.
void step_live_cycle(lib::App& app, LiveExchange& ex, std::string_view id, std::uint64_t reset_at,
                     const vault::ExchangeCredential& credential);

// What keeping the stop came to.
//   Kept: a stop of the strategy's rests where it belongs, or nothing could be decided this step.
//   PlacementFailed: nothing of anyone's covers the position and no stop could be placed.
//   OthersProtect: no stop of the strategy's could be placed, but someone else's covers the position.
//   CancelRefused: a stop of the strategy's that should go still rests (`refused_cancel` names it).
//   PositionGone: a placement was refused and the position read after it is flat: the exchange closed it.
enum class StopUpkeep : std::uint8_t { Kept, PlacementFailed, OthersProtect, CancelRefused, PositionGone };

struct StopUpkeepResult {
  StopUpkeep upkeep = StopUpkeep::Kept;
  std::optional<std::int64_t> refused_cancel;
  bool first_refusal = false;  // the placement was refused now, not skipped as refused before
  std::optional<PositionProbe> position;  // the position as read after the step's own reading, when it was
};

// Keeps the protective stop beside a position of `qty` (0 when flat) as the exchange lists it; a flat position's
// stops are let go.
StopUpkeepResult replace_protective_stop(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::optional<double> cycle_stop, double qty,
                                         double price, const exchange::SymbolRules& rules, LiveState& state,
                                         StopMemory& memory);

// Cancels every protective order of the strategy's still resting on the symbol (`flat`: the position read flat).
// The stop fields are cleared once none is left; otherwise they name one that rests, whose cancel was refused (the
// answer) or could not be tried (a listing that could not be read).
std::optional<std::int64_t> cancel_own_protectives(LiveExchange& ex, const vault::ExchangeCredential& credential,
                                                   std::string_view symbol, LiveState& state, bool flat);

// Sets `closedSeq` to the open cycle's seq and closes it now, or queues the close when it cannot be priced.
void close_cycle(lib::App& app, strategy::StrategyManager& manager, std::string_view id, strategy::ExitReason reason,
                 LiveState& state);

// The engine tick's live-strategy stage.
void step_all(lib::App& app, LiveExchange& ex);
void step_all(lib::App& app);

}  // namespace velmora::bot::strategy_live
