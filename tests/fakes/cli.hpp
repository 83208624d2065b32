#pragma once
// Runs the real velmora-cli (VELMORA_CLI_PATH, defined for the test program) as a child process.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_dir.hpp"

namespace velmora::fakes {

struct CliResult {
  int status;
  std::string out;  // standard output and standard error together
};

// `args` goes to the shell as written; `env` adds NAME=value pairs (quoted here); standard input is `input`.
inline CliResult run_cli(const std::vector<std::pair<std::string, std::string>>& env, const std::string& args,
                         const std::string& input = "") {
  TempDir tmp;
  const auto in = tmp.path() / "in";
  std::ofstream(in) << input;
  std::string cmd;
  for (const auto& [name, value] : env) cmd += name + "='" + value + "' ";
  cmd += "'" VELMORA_CLI_PATH "' " + args + " <'" + in.string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  CliResult r{};
  std::array<char, 4096> buf;
  while (auto n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  r.status = WEXITSTATUS(::pclose(p));
  return r;
}

}  // namespace velmora::fakes
