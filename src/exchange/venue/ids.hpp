#pragma once
// Bridges between the venues' identifiers and number grids and the system's Binance habits. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/venue/spec.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::exchange::venue::adapter {

// The first n characters, each that is not an ASCII letter or digit replaced by "x".
std::string sanitize_client_id(std::string_view text, std::size_t n);
std::string venue_client_id(ClientIdStyle style, std::string_view id);
// A decimal that fits 64 bits keeps its value; any other text gets a stable non-negative hash.
std::int64_t order_id_number(std::string_view text);
unsigned decimals_of(double step);
std::string format_to_step(double value, double step);
// Coins to contracts on the amount grid; a value within a millionth of a grid point snaps to it.
double contracts_for(double quantity, double contract_size, double step);
// The Binance status word of a unified order.
std::string_view order_status_text(const json::Value& order);

}  // namespace velmora::exchange::venue::adapter
