#include "exchange/venue.hpp"

#include <algorithm>
#include <array>

#include "app/env.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue {
namespace {
constexpr std::array<std::string_view, 8> kAll{"binance", "bybit", "okx", "bitget", "gate", "bingx", "woo", "deribit"};
}

bool sandbox_enabled() {
  const auto v = app::env::read_var("VELMORA_VENUE_SANDBOX");
  return v && text::trim_ws(*v) == "1";
}

std::vector<std::string> live_venues(bool sandbox) {
  if (!sandbox) return {"binance"};
  return {kAll.begin(), kAll.end()};
}

Status check_live_venue(std::string_view venue, bool sandbox) {
  if (venue == "binance" || (sandbox && multi::is_supported(venue))) return {};
  return fail("liveVenueNotDryRun|" + std::string(venue));
}

VenueMode venue_mode(std::string_view venue) {
  if (venue == "binance") return VenueMode::Binance;
  if (adapter::is_supported(venue) && sandbox_enabled()) return VenueMode::Adapter;
  return VenueMode::Off;
}

bool is_live_venue(std::string_view venue) { return venue_mode(venue) != VenueMode::Off; }

std::string client_order_id(std::string_view venue, std::string_view id) {
  if (adapter::is_supported(venue)) return venue_adapter()->client_order_id(venue, id);
  return std::string(id);
}

}  // namespace velmora::exchange::venue

namespace velmora::exchange::venue::multi {

bool is_supported(std::string_view venue) {
  return adapter::is_supported(venue);
}

}  // namespace velmora::exchange::venue::multi
