#pragma once
// The resting stop and take-profit of a live position (Binance conditional "algo" orders), and the account's
// position mode, isolated margin, leverage and resting orders of a symbol.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/codec.hpp"

namespace velmora::vault {
struct ExchangeCredential;
}

namespace velmora::exchange {

class ExchangeManager;

struct RawAlgo {
  std::int64_t algo_id = 0;
  std::optional<std::string> algo_status;
};

// Read by the foreign-fill watch.
struct RawAlgoOutcome {
  json::Value actual_order_id;  // a number or a text
  std::optional<std::string> algo_status;
};

struct RawOrderClient {
  std::string client_order_id;
};

struct RawDualSide {
  bool dual_side_position = false;
};

}  // namespace velmora::exchange

namespace velmora::exchange::live_orders {

std::string protective_query(std::string_view symbol, bool is_long, bool take_profit, double trigger_price,
                             std::uint64_t timestamp);
// A reduce-only order of `quantity`, the form Binance takes beside a close-position order of the same direction.
std::string sized_protective_query(std::string_view symbol, bool is_long, bool take_profit, double trigger_price,
                                   double quantity, std::uint64_t timestamp);

// Binance only: the leverage request, its body dropped.
providers::binance_http::BinanceResult<void> set_leverage(ExchangeManager& manager,
                                                          const vault::ExchangeCredential& credential,
                                                          std::string_view symbol, std::uint8_t leverage,
                                                          std::stop_token stop = {});

}  // namespace velmora::exchange::live_orders

namespace velmora::exchange::orders {

namespace bh = providers::binance_http;

// How long the read side can lag a fresh algo order: an order it does not know yet is asked again after each.
inline constexpr std::array<std::chrono::milliseconds, 2> kReadSideWaits{std::chrono::milliseconds(300),
                                                                         std::chrono::milliseconds(600)};

// A placement the venue may hold although nothing confirmed it: the reply was lost or the read after it failed,
// and the listing that looks for it could not be read either. An `Unknown` outcome that carries the stored
// request's key (Binance: the request's own key, the venues: the protective id). Callers treat it as undecided:
// nothing sent again, nothing cancelled or closed; the next listing settles it.
inline constexpr std::string_view kPlacedUnconfirmed = "placed, unconfirmed";
inline bh::BinanceError placed_unconfirmed(std::int64_t key) {
  return {bh::BinanceError::Kind::Unknown, key, std::string(kPlacedUnconfirmed)};
}
inline std::optional<std::int64_t> unconfirmed_key(const bh::BinanceError& e) {
  if (e.kind != bh::BinanceError::Kind::Unknown || e.msg != kPlacedUnconfirmed) return std::nullopt;
  return e.code;
}

// The protective id: Binance's algoId (recorded as own when above 0).
bh::BinanceResult<std::int64_t> place_protective(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                                 std::string_view symbol, double trigger_price, bool is_long,
                                                 bool take_profit, std::stop_token stop = {});
// Binance: a reduce-only stop or take-profit of `quantity` (in the base asset, on the step); the venues place
// their own form, which carries the position's size.
bh::BinanceResult<std::int64_t> place_sized_protective(ExchangeManager& manager,
                                                       const vault::ExchangeCredential& credential,
                                                       std::string_view symbol, double trigger_price, bool is_long,
                                                       bool take_profit, double quantity, std::stop_token stop = {});
// What a reduce-only order may carry of `held`: whole steps, rounded down; 0 below the symbol's minimum.
double sized_quantity(double held, const SymbolRules& rules);
// Binance's refusal of a close-position order while one of that direction rests.
bool close_position_exists(const bh::BinanceError& error);
// Binance: one algo order request (`query` carries its timestamp `at`). The request is recorded before it goes
// out and its algoId as own once answered.
bh::BinanceResult<std::int64_t> send_algo_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                                std::string_view symbol, bool take_profit, double trigger,
                                                std::uint64_t at, const std::string& query, std::stop_token stop = {});
// The order's state; an order Binance does not know yet (-2013) is asked again after each of kReadSideWaits.
bh::BinanceResult<std::string> algo_status(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                           std::string_view symbol, std::int64_t id, std::stop_token stop = {});
// A cancel refused as unknown (Binance -2011/-2013, a venue's not-found) succeeds only once the symbol's open plain
// and conditional orders are read and the order is not among them; otherwise the refusal is answered.
bh::BinanceResult<void> cancel_protective(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                          std::string_view symbol, std::int64_t id, std::stop_token stop = {});
// Whether Binance still lists the order among the symbol's open plain or conditional orders.
bh::BinanceResult<bool> protective_rests(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::int64_t id, std::stop_token stop = {});

// True in hedge mode; an unreadable reply is `NetworkUnavailable`.
bh::BinanceResult<bool> position_mode(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                      std::string_view symbol, std::stop_token stop = {});
// -4046 (already isolated) is success.
bh::BinanceResult<void> set_isolated_margin(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                            std::string_view symbol, std::stop_token stop = {});
// -1000 on the first call: one more call after 400 ms.
bh::BinanceResult<void> set_leverage(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                     std::string_view symbol, std::uint8_t leverage, std::stop_token stop = {});

// Plain and algo orders resting on the symbol.
bh::BinanceResult<std::uint64_t> open_orders(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, std::stop_token stop = {});
// After the position's size changed: own protective orders that carry a size (the venues' reduce-only ones,
// Binance's reduce-only ones) are placed again for the new size, then the old ones cancelled; `named`, the ids the
// caller's book names for the symbol, count as own whatever the registries still know. Close-position orders cover
// any size and are left alone, as is every order of someone else's. Answers the orders that took a new id, for the
// book to name them; a failure after some were replaced answers those, and the rest keep their old size.
bh::BinanceResult<std::vector<ProtectiveReplacement>> fit_protectives(ExchangeManager& manager,
                                                                     const vault::ExchangeCredential& credential,
                                                                     std::string_view symbol, std::stop_token stop = {},
                                                                     std::span<const std::int64_t> named = {});
// The application's own stops and take-profits resting on the symbol. Own on Binance: the own-order registry, or
// an unanswered request of the same kind and trigger placed just before the order's creation time (then recorded
// as own); on the venues: the own client id, or the kind, trigger and time of a stored request. An order the
// ask names is own in any case. With `ask.others_closing_long`, the orders of others that close that position
// are listed apart.
bh::BinanceResult<ProtectiveListing> own_protectives(ExchangeManager& manager,
                                                     const vault::ExchangeCredential& credential,
                                                     std::string_view symbol, const ListingAsk& ask = {},
                                                     std::stop_token stop = {});
// Cancels one listed order; an order gone meanwhile counts as cancelled.
bh::BinanceResult<void> cancel_listed(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                      std::string_view symbol, const OwnProtective& order, std::stop_token stop = {});
// Both cancels are always sent; the first failure is returned.
bh::BinanceResult<void> cancel_all(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                   std::string_view symbol, std::stop_token stop = {});

}  // namespace velmora::exchange::orders

namespace velmora::json {

template <>
struct Codec<exchange::RawAlgo> : RecordCodec<exchange::RawAlgo> {
  using T = exchange::RawAlgo;
  static constexpr std::string_view kName = "RawAlgo";
  static constexpr auto kFields = std::tuple{required("algoId", &T::algo_id), defaulted("algoStatus", &T::algo_status)};
};

template <>
struct Codec<exchange::RawAlgoOutcome> : RecordCodec<exchange::RawAlgoOutcome> {
  using T = exchange::RawAlgoOutcome;
  static constexpr std::string_view kName = "RawAlgoOutcome";
  static constexpr auto kFields = std::tuple{defaulted<AnyValue>("actualOrderId", &T::actual_order_id),
                                             defaulted("algoStatus", &T::algo_status)};
};

template <>
struct Codec<exchange::RawOrderClient> : RecordCodec<exchange::RawOrderClient> {
  using T = exchange::RawOrderClient;
  static constexpr std::string_view kName = "RawOrderClient";
  static constexpr auto kFields = std::tuple{defaulted("clientOrderId", &T::client_order_id)};
};

template <>
struct Codec<exchange::RawDualSide> : RecordCodec<exchange::RawDualSide> {
  using T = exchange::RawDualSide;
  static constexpr std::string_view kName = "RawDualSide";
  static constexpr auto kFields = std::tuple{required("dualSidePosition", &T::dual_side_position)};
};

}  // namespace velmora::json
