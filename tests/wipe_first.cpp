// Installs the wiping allocators of OpenSSL and libcurl before any other library's initialiser runs: linked
// with -z initfirst, so its constructor comes ahead of cpp-httplib's (which initialises OpenSSL as the test
// programs are loaded, too early for main to hand OpenSSL its allocator).
#include "platform/allocators.hpp"

namespace {

velmora::platform::WipingAllocators g_took;

__attribute__((constructor)) void install_first() { g_took = velmora::platform::install_wiping_allocators(); }

}  // namespace

// Which libraries took the allocator at load time; main asks, which also keeps this object linked.
extern "C" __attribute__((visibility("default"))) bool velmora_wipe_first(bool* curl) {
  if (curl) *curl = g_took.curl;
  return g_took.openssl;
}
