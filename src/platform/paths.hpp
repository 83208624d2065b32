#pragma once
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace velmora::platform {

inline constexpr std::string_view kAppIdentifier = "com.ostrelquarven.velm";

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; the error is the resolver's own text.
Result<std::filesystem::path> app_data_dir();

// Creates the folder and its parents; the folder itself is private to the user.
std::error_code create_private_dir(const std::filesystem::path& dir);

}  // namespace velmora::platform
