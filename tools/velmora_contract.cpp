// Writes the front end's contract module (the records' types and the command map) to standard output, or with
// --check <file> tells whether the file holds exactly that text (status 1 and the first differing line if not).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/contract.hpp"
#include "lib/startup.hpp"
#include "platform/credential_store.hpp"

using namespace velmora;

namespace {
int check(const std::string& path, const std::string& want) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "velmora-contract: cannot read %s\n", path.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string have = ss.str();
  if (have == want) return 0;
  std::istringstream a(have), b(want);
  std::string la, lb;
  int line = 0;
  while (true) {
    ++line;
    const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea || eb || la != lb) {
      std::fprintf(stderr,
                   "velmora-contract: %s is not what the back end declares (line %d)\n  file:     %s\n  declared: %s\n"
                   "Run scripts/contract and update the front end for the change.\n",
                   path.c_str(), line, ea ? "<end>" : la.c_str(), eb ? "<end>" : lb.c_str());
      return 1;
    }
  }
}
}  // namespace

int main(int argc, char** argv) {
  lib::AppOptions opts;
  opts.credentials = std::make_shared<platform::MemoryCredentialStore>();
  opts.data_dir = std::filesystem::temp_directory_path();
  lib::App app(std::move(opts));
  lib::Dispatcher table(app);
  lib::register_commands(table);
  const std::string text = lib::contract_module(table);
  if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2], text);
  if (argc != 1) {
    std::fputs("usage: velmora-contract [--check <file>]\n", stderr);
    return 2;
  }
  std::cout << text;
  return 0;
}
