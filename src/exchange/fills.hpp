#pragma once
// The account's fills on a symbol: Binance's userTrades reply and the 7-day windows it is read in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.hpp"

namespace velmora::exchange {

struct TradeFill {
  std::string commission_asset;
  std::int64_t id = 0;
  std::int64_t order_id = 0;
  double price = 0.0;
  double qty = 0.0;
  double commission = 0.0;
  std::uint64_t time = 0;
  bool is_sell = false;
  bool operator==(const TradeFill&) const = default;
};

struct RawTrade {
  std::uint64_t id = 0;
  std::uint64_t order_id = 0;
  std::string side;
  std::string price;
  std::string qty;
  std::string commission;
  std::string commission_asset;
  std::uint64_t time = 0;
};

}  // namespace velmora::exchange

namespace velmora::exchange::live_orders {

// Windows of at most 7 days less 1 ms, both ends inclusive.
std::vector<std::pair<std::uint64_t, std::uint64_t>> week_windows(std::uint64_t start, std::uint64_t end);
// One element that breaks a rule fails the whole reply.
std::optional<std::vector<TradeFill>> parse_user_trades(std::string_view reply);
// The same rules over trades already read.
std::optional<std::vector<TradeFill>> fills_of(std::span<const RawTrade> raw);

}  // namespace velmora::exchange::live_orders

namespace velmora::json {

template <>
struct Codec<exchange::RawTrade> : RecordCodec<exchange::RawTrade> {
  using T = exchange::RawTrade;
  static constexpr std::string_view kName = "RawTrade";
  static constexpr auto kFields =
      std::tuple{required("id", &T::id),         required("orderId", &T::order_id),
                 required("side", &T::side),     required("price", &T::price),
                 required("qty", &T::qty),       required("commission", &T::commission),
                 required("commissionAsset", &T::commission_asset), required("time", &T::time)};
};

}  // namespace velmora::json
