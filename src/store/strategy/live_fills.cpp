#include "store/strategy/live_fills.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "lib/app.hpp"
#include "store/db.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::store::live_fills {
namespace {

using strategy::ColumnReader;

struct Acc {
  double qty = 0.0;
  double cash = 0.0;
  std::int64_t last_ts = 0;
};

struct CycleKey {
  std::string bot_id;
  std::uint32_t seq = 0;
  bool operator==(const CycleKey&) const = default;
};

struct CycleKeyHash {
  std::size_t operator()(const CycleKey& k) const {
    return std::hash<std::string>{}(k.bot_id) * 31u + std::hash<std::uint32_t>{}(k.seq);
  }
};

// Runs `body` on the connection once the table exists. The frame's opening codes pass; the engine's messages
// from the table or the body become the store's query code.
template <class T, class Body>
Result<T> with_table(StoreManager& store, Body&& body) {
  return store.run([&](Connection& c) -> Result<T> {
    if (auto st = ensure_table(c); !st) return fail(code::kQueryFailed);
    auto r = body(c);
    if (!r) return fail(code::kQueryFailed);
    return r;
  });
}

bool is_flat(double qty) { return std::fabs(qty) < kFlatQty; }

}  // namespace

Status ensure_table(Connection& c) {
  return c.exec(
      "CREATE TABLE IF NOT EXISTS strategy_live_fills (id INTEGER PRIMARY KEY AUTOINCREMENT, bot_id TEXT NOT NULL, "
      "seq INTEGER NOT NULL, ts INTEGER NOT NULL, client_id TEXT, order_id INTEGER, kind TEXT NOT NULL, "
      "signed_qty REAL NOT NULL, price REAL NOT NULL);"
      "CREATE INDEX IF NOT EXISTS idx_strategy_live_fills_bot ON strategy_live_fills (bot_id, seq);");
}

Status insert(StoreManager& store, const platform::Clock& clock, std::string_view bot_id, std::uint32_t seq,
              std::optional<std::string_view> client_id, std::int64_t order_id, std::string_view kind,
              double signed_qty, double price) {
  const auto ts = clock.wall_ms();
  return store.run([&](Connection& c) -> Status {
    if (auto st = ensure_table(c); !st) return st;
    return strategy::exec_bound(c,
                                "INSERT INTO strategy_live_fills(bot_id, seq, ts, client_id, order_id, kind, "
                                "signed_qty, price) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                                bot_id, seq, ts, client_id, order_id, kind, signed_qty, price);
  });
}

Status insert(const lib::App& app, std::string_view bot_id, std::uint32_t seq,
              std::optional<std::string_view> client_id, std::int64_t order_id, std::string_view kind,
              double signed_qty, double price) {
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  return insert(**store, app.clock(), bot_id, seq, client_id, order_id, kind, signed_qty, price);
}

Result<BotSummary> bot_summary(StoreManager& store, std::string_view bot_id) {
  return with_table<BotSummary>(store, [&](Connection& c) -> Result<BotSummary> {
    auto stmt = strategy::prepare_bound(
        c, "SELECT seq, signed_qty, price FROM strategy_live_fills WHERE bot_id = ?1 ORDER BY id", bot_id);
    if (!stmt) return std::unexpected(stmt.error());
    BotSummary out;
    std::unordered_map<std::uint32_t, Acc> cycles;
    auto st = strategy::walk_rows(c, *stmt, [&](const Statement& s) -> Result<bool> {
      ColumnReader r(s);
      const auto seq = r.uint32(0);
      const auto qty = r.real(1);
      const auto price = r.real(2);
      if (!r.ok()) return fail(r.error());
      auto& acc = cycles[seq];
      acc.qty += qty;
      acc.cash -= qty * price;
      out.fees_quote += std::fabs(qty * price) * kFeeRate;
      ++out.fills;
      return true;
    });
    if (!st) return std::unexpected(st.error());
    for (const auto& [seq, acc] : cycles)
      if (is_flat(acc.qty)) out.realized_quote += acc.cash;
    return out;
  });
}

Result<BotSummary> bot_summary(const lib::App& app, std::string_view bot_id) {
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  return bot_summary(**store, bot_id);
}

Result<double> realized_since(StoreManager& store, std::uint64_t since_ms) {
  const auto since = static_cast<std::int64_t>(std::min<std::uint64_t>(since_ms, INT64_MAX));
  return with_table<double>(store, [&](Connection& c) -> Result<double> {
    auto stmt = c.prepare("SELECT bot_id, seq, signed_qty, price, ts FROM strategy_live_fills ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    std::unordered_map<CycleKey, Acc, CycleKeyHash> cycles;
    double fees = 0.0;
    auto st = strategy::walk_rows(c, *stmt, [&](const Statement& s) -> Result<bool> {
      ColumnReader r(s);
      CycleKey key{.bot_id = r.text(0), .seq = r.uint32(1)};
      const auto qty = r.real(2);
      const auto price = r.real(3);
      const auto ts = r.int64(4);
      if (!r.ok()) return fail(r.error());
      auto& acc = cycles[std::move(key)];
      acc.qty += qty;
      acc.cash -= qty * price;
      acc.last_ts = std::max(acc.last_ts, ts);
      if (ts >= since) fees += std::fabs(qty * price) * kFeeRate;
      return true;
    });
    if (!st) return std::unexpected(st.error());
    double result = 0.0;
    for (const auto& [key, acc] : cycles)
      if (is_flat(acc.qty) && acc.last_ts >= since) result += acc.cash;
    return result - fees;
  });
}

Result<double> realized_since(const lib::App& app, std::uint64_t since) {
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  return realized_since(**store, since);
}

}  // namespace velmora::store::live_fills
