#pragma once
// Bitget (API version 2, USDT-margined perpetual futures) as a descriptor of the shared signed-REST client. Demo
// trading is the "paptrading: 1" header; its contracts, product type and margin coin carry an "S": SBTCSUSDT,
// "SUSDT-FUTURES", "SUSDT". The client translates both ways, so callers name the live ones.
#include <string>
#include <string_view>

#include "exchange/venue/prehash.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::bitget {

inline constexpr std::string_view kHost = "https://api.bitget.com";
inline constexpr prehash::Scheme kScheme{prehash::Clock::Millis, prehash::Encoding::Base64, "ACCESS-KEY",
                                         "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE"};

const rest::VenueDescriptor& descriptor();

// The demo account's names of the live product type and margin coin; other texts unchanged.
std::string demo_name(std::string_view live);
// "SBTC" to "BTC", "SUSDT" to "USDT" on the demo account; unchanged otherwise.
std::string live_coin(std::string_view coin, bool demo);

// The unified shapes of Bitget's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& contract, bool demo);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol);
client::Value trade_of(const client::Value& fill, std::string_view unified_symbol);
client::Value balance_of(const client::Value& data, bool demo);

}  // namespace velmora::exchange::venue::bitget
