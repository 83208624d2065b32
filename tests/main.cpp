// The test programs' main: the wiping allocators go in before any test touches OpenSSL or libcurl, as in the
// application's own programs. cpp-httplib, which only the fakes use, initialises OpenSSL as it is loaded, so here
// OpenSSL keeps its own allocator.
#include <gmock/gmock.h>

#include <cstdio>

#include "platform/allocators.hpp"

int main(int argc, char** argv) {
  if (!velmora::platform::install_wiping_allocators().curl) {
    std::fputs("libcurl refused the wiping allocator: it was used before main\n", stderr);
    return 1;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
