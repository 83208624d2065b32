// Test tool: the fake of the maker's service as a process, for browser and window tests that run the real
// back end. Binds 127.0.0.1 on a port the system chooses, prints its base URL as the first line, and ends when
// its standard input closes.
//   velmora-fake-maker [EMAIL PASSWORD DISPLAY-NAME]...   accounts that can sign in (role "user")
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/maker_service.hpp"

int main(int argc, char** argv) {
  if ((argc - 1) % 3 != 0) {
    std::fputs("usage: velmora-fake-maker [EMAIL PASSWORD DISPLAY-NAME]...\n", stderr);
    return 2;
  }
  velmora::fakes::MakerService maker;
  for (int i = 1; i + 2 < argc; i += 3)
    maker.add_account({"user-" + std::to_string(i / 3 + 1), argv[i], argv[i + 1], "user", argv[i + 2]});
  std::printf("%s\n", maker.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
