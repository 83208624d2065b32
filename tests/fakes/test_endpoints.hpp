#pragma once
#include <string>

namespace velmora::fakes {

// Adds "https://host=http://127.0.0.1:port,…" pairs to this process's VELMORA_TEST_ENDPOINTS, after the pairs
// set before, and has the table read anew: the fakes' hosts are redirected whatever ran earlier in the process.
void add_test_endpoints(const std::string& pairs);

}  // namespace velmora::fakes
