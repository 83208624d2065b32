#pragma once
#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "util/result.hpp"

// Thin RAII over the SQLite C API. Errors here carry the engine's message; the store's operations map them to
// their codes (the frame drops the message, a few operations keep it).
namespace velmora::store {

namespace code {
inline constexpr const char* kDirFailed = "storeDirFailed";
inline constexpr const char* kOpenFailed = "storeOpenFailed";
inline constexpr const char* kSchemaNewer = "storeSchemaNewer|";
inline constexpr const char* kMigrationFailed = "storeMigrationFailed";
inline constexpr const char* kStrategyMigrationFailed = "strategy table migration failed";
inline constexpr const char* kBacktestMigrationFailed = "backtest table migration failed";
inline constexpr const char* kQueryFailed = "storeQueryFailed";
inline constexpr const char* kRowMalformed = "storeRowMalformed";
inline constexpr const char* kWriteFailed = "storeWriteFailed";
inline constexpr const char* kBackupPathInvalid = "backupPathInvalid";
inline constexpr const char* kBackupDbFailed = "backupDbFailed|";
}  // namespace code

bool valid_utf8(std::string_view s);

// A path SQLite can take as a file name: UTF-8 without NUL.
std::optional<std::string> sqlite_path_text(const std::filesystem::path& p);

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

class Statement {
 public:
  enum class Step { row, done, error };

  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), lent_(std::exchange(o.lent_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    std::swap(lent_, o.lent_);
    return *this;
  }
  ~Statement();

  // Binds ?1..?N in order; false when a bind fails or the count differs from the statement's parameters.
  template <class... A>
  bool bind_all(const A&... args) {
    if (sqlite3_bind_parameter_count(stmt_) != static_cast<int>(sizeof...(A))) return false;
    int i = 0;
    return (bind(++i, args) && ...);
  }

  template <class T>
  bool bind(int i, const T& v) {
    if constexpr (kIsOptional<T>) {
      return v ? bind(i, *v) : bind_null(i);
    } else if constexpr (std::is_same_v<T, std::nullopt_t>) {
      return bind_null(i);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_int64(i, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(INT64_MAX)) return false;
      return bind_int64(i, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      return bind_int64(i, v);
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_double(i, static_cast<double>(v));
    } else {
      return bind_text(i, std::string_view(v));
    }
  }

  bool bind_text(int i, std::string_view v);
  bool bind_int64(int i, std::int64_t v);
  bool bind_double(int i, double v);
  bool bind_null(int i);

  Step step();

  // Column conversions; nullopt when the value has the wrong type or range.
  bool is_null(int col) const;
  std::optional<std::string> text(int col) const;  // TEXT in valid UTF-8
  std::optional<std::int64_t> int64(int col) const;
  std::optional<std::uint64_t> uint64(int col) const;  // INTEGER not below 0
  std::optional<std::uint8_t> uint8(int col) const;    // INTEGER 0..255
  std::optional<bool> flag(int col) const;             // INTEGER, 0 false
  std::optional<double> real(int col) const;           // REAL, or INTEGER as real

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, bool* lent) : stmt_(stmt), lent_(lent) {}

  sqlite3_stmt* stmt_ = nullptr;
  bool* lent_ = nullptr;  // a kept statement's in-use mark: handed back reset instead of finalized
};

struct KeptStatements;

class Connection {
 public:
  // Read-write, create, URI names, no per-connection mutex (the store lock guards all use), extended result
  // codes, foreign keys on, busy time-out 5000 ms. The error is the engine's message.
  static Result<Connection> open(const std::string& file);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // The statement of a fixed text, prepared on its first use and kept for the life of the connection; the
  // handle resets it and clears its bindings when it ends. A text whose statement is in use is prepared afresh.
  Result<Statement> prepare_kept(std::string_view sql);
  // Runs a batch of statements without parameters.
  Status exec(const char* sql);
  std::string message() const { return sqlite3_errmsg(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* handle() const { return db_; }

  // From now on every row inserted, updated or deleted in these tables by a statement of this connection (triggers
  // and cascades included) counts in watched_writes; temporary triggers do the counting, the file is unchanged.
  Status watch_writes(std::initializer_list<std::string_view> tables);
  std::uint64_t watched_writes() const { return *writes_; }
  // PRAGMA data_version: another value once another connection has committed to the file.
  Result<std::int64_t> data_version();

  // State of one type that lives and dies with this connection, made on first use.
  template <class T>
  T& extra() {
    auto& slot = extras_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<KeptStatements> kept_;
  std::unique_ptr<std::uint64_t> writes_;  // on the heap: the triggers' function holds its address
  std::unordered_map<std::type_index, std::shared_ptr<void>> extras_;
};

// "BEGIN DEFERRED" … "COMMIT"; rolled back when it ends without a commit (also after a failed COMMIT).
class Transaction {
 public:
  static Result<Transaction> begin(Connection& c);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection& c) : conn_(&c) {}
  Connection* conn_ = nullptr;
};

}  // namespace velmora::store
