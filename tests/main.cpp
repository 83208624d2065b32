// The test programs' main. cpp-httplib, which the fakes use, initialises OpenSSL as it is loaded, before main:
// the wiping allocators are installed earlier still, by the first initialiser of the process (wipe_first.cpp).
#include <gmock/gmock.h>

#include <cstdio>

extern "C" bool velmora_wipe_first(bool* curl);

int main(int argc, char** argv) {
  bool curl = false;
  if (!velmora_wipe_first(&curl) || !curl) {
    std::fputs("OpenSSL or libcurl refused the wiping allocator: it was used before the first initialiser\n", stderr);
    return 1;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
