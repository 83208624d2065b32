#include "shell/downloads.hpp"

#include <string>
#include <system_error>

namespace velmora::shell {

std::string safe_download_name(std::string_view suggested) {
  const auto cut = suggested.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? suggested : suggested.substr(cut + 1));
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view suggested) {
  const std::filesystem::path name = safe_download_name(suggested);
  std::error_code ec;
  auto candidate = dir / name;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (int n = 1;; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace velmora::shell
