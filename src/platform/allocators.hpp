#pragma once

namespace velmora::platform {

// Which of the two libraries took the wiping allocator.
struct WipingAllocators {
  bool openssl = false;
  bool curl = false;
};

// Makes OpenSSL and libcurl allocate through functions that wipe every block they free or move, so their
// copies of keys, headers, addresses and bodies do not outlive their use. Both libraries take this only before
// their first allocation: each program calls it first thing in main.
WipingAllocators install_wiping_allocators();

}  // namespace velmora::platform
