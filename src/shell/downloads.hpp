#pragma once
// Where a download from the page lands: the desktop's download folder, under the page's file name, never over a
// file that is already there.
#include <filesystem>
#include <string_view>

namespace velmora::shell {

// The page's suggested name cut to its last path part, so that it cannot leave the folder; an empty, "." or ".."
// name becomes "download".
std::string safe_download_name(std::string_view suggested);

// dir/name when free, else dir/"stem (n).ext" with the smallest free n from 1.
std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace velmora::shell
