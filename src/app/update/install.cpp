/*
 * Unpacks an update package beside the installed versions, switches the "current" link to it and
 * can then execute it. install_package() drives the work: unpack() fills a staging folder through
 * a StagingWriter, the contents are checked, the caller's `allowed` has the last word, and two
 * renames put the folder and then the link in place. The order matters, since "current" may only
 * name a folder that is complete. find_install_root() supplies the paths the other steps work on,
 * and own_arguments() with exec_current() hands the process over once the link has moved.
 */
#include "app/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::app::update {
namespace fs = std::filesystem;
namespace {

// Marks a folder still being filled: version 1.2.3 is staged in "versions/1.2.3.partial". Lying in
// the same parent as the final folder, it can be put in place by a plain rename.
constexpr std::string_view kPartial = ".partial";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Cleanup only: errors are dropped, so a failed removal does not hide the error the caller is
// about to return. A path that does not exist is no error either.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

class PosixWriter final : public StagingWriter {
 public:
  Status make_dir(const fs::path& dir) override {
    // An existing folder is accepted, because an archive may list a folder after a file for which
    // make_parents() already created it. The type is read without following links, so a link to a
    // folder does not count as one.
    if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(dir, ec))) return {};
    }
    return fail("cannot create " + dir.string() + ": " + errno_text(errno));
  }
  Status write_file(const fs::path& file, std::string_view data, unsigned mode) override {
    // O_EXCL makes a second archive entry with the same path an error instead of an overwrite. The
    // process umask may still clear bits of `mode`.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot create " + file.string() + ": " + errno_text(errno));
    std::size_t done = 0;
    // write() may take only part of the data: of 10 bytes it may accept 4, and the next round
    // offers the remaining 6 from offset 4. An interrupted call is repeated; a result of 0 counts
    // as a failure, so the loop cannot spin without progress.
    while (done < data.size()) {
      const auto n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, since close() may change errno before the message is built.
        const int e = errno;
        ::close(fd);
        return fail("cannot write " + file.string() + ": " + errno_text(e));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return fail("cannot write " + file.string() + ": " + errno_text(errno));
    return {};
  }
};

// libarchive returns null when it has recorded no error text, and a std::string must not be built
// from null.
std::string archive_text(archive* a) {
  const char* t = archive_error_string(a);
  return t ? t : "unknown error";
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path below "velmora-<version>/", or an error when it would leave that folder.
Result<fs::path> inner_path(std::string_view name, std::string_view top) {
  if (name.starts_with("./")) name.remove_prefix(2);
  // The character after the prefix must be a slash: with top "velmora-1.2", the name
  // "velmora-1.20/bin" starts with it but goes on with "0" and is refused. The bare folder name
  // passes and gives an empty path.
  if (!name.starts_with(top) || (name.size() > top.size() && name[top.size()] != '/'))
    return fail("package entry \"" + std::string(name) + "\" is outside \"" + std::string(top) + "/\"");
  name.remove_prefix(top.size());
  fs::path rel;
  // Rebuilds the path part by part: "/bin//./velmora" becomes "bin/velmora", as empty and "."
  // parts are skipped. A ".." is refused outright, not resolved, even where it would stay inside
  // the folder.
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == "..") return fail("package entry holds \"..\"");
    if (!part.empty() && part != ".") rel /= std::string(part);
    if (slash == name.npos) break;
    name.remove_prefix(slash + 1);
  }
  return rel;
}

// Creates the parent folders of every entry in order, since archives may list a file before its folder.
Status make_parents(const fs::path& staging, const fs::path& rel, StagingWriter& writer) {
  fs::path p;
  // Stops before the last part, which is the file itself: "bin/x/y" needs "bin" and then "bin/x".
  // Folders already there are skipped without asking the writer.
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    p /= *it;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(staging / p, ec))) continue;
    if (auto s = writer.make_dir(staging / p); !s) return s;
  }
  return {};
}

// Reads the archive entry by entry, and the first bad one ends the whole unpacking. What was
// written until then stays in `staging`; removing it is the caller's task.
Status unpack(const fs::path& staging, std::string_view version, std::span<const std::uint8_t> package,
              StagingWriter& writer) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("cannot read the package");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail("package is no tar.gz archive: " + archive_text(a.get()));
  const std::string top = "velmora-" + std::string(version);
  std::uint64_t unpacked = 0;
  std::string data;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // Warnings from libarchive end here too, as any result but OK and end-of-archive is refused.
    if (r != ARCHIVE_OK) return fail("package archive is damaged: " + archive_text(a.get()));
    const char* raw = archive_entry_pathname(e);
    const std::string_view name = raw ? raw : "";
    if (name.empty() || name.starts_with('/')) return fail("package entry has an absolute or empty path");
    auto rel = inner_path(name, top);
    if (!rel) return std::unexpected(rel.error());
    const auto type = archive_entry_filetype(e);
    // Hard links are asked for separately because such an entry can still report the type of a
    // regular file. With symbolic links refused as well, no entry can create a link that a later
    // entry would be written through.
    if (archive_entry_hardlink(e) || (type != AE_IFREG && type != AE_IFDIR))
      return fail("package entry \"" + std::string(name) + "\" is not a regular file or folder");
    const fs::path target = staging / *rel;
    if (type == AE_IFDIR) {
      // The top folder itself stands for `staging`, which install_package() has already created.
      if (rel->empty()) continue;
      if (auto s = writer.make_dir(target); !s) return s;
      continue;
    }
    if (rel->empty()) return fail("package entry \"" + std::string(name) + "\" is not in a folder");
    const auto size = archive_entry_size(e);
    // The declared size is counted before the buffer grows to it. The sum cannot wrap: it is at
    // most 2 GiB before the addition, and a non-negative signed 64-bit size leaves ample room.
    // Exactly 2 GiB is still accepted.
    if (size < 0 || (unpacked += static_cast<std::uint64_t>(size)) > kMaxUnpackedBytes)
      return fail("package unpacks to too many bytes");
    data.resize(static_cast<std::size_t>(size));
    const auto got = archive_read_data(a.get(), data.data(), data.size());
    if (got < 0 || static_cast<std::size_t>(got) != data.size())
      return fail("package archive is damaged: " + archive_text(a.get()));
    if (auto s = make_parents(staging, *rel, writer); !s) return s;
    // The mask drops set-id and sticky bits and write access for group and others: 04775 becomes
    // 0755, 0664 becomes 0644.
    if (auto s = writer.write_file(target, data, static_cast<unsigned>(archive_entry_perm(e)) & 0755u); !s)
      return s;
  }
  return {};
}

// An unreadable file gives an empty text, so a package without "VERSION" is reported as a version
// mismatch.
std::string read_trimmed(const fs::path& file) {
  std::string text;
  if (files::read_all(file, text)) return {};
  return std::string(text::trim_ws(text::to_valid_utf8(text)));
}

}  // namespace

// One shared object is enough, as the writer keeps no state between calls.
StagingWriter& posix_writer() {
  static PosixWriter w;
  return w;
}

// Walks up from the program: "/opt/app/versions/1.2/bin/velmora" gives bin, then the running
// folder "/opt/app/versions/1.2", then "versions", then the root "/opt/app". "current" must itself
// be a link, so its status is read without following it.
Result<InstallRoot> find_install_root(const fs::path& exe) {
  const auto bin = exe.parent_path();
  const auto running = bin.parent_path();
  const auto versions = running.parent_path();
  const auto root = versions.parent_path();
  std::error_code ec;
  if (bin.filename() != "bin" || versions.filename() != "versions" || root.empty() ||
      !fs::is_symlink(fs::symlink_status(root / "current", ec)))
    return fail("not an installed copy");
  return InstallRoot{root, running, exe.filename().string()};
}

Status install_package(const InstallRoot& at, std::string_view version, std::span<const std::uint8_t> package,
                       const std::function<Status()>& allowed, StagingWriter& writer) {
  const fs::path versions = at.root / "versions";
  const fs::path final_dir = versions / std::string(version);
  const fs::path staging = versions / (std::string(version) + std::string(kPartial));
  std::error_code ec;
  const fs::path current_target = fs::read_symlink(at.root / "current", ec);
  // A relative target such as "versions/1.1" is joined to the root so it compares equal to the
  // full folder paths below. If the link cannot be read, `previous` stays empty and matches no
  // folder.
  const fs::path previous = ec ? fs::path() : (at.root / current_target).lexically_normal();
  // The final folder is deleted and replaced further down, so it must be neither the running
  // version nor the one "current" names. These two differ when an earlier update was installed but
  // not yet started.
  if (final_dir == at.running || final_dir == previous) return fail("version " + std::string(version) + " is in use");

  // Clears what an interrupted install left. The mkdir() after it fails on an existing folder, so
  // unpacking starts in an empty one.
  remove_tree(staging);
  if (::mkdir(staging.c_str(), 0755) != 0) return fail("cannot create " + staging.string() + ": " + errno_text(errno));
  // Run on the spot, so that every early return inside leads to the single cleanup below.
  auto staged = [&]() -> Status {
    if (auto s = unpack(staging, version, package, writer); !s) return s;
    const auto inside = read_trimmed(staging / "VERSION");
    if (inside != version)
      return fail("package VERSION \"" + inside + "\" is not the offered " + std::string(version));
    for (const char* program : {"bin/velmora", "bin/velmora-cli"})
      if (!fs::is_regular_file(fs::symlink_status(staging / program, ec)))
        return fail(std::string("package has no ") + program);
    // Asked last because unpacking takes time, and an answer given earlier could be outdated by
    // now.
    return allowed();
  }();
  if (!staged) {
    remove_tree(staging);
    return staged;
  }

  // A leftover folder of this version must go first, since a rename cannot replace a folder that
  // has contents.
  remove_tree(final_dir);
  fs::rename(staging, final_dir, ec);
  if (ec) {
    remove_tree(staging);
    return fail("cannot move the new version in place: " + ec.message());
  }
  // A new link renamed over the old one: "current" names a complete version at every instant.
  const fs::path link_tmp = at.root / "current.new";
  fs::remove(link_tmp, ec);
  // The target is relative to the link's own folder, so the link still resolves if the whole root
  // is moved.
  fs::create_symlink(fs::path("versions") / std::string(version), link_tmp, ec);
  if (!ec) fs::rename(link_tmp, at.root / "current", ec);
  if (ec) {
    fs::remove(link_tmp, ec);
    // "current" still names the old version here, so the new folder is in nobody's use.
    remove_tree(final_dir);
    return fail("cannot switch to the new version: " + ec.message());
  }
  // Asks for the renamed link to reach the disk. The switch is already done, so a failure here is
  // not reported.
  if (const int dfd = ::open(at.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }

  // Keep the new version, the one it replaces and the running one; older and unfinished ones go.
  for (const auto& e : fs::directory_iterator(versions, ec)) {
    const fs::path p = e.path();
    if (p == final_dir || p == previous || p == at.running) continue;
    remove_tree(p);
  }
  return {};
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a zero byte: "a\0\0b\0" gives "a", "" and "b". Empty arguments are kept,
  // so later ones do not shift.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.emplace_back(all.substr(start, end - start));
    if (end == all.npos) break;
    start = end + 1;
  }
  return args;
}

Status exec_current(const InstallRoot& at, std::vector<std::string> args) {
  const fs::path program = at.root / "current" / "bin" / at.program;
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change from here until execv().
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Executing discards the process memory, and with it any stdio output not yet flushed.
  std::fflush(nullptr);
  std::error_code ec;
  // The signal mask survives an execution, so signals blocked in this thread would stay blocked in
  // the new program.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Marked rather than closed, so a failed execution leaves the running program whole.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // Taken when the kernel does not accept the call above: each open descriptor is marked by
    // itself, and 0 to 2 stay open for the new program.
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(e.path().filename().c_str());
      if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ::execv(program.c_str(), argv.data());
  return fail("cannot start " + program.string() + ": " + errno_text(errno));
}

}  // namespace velmora::app::update
