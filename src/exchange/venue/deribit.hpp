#pragma once
// Deribit (API version 2, JSON-RPC over HTTP; USDC-settled linear perpetuals) as a descriptor of the shared
// signed-REST client. Private calls carry Deribit's per-request signature header, so no session token is held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/key_flags.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::deribit {

inline constexpr std::string_view kHost = "https://www.deribit.com";
inline constexpr std::string_view kTestHost = "https://test.deribit.com";

// Lower-case hex HMAC-SHA256 over timestamp, nonce and the request data (upper-case method, the URI with its
// query, the body), each followed by a line feed but the last.
std::string signature(std::string_view secret, std::string_view timestamp, std::string_view nonce,
                      std::string_view method, std::string_view uri, std::string_view body);
// The Authorization header's value: "deri-hmac-sha256 id=<key>,ts=<ms>,sig=<signature>,nonce=<nonce>".
std::string authorization(std::string_view api_key, std::string_view secret, std::uint64_t now_ms,
                          std::string_view nonce, std::string_view method, std::string_view uri, std::string_view body);

const rest::VenueDescriptor& descriptor();

// The unified shapes of Deribit's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& instrument);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol);
client::Value trade_of(const client::Value& trade, std::string_view unified_symbol);
client::Value balance_of(const client::Value& summary);

// The key's permissions from the scope of a client-signature login; none when the reply has no scope text.
std::optional<KeyFlags> key_flags_of(const client::Value& reply);

}  // namespace velmora::exchange::venue::deribit
