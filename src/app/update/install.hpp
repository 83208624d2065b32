#pragma once
// The Linux installation: an install root holding "versions/<version>/" folders and the link "current" to one
// of them. A package is a gzip-compressed tar of one folder "velmora-<version>/" with "bin/" and "VERSION".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::app::update {

inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
// Bound of what one package may unpack to, so a small archive cannot fill the disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;

struct InstallRoot {
  std::filesystem::path root;     // holds "versions" and "current"
  std::filesystem::path running;  // the running version's folder
  std::string program;            // the running program's file name ("velmora", "velmora-cli")
};

// The install root of a program at `exe` (its resolved path): "<root>/versions/<v>/bin/<program>" beside the
// link "<root>/current"; an error otherwise (a build tree, for instance).
Result<InstallRoot> find_install_root(const std::filesystem::path& exe);

// Where the unpacking writes; tests hand in one that fails.
class StagingWriter {
 public:
  virtual ~StagingWriter() = default;
  virtual Status make_dir(const std::filesystem::path& dir) = 0;
  // Creates the file (never replacing one) with the permission bits given.
  virtual Status write_file(const std::filesystem::path& file, std::string_view data, unsigned mode) = 0;
};
StagingWriter& posix_writer();

// Unpacks, checks and switches to a verified package. `allowed` is asked just before the switch; when it
// refuses, its error is returned and the staging folder removed. Every failure before the switch leaves
// "current" and the versions as they were.
Status install_package(const InstallRoot& at, std::string_view version, std::span<const std::uint8_t> package,
                       const std::function<Status()>& allowed, StagingWriter& writer = posix_writer());

// The running program's arguments, from the kernel's record of them.
std::vector<std::string> own_arguments();

// Closes every descriptor but the standard streams and executes "<root>/current/bin/<program>" with `args`
// (args[0] replaced by that path). Returns only when the execution fails.
Status exec_current(const InstallRoot& at, std::vector<std::string> args);

}  // namespace velmora::app::update
