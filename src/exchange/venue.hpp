#pragma once
// Which venues may trade live: Binance always; the multi-venue adapter's seven only while the
// venue sandbox switch is on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::exchange::venue {

// VELMORA_VENUE_SANDBOX, trimmed, equals "1".
bool sandbox_enabled();

// "binance", then with the switch on "bybit", "okx", "bitget", "gate", "bingx", "woo", "deribit".
std::vector<std::string> live_venues(bool sandbox);

// "binance", or one of the adapter's venues while the switch is on; else "liveVenueNotDryRun|<venue>".
Status check_live_venue(std::string_view venue, bool sandbox);

enum class VenueMode : std::uint8_t { Binance, Adapter, Off };

// Binance always; an adapter venue only while the sandbox switch is on; Off for anything else.
VenueMode venue_mode(std::string_view venue);
bool is_live_venue(std::string_view venue);

// The id in the venue's client-id style: Binance keeps it whole, the adapter venues get the adapter's style.
std::string client_order_id(std::string_view venue, std::string_view id);

}  // namespace velmora::exchange::venue

namespace velmora::exchange::venue::multi {

// One of "okx", "woo", "gate", "bybit", "bingx", "bitget", "deribit".
bool is_supported(std::string_view venue);

}  // namespace velmora::exchange::venue::multi
