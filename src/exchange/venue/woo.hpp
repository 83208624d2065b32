#pragma once
// WOO X (API version 3, USDT-margined perpetuals named PERP_<base>_USDT) as a descriptor of the shared
// signed-REST client. The test environment is its staging host. Client order ids are numbers.
#include <string>
#include <string_view>

#include "exchange/venue/prehash.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::woo {

inline constexpr std::string_view kHost = "https://api.woox.io";
inline constexpr std::string_view kTestHost = "https://api.staging.woox.io";
inline constexpr prehash::Scheme kScheme{prehash::Clock::Millis, prehash::Encoding::HexLower, "x-api-key",
                                         "x-api-signature", "x-api-timestamp", std::nullopt};

const rest::VenueDescriptor& descriptor();

// The unified shapes of WOO X's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& instrument);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value algo_order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol);
client::Value trade_of(const client::Value& trade, std::string_view unified_symbol);
client::Value balance_of(const client::Value& data);

}  // namespace velmora::exchange::venue::woo
