#include "store/positions.hpp"

#include "json/text.hpp"

namespace velmora::store::positions {

Status upsert(StoreManager& store, std::string_view signal_id, std::string_view bot_kind, std::string_view body,
              std::int64_t updated_at) {
  return store.run([&](Connection& c) -> Status {
    auto stmt = c.prepare(
        "INSERT INTO open_positions (signal_id, bot_kind, body, updated_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(signal_id, bot_kind) DO UPDATE SET body = excluded.body, updated_at = excluded.updated_at");
    if (!stmt || !stmt->bind_all(signal_id, bot_kind, body, updated_at) ||
        stmt->step() != Statement::Step::done)
      return fail(code::kWriteFailed);
    return {};
  });
}

Result<std::vector<Row>> load_all(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::vector<Row>> {
    auto stmt = c.prepare("SELECT signal_id, bot_kind, body FROM open_positions ORDER BY updated_at ASC");
    if (!stmt) return fail(code::kQueryFailed);
    return collect_rows<Row>(*stmt, [](const Statement& s) -> std::optional<Row> {
      auto signal_id = s.text(0);
      auto bot_kind = s.text(1);
      auto body = s.text(2);
      if (!signal_id || !bot_kind || !body) return std::nullopt;
      return Row{std::move(*signal_id), std::move(*bot_kind), std::move(*body)};
    });
  });
}

Status upsert_position(StoreManager& store, const bot::engine::OpenPosition& p, std::int64_t updated_at) {
  if (auto bad = p.first_non_finite()) return fail(std::string(code::kWriteFailed) + "|" + std::string(*bad) + " not finite");
  return upsert(store, p.signal_id, bot::kind_name(p.bot_kind), p.serialize(), updated_at);
}

namespace {

bool body_marked_live(std::string_view body) {
  // Not strict: a body refused for a repeated member still shows its flag.
  const auto v = json::Value::parse(body, nullptr, false);
  if (!v.is_object()) return true;
  auto live = v.find("live");
  return live != v.end() && live->is_boolean() && live->get<bool>();
}

}  // namespace

Result<std::vector<LoadedPosition>> load_positions(StoreManager& store) {
  auto rows = load_all(store);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<LoadedPosition> out;
  out.reserve(rows->size());
  for (Row& r : *rows) {
    auto p = bot::engine::OpenPosition::deserialize_json(r.body);
    const bool live = p ? p->live : body_marked_live(r.body);
    out.push_back({std::move(r.signal_id), std::move(r.bot_kind), std::move(p), live});
  }
  return out;
}

Status delete_row(Connection& c, std::string_view signal_id, std::string_view bot_kind) {
  auto stmt = c.prepare("DELETE FROM open_positions WHERE signal_id = ?1 AND bot_kind = ?2");
  if (!stmt || !stmt->bind_all(signal_id, bot_kind) || stmt->step() != Statement::Step::done)
    return fail(code::kWriteFailed);
  return {};
}

Status remove(StoreManager& store, std::string_view signal_id, std::string_view bot_kind) {
  return store.run([&](Connection& c) { return delete_row(c, signal_id, bot_kind); });
}

}  // namespace velmora::store::positions
