#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "platform/url_opener.hpp"
#include "store/store.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

// Backups: folders under "backups" in the data folder holding a consistent copy of the database and the small
// state files beside it. Made by hand (`backup_now`) or before an update is installed; five are kept.
namespace velmora::app::backup {

inline constexpr std::size_t kKept = 5;

struct BackupEntry {
  std::string name;
  std::string kind;  // "manual" or "update"
  std::optional<std::string> from_version;
  std::optional<std::string> to_version;
  std::uint64_t at_ms = 0;
  std::uint64_t size_bytes = 0;
  std::vector<std::string> files;  // ascending byte order
  bool operator==(const BackupEntry&) const = default;
};

// The running version and the offered one, for a backup taken before an update.
struct VersionPair {
  std::string from;
  std::string to;
};

struct ParsedName {
  std::string kind;
  std::optional<std::string> from_version;
  std::optional<std::string> to_version;
  std::uint64_t at_ms = 0;
};

struct Contents {
  std::vector<std::string> files;
  std::uint64_t size_bytes = 0;
};

// The data folder as the shell's resolver answered: the folder, or its error text.
using DataDir = Result<std::filesystem::path>;

// ASCII letters, digits, "." and "+" of the version text, at most 32; "unknown" when none remain.
std::string version_label(std::string_view version);

// YYYYMMDDHHMMSS of the UTC time, cut to whole seconds.
std::string format_stamp(std::uint64_t ms);
std::optional<std::uint64_t> parse_stamp(std::string_view text);

// "manual-<stamp>" or "pre-<from>-to-<to>-<stamp>".
std::string backup_name(const std::optional<VersionPair>& versions, std::uint64_t now_ms);
std::optional<ParsedName> parse_name(std::string_view name);

// The regular files directly inside the folder; unreadable folders and entries are left out.
Contents folder_contents(const std::filesystem::path& folder);

// The finished backups in the folder, newest first (atMs, then name, both descending).
std::vector<BackupEntry> list_sorted(const std::filesystem::path& backups);

// Removes every backup after the five newest, then every unfinished (".partial") folder; the names removed.
std::vector<std::string> prune(const std::filesystem::path& backups);

// A manual backup without versions, a pre-update backup with them. Backups run one at a time in the process,
// so that one's pruning never removes another's unfinished folder.
Result<BackupEntry> create(store::StoreManager& store, const DataDir& data,
                           const std::optional<VersionPair>& versions = std::nullopt,
                           std::uint64_t now = velmora::now_ms());

// Newest first; an absent backups folder is an empty list and is not created.
Result<std::vector<BackupEntry>> list(const DataDir& data);

// Creates the backups folder when missing and opens it with the desktop's handler.
Status open_dir(const DataDir& data, platform::UrlOpener& opener);

}  // namespace velmora::app::backup

namespace velmora::json {
template <>
struct Codec<app::backup::BackupEntry> : WriteOnlyRecord<app::backup::BackupEntry> {
  using T = app::backup::BackupEntry;
  static constexpr auto kFields = std::tuple{
      required("name", &T::name),        required("kind", &T::kind),   required("fromVersion", &T::from_version),
      required("toVersion", &T::to_version), required("atMs", &T::at_ms), required("sizeBytes", &T::size_bytes),
      required("files", &T::files)};
};
}  // namespace velmora::json
