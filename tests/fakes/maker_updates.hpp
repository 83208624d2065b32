#pragma once
// The maker's update feed and packages as tests need them: minisign keys made by Debian's `minisign`, package
// archives (hostile ones too) and the feed and package routes on a FakeHttpServer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::fakes {

// A key pair without a password in a private folder.
class MinisignKeys {
 public:
  MinisignKeys();
  // Base64 of the two-line public-key file, as the application is configured with it.
  std::string public_base64() const;
  // Base64 of the signature file of `data` ("ED" prehashed, or "Ed" when legacy).
  std::string sign(std::string_view data, bool legacy = false) const;
  // The signature file's own text.
  std::string sign_file(std::string_view data, bool legacy = false) const;

 private:
  TempDir dir_;
};

struct ArchiveEntry {
  enum class Kind { file, dir, symlink, hardlink };
  std::string path;
  std::string data;  // a file's content, or a link's target
  Kind kind = Kind::file;
  unsigned mode = 0644;
};

// A gzip-compressed tar of the entries, exactly as listed.
std::string make_tar_gz(const std::vector<ArchiveEntry>& entries);

// A package "velmora-<version>/" whose two programs are the shell script given, with "VERSION" holding
// `version_file` (the version itself when empty).
std::string make_package(const std::string& version, const std::string& script, std::string version_file = "");

class MakerUpdates {
 public:
  static constexpr const char* kFeed = "/downloads/velmora/latest.json";
  static constexpr const char* kPublicHost = "https://ostrelquarven.com";

  explicit MakerUpdates(FakeHttpServer& server) : server_(server) {}

  // "/downloads/velmora/velmora-<version>-linux-<arch>.tar.gz".
  static std::string package_path(const std::string& version);

  // A feed document offering the version with its package on the public host under `package_path`;
  // with `platforms` the package sits under "linux-x86_64", else at the top level.
  static std::string feed_json(const std::string& version, const std::string& signature,
                               std::optional<std::string> notes = std::nullopt,
                               std::optional<std::string> pub_date = std::nullopt, bool platforms = true);

  void serve_feed(FakeReply reply) { server_.reply("GET", kFeed, std::move(reply)); }
  void serve_package(const std::string& path, FakeReply reply) { server_.reply("GET", path, std::move(reply)); }

  // Standard-input commands of velmora-fake-maker; false when the command is not one of these:
  //   feed <status> [<json>]        the feed's reply
  //   package <path> <file> [chunked | cut <n>]   the file's bytes at the path: without Content-Length, or
  //                                 cut off after n bytes
  //   hold-package <path> / release-package <path>
  bool command(std::string_view cmd, std::string_view rest);

 private:
  FakeHttpServer& server_;
};

}  // namespace velmora::fakes
