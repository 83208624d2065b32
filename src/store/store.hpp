#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "store/db.hpp"
#include "util/result.hpp"

namespace velmora::store {

inline constexpr const char* kDatabaseFile = "velm.db";

// Owns the one database connection, behind "store mutex". The connection is opened by the first operation and
// then kept for the life of the process; a failed open leaves it absent, so the next operation tries again.
class StoreManager {
 public:
  explicit StoreManager(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  StoreManager(const StoreManager&) = delete;
  StoreManager& operator=(const StoreManager&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The frame of every store operation: holds the lock for the whole body, opening (and migrating) first.
  // The body gets the connection and returns a Result or Status; opening errors are returned in its place.
  template <class F>
  auto run(F&& body) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(mutex_);
    if (auto st = open_locked(); !st) return std::unexpected(st.error());
    return std::forward<F>(body)(*conn_);
  }

 private:
  Status open_locked();

  const std::filesystem::path data_dir_;
  std::mutex mutex_;  // "store mutex"
  std::optional<Connection> conn_;
};

// The open step alone.
Status ensure_open(StoreManager& store);

// A consistent copy of the whole database into a new file ("VACUUM INTO"), taken under the store lock.
// Errors: the opening codes, "backupPathInvalid", "backupDbFailed|" and the engine's message.
Status backup_into(StoreManager& store, const std::filesystem::path& target);

// Multi-row read, one row at a time: each row is converted and handed to the sink in order; a failing step or row
// ends the read with "storeRowMalformed" (the caller drops whatever the sink kept).
template <class Convert, class Sink>
Status for_each_row(Statement& stmt, Convert&& convert, Sink&& sink) {
  for (;;) {
    switch (stmt.step()) {
      case Statement::Step::done:
        return {};
      case Statement::Step::error:
        return fail(code::kRowMalformed);
      case Statement::Step::row:
        break;
    }
    auto row = convert(stmt);
    if (!row) return fail(code::kRowMalformed);
    sink(std::move(*row));
  }
}

// Multi-row read: every row converted in order; a failing step or row fails the whole read ("storeRowMalformed").
template <class Row, class Convert>
Result<std::vector<Row>> collect_rows(Statement& stmt, Convert&& convert) {
  std::vector<Row> out;
  if (auto st = for_each_row(stmt, convert, [&](Row&& r) { out.push_back(std::move(r)); }); !st)
    return std::unexpected(st.error());
  return out;
}

}  // namespace velmora::store
