#include "util/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace velmora::files {
namespace fs = std::filesystem;

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code remove_if_present(const fs::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  return last_error();
}

std::error_code write_and_sync(const fs::path& tmp, std::string_view content) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::size_t done = 0;
  while (done < content.size()) {
    const auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) {
      ::close(fd);
      return std::make_error_code(std::errc::io_error);  // write-zero
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  if (::close(fd) != 0) return last_error();
  return {};
}
}  // namespace

fs::path tmp_path(const fs::path& target) {
  auto name = target.filename().string();
  return target.parent_path() / (name + ".tmp");
}

std::error_code write_atomic(const fs::path& target, std::string_view content) {
  if (const auto parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return ec;
  }
  const auto tmp = tmp_path(target);
  auto ec = remove_if_present(tmp);
  if (!ec) ec = write_and_sync(tmp, content);
  if (!ec && ::rename(tmp.c_str(), target.c_str()) != 0) ec = last_error();
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

std::error_code remove_with_tmp(const fs::path& target) {
  if (auto ec = remove_if_present(tmp_path(target))) return ec;
  return remove_if_present(target);
}

std::error_code read_all(const fs::path& path, std::string& out) {
  // POSIX reads: a stream would throw on a read error (a folder, an I/O fault) instead of answering it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string data;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(data);
  return {};
}

}  // namespace velmora::files
