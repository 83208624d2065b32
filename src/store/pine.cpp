#include "store/pine.hpp"

#include <limits>

namespace velmora::store::pine {
namespace {

// The engine's messages are dropped: callers show the code only.
Status exec_write(Connection& c, std::string_view sql, const auto&... args) {
  auto stmt = c.prepare(sql);
  if (!stmt || !stmt->bind_all(args...) || stmt->step() != Statement::Step::done) return fail(code::kWriteFailed);
  return {};
}

}  // namespace

Result<bool> record_action(StoreManager& store, const NewAction& row) {
  return store.run([&](Connection& c) -> Result<bool> {
    auto tx = Transaction::begin(c);
    if (!tx) return fail(code::kWriteFailed);
    if (auto st = exec_write(c,
                             "INSERT OR IGNORE INTO pine_actions (key, script_hash, symbol, bar_close_ms, created_ms, "
                             "body)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                             row.key, row.script_hash, row.symbol, row.bar_close_ms, row.created_ms, row.body);
        !st)
      return std::unexpected(st.error());
    const bool inserted = sqlite3_changes64(c.handle()) > 0;
    const std::uint64_t cutoff = row.created_ms < kRetentionMs ? 0 : row.created_ms - kRetentionMs;
    if (auto st = exec_write(c, "DELETE FROM pine_actions WHERE created_ms < ?1", cutoff); !st)
      return std::unexpected(st.error());
    if (!tx->commit()) return fail(code::kWriteFailed);
    return inserted;
  });
}

Status update_action(StoreManager& store, std::string_view key, std::string_view body, bool counted,
                     std::optional<std::string_view> pending) {
  return store.run([&](Connection& c) -> Status {
    return exec_write(c, "UPDATE pine_actions SET body = ?2, counted = ?3, pending = ?4 WHERE key = ?1", key, body,
                      counted, pending);
  });
}

Result<std::vector<PendingRow>> pending_actions(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::vector<PendingRow>> {
    auto stmt = c.prepare("SELECT key, pending, body FROM pine_actions WHERE pending IS NOT NULL ORDER BY created_ms");
    if (!stmt) return fail(code::kQueryFailed);
    std::vector<PendingRow> out;
    for (;;) {
      switch (stmt->step()) {
        case Statement::Step::done:
          return out;
        case Statement::Step::error:
          return fail(code::kQueryFailed);
        case Statement::Step::row:
          break;
      }
      auto key = stmt->text(0);
      auto pending = stmt->text(1);
      auto body = stmt->text(2);
      if (!key || !pending || !body) return fail(code::kQueryFailed);
      out.push_back({std::move(*key), std::move(*pending), std::move(*body)});
    }
  });
}

Result<std::vector<std::string>> recent_actions(StoreManager& store, std::uint32_t limit) {
  return store.run([&](Connection& c) -> Result<std::vector<std::string>> {
    auto stmt = c.prepare("SELECT body FROM pine_actions ORDER BY created_ms DESC, rowid DESC LIMIT ?1");
    if (!stmt || !stmt->bind_all(limit)) return fail(code::kQueryFailed);
    std::vector<std::string> out;
    for (;;) {
      switch (stmt->step()) {
        case Statement::Step::done:
          return out;
        case Statement::Step::error:
          return fail(code::kQueryFailed);
        case Statement::Step::row:
          break;
      }
      auto body = stmt->text(0);
      if (!body) return fail(code::kQueryFailed);
      out.push_back(std::move(*body));
    }
  });
}

Result<std::uint32_t> count_since(StoreManager& store, std::uint64_t since_ms) {
  return store.run([&](Connection& c) -> Result<std::uint32_t> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM pine_actions WHERE counted = 1 AND created_ms >= ?1");
    // A time beyond the column's range is after every row.
    const auto since = std::min<std::uint64_t>(since_ms, std::numeric_limits<std::int64_t>::max());
    if (!stmt || !stmt->bind_all(since) || stmt->step() != Statement::Step::row) return fail(code::kQueryFailed);
    const auto n = stmt->uint64(0);
    if (!n) return fail(code::kQueryFailed);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
  });
}

}  // namespace velmora::store::pine
