#include "fakes/test_endpoints.hpp"

#include <cstdlib>

#include "platform/endpoint_override.hpp"

namespace velmora::fakes {

void add_test_endpoints(const std::string& pairs) {
  const char* before = std::getenv("VELMORA_TEST_ENDPOINTS");
  const std::string value = before && *before ? std::string(before) + "," + pairs : pairs;
  ::setenv("VELMORA_TEST_ENDPOINTS", value.c_str(), 1);
  platform::reread_test_endpoints();
}

}  // namespace velmora::fakes
