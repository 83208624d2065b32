#include "store/meta.hpp"

namespace velmora::store::meta {

Result<std::optional<std::string>> get(StoreManager& store, std::string_view key) {
  return store.run([&](Connection& c) -> Result<std::optional<std::string>> {
    auto stmt = c.prepare_kept("SELECT value FROM meta WHERE key = ?1");
    if (!stmt || !stmt->bind_all(key)) return fail(code::kQueryFailed);
    switch (stmt->step()) {
      case Statement::Step::done:
        return std::nullopt;
      case Statement::Step::error:
        return fail(code::kQueryFailed);
      case Statement::Step::row:
        break;
    }
    auto value = stmt->text(0);
    if (!value) return fail(code::kQueryFailed);
    return std::optional<std::string>(std::move(*value));
  });
}

Status set(StoreManager& store, std::string_view key, std::string_view value) {
  return store.run([&](Connection& c) -> Status {
    auto stmt = c.prepare_kept(
        "INSERT INTO meta (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt || !stmt->bind_all(key, value) || stmt->step() != Statement::Step::done)
      return fail(code::kWriteFailed);
    return {};
  });
}

Result<std::string> set_aside(StoreManager& store, std::string_view key, std::string_view value, std::uint64_t now_ms) {
  std::string aside = std::string(key) + ".unreadable." + std::to_string(now_ms);
  if (auto s = set(store, aside, value); !s) return std::unexpected(s.error());
  return aside;
}

}  // namespace velmora::store::meta
