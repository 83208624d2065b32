/*
 * Picks the per-user data folder from the environment and creates folders with owner-only access.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace velmora::platform {

Result<std::filesystem::path> app_data_dir() {
  // An empty or relative value is passed over: "data" falls through to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
    return std::filesystem::path(xdg) / kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return fail("unknown path: neither XDG_DATA_HOME nor HOME is set");
}

std::error_code create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  const bool created = std::filesystem::create_directories(dir, ec);
  if (ec) return ec;
  // Only a newly made last folder gets mode 0700; one that already existed keeps its mode.
  if (created) ::chmod(dir.c_str(), 0700);
  if (!std::filesystem::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace velmora::platform
