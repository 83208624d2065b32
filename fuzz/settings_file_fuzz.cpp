// Arbitrary bytes as the risk settings file: loading never crashes; a file that does not read, or holds view
// thresholds out of their bounds, gives the defaults and a byte-for-byte copy set aside; one that reads gives its
// settings with a usable balance.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/temp_dir.hpp"
#include "risk/risk.hpp"
#include "support.hpp"
#include "util/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  static const fakes::TempDir dir;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(e.path());
  const std::string_view bytes = fuzz::text_of(data, size);
  std::ofstream(dir.path() / risk::kConfigFile, std::ios::binary) << bytes;

  const auto loaded = risk::RiskManager::load(dir.path(), 7);
  const auto read = risk::RiskConfig::deserialize(bytes);
  const bool usable = read && risk::check_thresholds(read->view_thresholds);
  if (loaded.note) {
    fuzz::require(!usable, "a usable file set aside");
    fuzz::require(!loaded.note->empty(), "no copy of the unreadable file");
    std::string copy;
    fuzz::require(!files::read_all(dir.path() / *loaded.note, copy) && copy == bytes, "the copy differs");
  } else {
    fuzz::require(usable, "an unusable file taken");
    fuzz::require(loaded.config.balance >= 1.0, "balance below one");
  }
  return 0;
}
