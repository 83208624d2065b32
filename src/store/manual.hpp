#pragma once
// Trades opened by hand, remembered by (signal id, bot kind, open time) so that lists can flag them.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "store/store.hpp"

namespace velmora::store::manual {

using Key = std::tuple<std::string, std::string, std::int64_t>;

// Marks a trade on a connection inside the caller's transaction; a second mark of the same key does nothing.
// Error: "storeWriteFailed".
Status mark(Connection& c, std::string_view signal_id, std::string_view bot_kind, std::int64_t opened_at);

// Every marked key. Errors: "storeQueryFailed", "storeRowMalformed".
Result<std::set<Key, std::less<>>> load_keys(Connection& c);

}  // namespace velmora::store::manual
