#pragma once
// BingX (perpetual swap, USDT-margined) as a descriptor of the shared signed-REST client. Every parameter goes in
// the query, signed as Binance signs its queries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/key_flags.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::bingx {

inline constexpr std::string_view kHost = "https://open-api.bingx.com";
// The VST demo: the same API on demo funds, whose balance may be named "VST".
inline constexpr std::string_view kTestHost = "https://open-api-vst.bingx.com";

// Lower-case hex HMAC-SHA256 of the exact query text (its timestamp included).
std::string signature(std::string_view secret, std::string_view query);

const rest::VenueDescriptor& descriptor();

// The unified shapes of BingX's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& contract);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol);
client::Value trade_of(const client::Value& fill, std::string_view unified_symbol);
client::Value balance_of(const client::Value& data);
// The "hedged" answer of the position-mode query.
client::Value position_mode_of(const client::Value& data);

// Whether a refused order was refused for its close-the-whole-position form: 109400 with a text naming the
// quantity or closePosition, as some accounts answer a closePosition stop sent without a quantity.
bool refuses_close_position(const client::ClientError& error);
// Whether a close-position order was refused because one of its kind already rests for the position: 110406 for a
// stop, 110407 for a take-profit.
bool refuses_second_close_position(const client::ClientError& error);

// The key's permissions from the API-permission reply; none when the reply cannot be read.
std::optional<KeyFlags> key_flags_of(const client::Value& reply);

}  // namespace velmora::exchange::venue::bingx
