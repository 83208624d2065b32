#pragma once
// Bybit (API version 5, linear USDT perpetuals) as a descriptor of the shared signed-REST client.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::bybit {

inline constexpr std::string_view kHost = "https://api.bybit.com";
inline constexpr std::string_view kTestHost = "https://api-testnet.bybit.com";
inline constexpr std::string_view kRecvWindow = "5000";

// HMAC-SHA256 in lower-case hex over timestamp + API key + receive window + (query string or JSON body).
std::string signature(std::string_view secret, std::string_view timestamp, std::string_view api_key,
                      std::string_view recv_window, std::string_view payload);

const rest::VenueDescriptor& descriptor();

// The unified shapes of Bybit's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& instrument);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol);
client::Value trade_of(const client::Value& execution, std::string_view unified_symbol, std::string_view settle);
client::Value balance_of(const client::Value& result);

}  // namespace velmora::exchange::venue::bybit
