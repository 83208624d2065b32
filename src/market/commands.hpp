#pragma once
#include <string_view>
#include <vector>

#include "market/records.hpp"
#include "platform/http.hpp"

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::market {

inline constexpr std::string_view kCombosPath = "/api/v1/combos";

// The combo catalogue of the service, without a token. The errors are sentences the front end shows as they
// are: "network error loading combo catalog", "combo catalog failed (<status>)",
// "unexpected combo catalog response".
Result<std::vector<ComboEntry>> fetch_combo_catalog(const platform::HttpClient& http, std::string_view base);

// combo_catalog.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::market
