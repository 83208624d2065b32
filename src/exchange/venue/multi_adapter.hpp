#pragma once
// The multi-venue adapter behind the seam: the venue-neutral operations' branches for the seven venues, on the
// exchange manager's venue pool.
#include <memory>

#include "exchange/venue/adapter.hpp"

namespace velmora::exchange::venue::adapter {

std::shared_ptr<VenueAdapter> make_multi_venue_adapter();

}  // namespace velmora::exchange::venue::adapter
