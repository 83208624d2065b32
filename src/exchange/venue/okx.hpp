#pragma once
// OKX (API version 5, USDT-margined perpetual swaps) as a descriptor of the shared signed-REST client. Demo
// trading is the same host with the "x-simulated-trading: 1" header.
#include <string>
#include <string_view>

#include "exchange/venue/prehash.hpp"
#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::okx {

inline constexpr std::string_view kHost = "https://www.okx.com";
inline constexpr prehash::Scheme kScheme{prehash::Clock::IsoMillis, prehash::Encoding::Base64, "OK-ACCESS-KEY",
                                         "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP", "OK-ACCESS-PASSPHRASE"};

const rest::VenueDescriptor& descriptor();

// The unified shapes of OKX's records (also the fuzz target's entry points).
client::Value market_of(const client::Value& instrument);
client::Value order_of(const client::Value& order, std::string_view unified_symbol);
client::Value position_of(const client::Value& position, std::string_view unified_symbol, double contract_size);
client::Value trade_of(const client::Value& fill, std::string_view unified_symbol);
client::Value balance_of(const client::Value& data);

}  // namespace velmora::exchange::venue::okx
