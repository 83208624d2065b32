#pragma once
// Gate (API version 4, USDT-settled perpetual futures) as a descriptor of the shared signed-REST client.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/key_flags.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::gate {

inline constexpr std::string_view kHost = "https://api.gateio.ws/api/v4";
inline constexpr std::string_view kTestHost = "https://fx-api-testnet.gateio.ws/api/v4";
// What Gate signs as the path is the full path, its version prefix included.
inline constexpr std::string_view kPathPrefix = "/api/v4";

// Lower-case hex SHA-512 of the body (of the empty text when there is none).
std::string body_hash(std::string_view body);
// Lower-case hex HMAC-SHA512 over method, path, query, body hash and timestamp in seconds, joined by line feeds.
std::string signature(std::string_view secret, std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body, std::string_view timestamp);

const rest::VenueDescriptor& descriptor();

// The unified shapes of Gate's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& contract);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value trigger_order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol, double contract_size);
client::Value trade_of(const client::Value& trade, std::string_view unified_symbol);
client::Value balance_of(const client::Value& account);

// The key's permissions from the key listing; none when the reply cannot be read.
std::optional<KeyFlags> key_flags_of(const client::Value& reply, std::string_view api_key);

}  // namespace velmora::exchange::venue::gate
