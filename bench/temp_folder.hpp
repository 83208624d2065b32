#pragma once
// A private folder under the system's temporary directory for one benchmark's store, removed with its contents.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::bench {

class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::bench
