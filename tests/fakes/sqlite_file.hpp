#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::fakes {

// A plain connection of its own to a database file, as another program would open it: for building old or
// damaged files and for looking at what the store wrote. Failures end the test (gtest assertions).
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& file);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void exec(const std::string& sql);
  std::int64_t integer(const std::string& sql);  // first column of the first row
  // Every row of the statement, its columns as text joined by "|" (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace velmora::fakes
