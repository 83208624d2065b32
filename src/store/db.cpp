#include "store/db.hpp"

#include <map>

namespace velmora::store {

struct KeptStatements {
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  std::map<std::string, Kept, std::less<>> by_text;
  ~KeptStatements() {
    for (auto& [text, kept] : by_text) sqlite3_finalize(kept.stmt);
  }
};

Statement::~Statement() {
  if (!lent_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *lent_ = false;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    int n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

std::optional<std::string> sqlite_path_text(const std::filesystem::path& p) {
  std::string s = p.string();
  if (s.find('\0') != std::string::npos || !valid_utf8(s)) return std::nullopt;
  return s;
}

bool Statement::bind_text(int i, std::string_view v) {
  return sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}
bool Statement::bind_int64(int i, std::int64_t v) { return sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; }
bool Statement::bind_double(int i, double v) { return sqlite3_bind_double(stmt_, i, v) == SQLITE_OK; }
bool Statement::bind_null(int i) { return sqlite3_bind_null(stmt_, i) == SQLITE_OK; }

Statement::Step Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::row;
    case SQLITE_DONE:
      return Step::done;
    default:
      return Step::error;
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::optional<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  std::string s = p ? std::string(p, n) : std::string();
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::int64_t> Statement::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<std::uint64_t> Statement::uint64(int col) const {
  const auto v = int64(col);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::optional<std::uint8_t> Statement::uint8(int col) const {
  const auto v = int64(col);
  if (!v || *v < 0 || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::optional<bool> Statement::flag(int col) const {
  const auto v = int64(col);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<double> Statement::real(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, col);
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt_, col));
    default:
      return std::nullopt;
  }
}

Connection::Connection(sqlite3* db)
    : db_(db), kept_(std::make_unique<KeptStatements>()), writes_(std::make_unique<std::uint64_t>(0)) {}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      kept_(std::move(o.kept_)),
      writes_(std::move(o.writes_)),
      extras_(std::move(o.extras_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  std::swap(db_, o.db_);
  std::swap(kept_, o.kept_);
  std::swap(writes_, o.writes_);
  std::swap(extras_, o.extras_);
  return *this;
}

Connection::~Connection() {
  kept_.reset();  // finalized before the close
  sqlite3_close_v2(db_);
}

namespace {
constexpr const char* kWroteFunction = "velmora_wrote";

void count_write(sqlite3_context* ctx, int, sqlite3_value**) {
  ++*static_cast<std::uint64_t*>(sqlite3_user_data(ctx));
  sqlite3_result_null(ctx);
}
}  // namespace

Status Connection::watch_writes(std::initializer_list<std::string_view> tables) {
  // Not deterministic, so every call runs, one per row written. Direct only: the file's own schema cannot call it,
  // the temporary triggers can.
  if (sqlite3_create_function_v2(db_, kWroteFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, writes_.get(), count_write,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(message());
  for (const std::string_view table : tables) {
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      const std::string sql = std::string("CREATE TEMP TRIGGER IF NOT EXISTS velmora_wrote_") + std::string(table) +
                              "_" + event + " AFTER " + event + " ON " + std::string(table) +
                              " BEGIN SELECT " + kWroteFunction + "(); END";
      if (auto st = exec(sql.c_str()); !st) return st;
    }
  }
  return {};
}

Result<std::int64_t> Connection::data_version() {
  auto stmt = prepare_kept("PRAGMA data_version");
  if (!stmt || stmt->step() != Statement::Step::row) return fail(message());
  auto v = stmt->int64(0);
  if (!v) return fail("data_version unreadable");
  return *v;
}

Result<Connection> Connection::open(const std::string& file) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  Connection conn(db);  // closes db on every return below
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  int on = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &on) != SQLITE_OK || on != 1)
    return fail("foreign keys cannot be enforced");
  return conn;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(message());
  }
  return Statement(stmt);
}

Result<Statement> Connection::prepare_kept(std::string_view sql) {
  auto it = kept_->by_text.find(sql);
  if (it == kept_->by_text.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return fail(message());
    }
    it = kept_->by_text.emplace(std::string(sql), KeptStatements::Kept{.stmt = stmt}).first;
  }
  if (it->second.lent) return prepare(sql);
  it->second.lent = true;
  return Statement(it->second.stmt, &it->second.lent);
}

Status Connection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string msg = err ? err : message();
  sqlite3_free(err);
  return fail(std::move(msg));
}

Result<Transaction> Transaction::begin(Connection& c) {
  if (auto st = c.exec("BEGIN DEFERRED"); !st) return std::unexpected(st.error());
  return Transaction(c);
}

Status Transaction::commit() {
  auto st = conn_->exec("COMMIT");
  if (st) conn_ = nullptr;
  return st;  // on failure the destructor rolls back
}

Transaction::~Transaction() {
  // An engine error may already have ended the transaction; ROLLBACK then has nothing to do.
  if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace velmora::store
