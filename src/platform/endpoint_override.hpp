#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace velmora::platform {

// Pairs of (scheme://host[:port] of a built-in service, loopback base that replaces it), from
// VELMORA_TEST_ENDPOINTS. Only end-to-end tests set it, to point built-in hosts at local fakes.
using EndpointTable = std::vector<std::pair<std::string, std::string>>;

// Reads "https://host=http://127.0.0.1:port,…". Fails (with the reason) when a pair is malformed or any
// target is not a loopback address (127.0.0.0/8, [::1], localhost): the list is then ignored as a whole.
Result<EndpointTable> parse_test_endpoints(std::string_view text);

// `url` with its scheme and authority replaced by the table's target when they match a pair (ASCII case
// ignored); otherwise unchanged.
std::string rewrite_endpoint(const EndpointTable& table, std::string_view url);

// rewrite_endpoint with the table of VELMORA_TEST_ENDPOINTS, read once per process (a test may have it read
// again, below). A refused list is reported by one line on standard error and then ignored.
std::string endpoint_override(std::string_view url);

// Reads VELMORA_TEST_ENDPOINTS anew for every later endpoint_override. Only for tests that start fakes in a
// process that may already have built an address; the application never calls it.
void reread_test_endpoints();

}  // namespace velmora::platform
