#include "store/manual.hpp"

namespace velmora::store::manual {

Status mark(Connection& c, std::string_view signal_id, std::string_view bot_kind, std::int64_t opened_at) {
  auto stmt = c.prepare("INSERT OR IGNORE INTO manual_trades (signal_id, bot_kind, opened_at) VALUES (?1, ?2, ?3)");
  if (!stmt || !stmt->bind_all(signal_id, bot_kind, opened_at) || stmt->step() != Statement::Step::done)
    return fail(code::kWriteFailed);
  return {};
}

Result<std::set<Key, std::less<>>> load_keys(Connection& c) {
  auto stmt = c.prepare("SELECT signal_id, bot_kind, opened_at FROM manual_trades");
  if (!stmt) return fail(code::kQueryFailed);
  std::set<Key, std::less<>> keys;
  auto st = for_each_row(
      *stmt,
      [](const Statement& s) -> std::optional<Key> {
        auto signal_id = s.text(0);
        auto bot_kind = s.text(1);
        auto opened_at = s.int64(2);
        if (!signal_id || !bot_kind || !opened_at) return std::nullopt;
        return Key{std::move(*signal_id), std::move(*bot_kind), *opened_at};
      },
      [&](Key&& k) { keys.insert(std::move(k)); });
  if (!st) return std::unexpected(st.error());
  return keys;
}

}  // namespace velmora::store::manual
