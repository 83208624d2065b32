#include "app/backup.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/paths.hpp"

namespace velmora::app::backup {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view kBackupsFolder = "backups";
constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kManualPrefix = "manual-";
constexpr std::string_view kUpdatePrefix = "pre-";
constexpr std::string_view kTo = "-to-";
// Copied beside the database when present, in this order.
constexpr const char* kStateFiles[] = {"config.json", "vault.velm", "desk-id"};

Error dir_failed(std::string_view detail) { return "backupDirFailed|" + std::string(detail); }

std::optional<unsigned> digits(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool is_real_folder(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_directory(e.symlink_status(ec)) && !ec;
}

// Directory entries, skipping what cannot be read; an unreadable folder has none.
template <class F>
void each_entry(const fs::path& folder, F&& f) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) f(*it);
}

}  // namespace

std::string version_label(std::string_view version) {
  std::string out;
  for (char c : version) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '+';
    if (!allowed) continue;
    out.push_back(c);
    if (out.size() == 32) break;
  }
  return out.empty() ? "unknown" : out;
}

std::string format_stamp(std::uint64_t ms) {
  const auto secs = static_cast<std::int64_t>(ms / 1000);
  const chr::sys_days day{chr::days{secs / 86400}};
  const chr::year_month_day ymd{day};
  const auto rest = secs % 86400;
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600,
                     rest % 3600 / 60, rest % 60);
}

std::optional<std::uint64_t> parse_stamp(std::string_view text) {
  if (text.size() != 14) return std::nullopt;
  const auto y = digits(text.substr(0, 4)), mo = digits(text.substr(4, 2)), d = digits(text.substr(6, 2)),
             h = digits(text.substr(8, 2)), mi = digits(text.substr(10, 2)), s = digits(text.substr(12, 2));
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const chr::year_month_day ymd{chr::year{static_cast<int>(*y)}, chr::month{*mo}, chr::day{*d}};
  if (!ymd.ok()) return std::nullopt;  // 30 February and the like
  const auto days = chr::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t secs = static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *s;
  if (secs < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs) * 1000;
}

std::string backup_name(const std::optional<VersionPair>& versions, std::uint64_t now_ms) {
  const auto stamp = format_stamp(now_ms);
  if (!versions) return std::string(kManualPrefix) + stamp;
  return fmt::format("{}{}{}{}-{}", kUpdatePrefix, version_label(versions->from), kTo, version_label(versions->to),
                     stamp);
}

std::optional<ParsedName> parse_name(std::string_view name) {
  if (name.starts_with(kManualPrefix)) {
    const auto at = parse_stamp(name.substr(kManualPrefix.size()));
    if (!at) return std::nullopt;
    return ParsedName{"manual", std::nullopt, std::nullopt, *at};
  }
  if (!name.starts_with(kUpdatePrefix)) return std::nullopt;
  const auto rest = name.substr(kUpdatePrefix.size());
  const auto dash = rest.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto at = parse_stamp(rest.substr(dash + 1));
  if (!at) return std::nullopt;
  const auto versions = rest.substr(0, dash);
  const auto to = versions.find(kTo);
  if (to == std::string_view::npos) return std::nullopt;
  const auto from_label = versions.substr(0, to), to_label = versions.substr(to + kTo.size());
  if (from_label.empty() || to_label.empty()) return std::nullopt;
  return ParsedName{"update", std::string(from_label), std::string(to_label), *at};
}

Contents folder_contents(const fs::path& folder) {
  Contents out;
  each_entry(folder, [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!fs::is_regular_file(e.symlink_status(ec)) || ec) return;
    const auto size = e.file_size(ec);
    if (ec) return;
    out.size_bytes += size;
    out.files.push_back(e.path().filename().string());
  });
  std::sort(out.files.begin(), out.files.end());
  return out;
}

std::vector<BackupEntry> list_sorted(const fs::path& backups) {
  std::vector<BackupEntry> out;
  each_entry(backups, [&](const fs::directory_entry& e) {
    if (!is_real_folder(e)) return;
    const auto name = e.path().filename().string();
    auto parsed = parse_name(name);
    if (!parsed) return;
    auto contents = folder_contents(e.path());
    out.push_back(BackupEntry{name, std::move(parsed->kind), std::move(parsed->from_version),
                              std::move(parsed->to_version), parsed->at_ms, contents.size_bytes,
                              std::move(contents.files)});
  });
  std::sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.at_ms != b.at_ms) return a.at_ms > b.at_ms;
    return a.name > b.name;
  });
  return out;
}

std::vector<std::string> prune(const fs::path& backups) {
  std::vector<std::string> removed;
  const auto entries = list_sorted(backups);
  for (std::size_t i = kKept; i < entries.size(); ++i) {
    remove_tree(backups / entries[i].name);
    removed.push_back(entries[i].name);
  }
  std::vector<fs::path> partials;
  each_entry(backups, [&](const fs::directory_entry& e) {
    if (e.path().filename().string().ends_with(kPartial)) partials.push_back(e.path());
  });
  for (const auto& p : partials) {
    remove_tree(p);
    removed.push_back(p.filename().string());
  }
  return removed;
}

Result<BackupEntry> create(store::StoreManager& store, const DataDir& data, const std::optional<VersionPair>& versions,
                           std::uint64_t now) {
  // Pruning removes every unfinished folder, so a second backup running alongside would lose its own.
  static std::mutex backups_running;
  std::lock_guard lock(backups_running);

  if (!data) return fail(dir_failed(data.error()));
  const auto name = backup_name(versions, now);
  const auto backups = *data / kBackupsFolder;
  if (auto ec = platform::create_private_dir(backups)) return fail(dir_failed(ec.message()));

  const auto final_dir = backups / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(final_dir, ec))) return fail("backupExists");

  const auto partial = backups / (name + std::string(kPartial));
  remove_tree(partial);
  if (::mkdir(partial.c_str(), 0700) != 0) return fail(dir_failed(std::error_code(errno, std::generic_category()).message()));

  Status copied = store::backup_into(store, partial / store::kDatabaseFile);
  for (const char* file : kStateFiles) {
    if (!copied) break;
    const auto source = *data / file;
    if (fs::status(source, ec).type() == fs::file_type::not_found) continue;
    if (!ec) fs::copy_file(source, partial / file, ec);
    if (ec) copied = fail(fmt::format("backupCopyFailed|{}: {}", file, ec.message()));
  }
  if (!copied) {
    remove_tree(partial);
    return std::unexpected(copied.error());
  }

  fs::rename(partial, final_dir, ec);
  if (ec) {
    remove_tree(partial);
    return fail(dir_failed(ec.message()));
  }
  (void)prune(backups);

  auto parsed = parse_name(name);  // always a backup name: labels never hold "-"
  auto contents = folder_contents(final_dir);
  return BackupEntry{name,
                     std::move(parsed->kind),
                     std::move(parsed->from_version),
                     std::move(parsed->to_version),
                     parsed->at_ms,
                     contents.size_bytes,
                     std::move(contents.files)};
}

Result<std::vector<BackupEntry>> list(const DataDir& data) {
  if (!data) return fail(dir_failed(data.error()));
  return list_sorted(*data / kBackupsFolder);
}

Status open_dir(const DataDir& data, platform::UrlOpener& opener) {
  if (!data) return fail(dir_failed(data.error()));
  const auto backups = *data / kBackupsFolder;
  if (auto ec = platform::create_private_dir(backups)) return fail(dir_failed(ec.message()));
  return opener.open(backups.string());
}

}  // namespace velmora::app::backup

