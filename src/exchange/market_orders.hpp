#pragma once
// Market orders on the futures account and what they did: the own client id's decimal and query forms, the
// strict readers of Binance's order replies, the fill rule, the confirmation reads, and the close in chunks.
// A placement that may have reached the exchange is never sent again: callers settle `Unknown` by client id.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange/live_orders.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/codec.hpp"

namespace velmora::vault {
struct ExchangeCredential;
}

namespace velmora::exchange {

class ExchangeManager;

// One type for both names the pieces give it (`MarketFill`, `OrderFill`); the order id is signed.
struct MarketFill {
  std::int64_t order_id = 0;
  double avg_price = 0.0;
  double executed_qty = 0.0;
  bool operator==(const MarketFill&) const = default;
};

// One type for `OrderProgress` and `OrderReport`.
struct OrderProgress {
  bool filled = false;
  MarketFill fill;
  std::string status;
  bool operator==(const OrderProgress&) const = default;
};

struct OrderFilled {
  MarketFill fill;
  bool operator==(const OrderFilled&) const = default;
};
struct OrderFailed {
  bool operator==(const OrderFailed&) const = default;
};
struct OrderUnsettled {
  bool operator==(const OrderUnsettled&) const = default;
};
using OrderFate = std::variant<OrderFilled, OrderFailed, OrderUnsettled>;

// Binance's order replies; decimals arrive as strings.
struct RawOrder {
  std::int64_t order_id = 0;
  std::optional<std::string> avg_price;
  std::optional<std::string> cum_quote;
  std::string executed_qty;
  std::optional<std::string> status;
};

struct RawOrderState {
  std::int64_t order_id = 0;
  std::string status;
  std::optional<std::string> avg_price;
  std::optional<std::string> cum_quote;
  std::string executed_qty;
};

struct RawRecentOrder {
  std::int64_t order_id = 0;
  std::string side;
  std::string status;
  std::string executed_qty;
  std::optional<std::string> avg_price;
  std::optional<std::string> cum_quote;
  std::string client_order_id;
  bool reduce_only = false;
  bool close_position = false;
  std::uint64_t update_time = 0;
};

}  // namespace velmora::exchange

namespace velmora::exchange::live_orders {

namespace bh = providers::binance_http;

// Fixed with 8 decimals, trailing zeros and point removed, never a sign.
std::string format_decimal(double value);
// The exchange's clock now: the `timestamp` of a query and the time of an own-order record.
std::uint64_t time_value();

std::string market_order_query(std::string_view symbol, bool buy, double quantity, std::string_view client_order_id,
                               std::uint64_t time);
std::string reduce_order_query(std::string_view symbol, bool long_side, double quantity, std::uint64_t time);

std::optional<MarketFill> fill_from_reply(std::string_view reply);
// True once the order fills no further: filled, or ended (cancelled, expired, rejected) with what it had.
bool order_final(std::string_view status);
std::optional<OrderProgress> progress_from_reply(std::string_view reply);
std::optional<std::int64_t> reply_order_id(std::string_view reply);
std::optional<std::size_t> open_order_count(std::string_view reply);
// The `member` ("orderId", "algoId") of every order of an open-orders reply; none when it is not such a list.
std::optional<std::vector<std::int64_t>> open_order_ids(std::string_view reply, std::string_view member);

// The final fill of a placement reply, else up to three reads by order id (after 0, 250 and 500 ms) until the
// order is final; an order still filling after them answers what has filled so far, one without any fill
// `Unknown`. Reads that fail only use up their turn.
bh::BinanceResult<MarketFill> poll_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::string_view reply, std::stop_token stop = {});

bh::BinanceResult<MarketFill> reduce_market_order(ExchangeManager& manager,
                                                  const vault::ExchangeCredential& credential, std::string_view symbol,
                                                  bool long_side, double quantity, std::stop_token stop = {});

OrderFate order_outcome(const bh::BinanceResult<OrderProgress>& status);

std::vector<double> split_close_qty(double quantity, const std::optional<SymbolRules>& rules);

}  // namespace velmora::exchange::live_orders

namespace velmora::exchange::orders {

namespace bh = providers::binance_http;

// On the venues whose stops carry the position's size, the application's own are fitted to the new size after the
// fill (`fit`: see ProtectiveFit); Binance's are left to the callers.
bh::BinanceResult<MarketFill> market_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                           std::string_view symbol, bool buy, double quantity,
                                           std::string_view client_order_id, std::stop_token stop = {},
                                           ProtectiveFit* fit = nullptr);

bh::BinanceResult<OrderProgress> order_status(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                              std::string_view symbol, std::string_view client_order_id,
                                              std::stop_token stop = {});

// Closes `quantity` of a long (sells) or short (buys) in chunks of the market maximum; the weighted average of
// all chunks with the last chunk's order id. Each chunk fits the own protective orders as market_order does.
bh::BinanceResult<MarketFill> close_position(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, double quantity, bool long_side,
                                             std::stop_token stop = {}, ProtectiveFit* fit = nullptr);

}  // namespace velmora::exchange::orders

namespace velmora::json {

template <>
struct Codec<exchange::RawOrder> : RecordCodec<exchange::RawOrder> {
  using T = exchange::RawOrder;
  static constexpr std::string_view kName = "RawOrder";
  static constexpr auto kFields =
      std::tuple{required("orderId", &T::order_id), defaulted("avgPrice", &T::avg_price),
                 defaulted("cumQuote", &T::cum_quote), required("executedQty", &T::executed_qty),
                 defaulted("status", &T::status)};
};

template <>
struct Codec<exchange::RawOrderState> : RecordCodec<exchange::RawOrderState> {
  using T = exchange::RawOrderState;
  static constexpr std::string_view kName = "RawOrderState";
  static constexpr auto kFields =
      std::tuple{required("orderId", &T::order_id), required("status", &T::status),
                 defaulted("avgPrice", &T::avg_price), defaulted("cumQuote", &T::cum_quote),
                 required("executedQty", &T::executed_qty)};
};

template <>
struct Codec<exchange::RawRecentOrder> : RecordCodec<exchange::RawRecentOrder> {
  using T = exchange::RawRecentOrder;
  static constexpr std::string_view kName = "RawRecentOrder";
  static constexpr auto kFields = std::tuple{
      required("orderId", &T::order_id),         required("side", &T::side),
      required("status", &T::status),            required("executedQty", &T::executed_qty),
      defaulted("avgPrice", &T::avg_price),      defaulted("cumQuote", &T::cum_quote),
      defaulted("clientOrderId", &T::client_order_id), defaulted("reduceOnly", &T::reduce_only),
      defaulted("closePosition", &T::close_position),  defaulted("updateTime", &T::update_time)};
};

}  // namespace velmora::json
