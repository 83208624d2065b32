#pragma once
// Reading the engine tests' fixtures and the test engine script.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::pine::test_files {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmora::pine::test_files
