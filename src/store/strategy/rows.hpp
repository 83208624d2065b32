#pragma once
// The strategy tables read back as flat rows, the stored texts of order roles and states, and the
// row conversions shared by the restore load, the history views and the CSV export.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/cycle.hpp"
#include "bot/strategy/records.hpp"
#include "bot/strategy/view.hpp"
#include "store/db.hpp"
#include "util/result.hpp"

namespace velmora::store::strategy {

using bot::strategy::CycleState;
using bot::strategy::OrderRole;
using bot::strategy::OrderState;
using bot::strategy::PlannedOrder;

// "base", "so<n>", "tp", "sl", "gb<n>", "gs<n>", "close".
std::string role_to_text(const OrderRole& role);
// The reverse; digits only, within the role's index width.
std::optional<OrderRole> role_from_text(std::string_view text);
std::optional<OrderState> state_from_text(std::string_view text);
// A stored cycle state: one record, then only white space; the reader's message is dropped.
std::optional<CycleState> parse_cycle_state(std::string_view text);

struct CycleRow {
  std::string bot_id;
  std::uint32_t seq = 0;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> closed_at;
  std::optional<std::string> exit_reason;
  double anchor_price = 0.0;
  double size_factor = 0.0;
  std::optional<double> avg_entry;
  std::optional<double> max_notional;
  std::optional<std::uint32_t> so_filled;
  std::optional<std::uint32_t> grid_closing_fills;
  double realized_quote = 0.0;
  double fees_quote = 0.0;
  double funding_quote = 0.0;
  std::optional<double> pnl_pct_budget;
  std::optional<double> max_adverse_pct;
  bool funding_unknown = false;
  bool operator==(const CycleRow&) const = default;
};

struct ClosedCycleRow {
  std::string bot_id;
  std::string bot_name;
  std::string kind;
  std::string market;
  std::string symbol;
  std::string side;
  std::uint32_t seq = 0;
  std::int64_t opened_at = 0;
  std::int64_t closed_at = 0;
  std::optional<std::string> exit_reason;
  double pnl_quote = 0.0;  // realized - fees - funding
  std::optional<double> pnl_pct_budget;
  bool archived = false;
  bool operator==(const ClosedCycleRow&) const = default;
};

struct FillRow {
  std::uint32_t seq = 0;
  std::string client_id;
  std::int64_t ts = 0;
  double price = 0.0;
  double qty = 0.0;
  std::string liquidity;
  double fee_quote = 0.0;
  double realized_quote = 0.0;
  std::string kind;
  bool operator==(const FillRow&) const = default;
};

struct EquityRow {
  std::int64_t ts = 0;
  double equity = 0.0;
  double margin = 0.0;
  double reserved = 0.0;
  bool operator==(const EquityRow&) const = default;
};

struct OrderRow {
  std::uint32_t seq = 0;
  PlannedOrder order;
  std::int64_t updated_at = 0;
  bool operator==(const OrderRow&) const = default;
};

// Reads the columns of one row by position. The first column that does not convert is remembered and
// turns into the error text; the other reads go on returning defaults so a row reads in one pass.
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& s) : s_(s) {}
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  std::int64_t int64(int col);
  std::optional<std::int64_t> opt_int64(int col);
  std::uint32_t uint32(int col);
  std::optional<std::uint32_t> opt_uint32(int col);
  double real(int col);
  std::optional<double> opt_real(int col);
  bool flag(int col);

  bool ok() const { return bad_ < 0; }
  // The message of the first column that failed.
  Error error() const;

 private:
  template <class T>
  T take(std::optional<T> v, int col);

  const Statement& s_;
  int bad_ = -1;
};

// Columns as the cycle, closed-cycle, fill and equity reads select them.
Result<CycleRow> cycle_row(const Statement& s);
Result<ClosedCycleRow> closed_cycle_row(const Statement& s);
Result<FillRow> fill_row(const Statement& s);
Result<EquityRow> equity_row(const Statement& s);

// Columns client_id, role, side, type, price, qty, state, active_from_leg. An error when role, side, type or
// state is not text; no order when one of them is none of its words or another column does not convert.
Result<std::optional<PlannedOrder>> order_from_row(const Statement& s);
// The order columns, then seq and updated_at (each 0 when unreadable); none for a row without an order.
std::optional<OrderRow> order_row(const Statement& s);

// Hands each row to on_row, which answers whether to go on or an error that ends the walk. A failing step is
// the database's message, so an I/O error never passes for the end of the rows.
template <class OnRow>
Status walk_rows(Connection& c, Statement& s, OnRow&& on_row) {
  for (;;) {
    switch (s.step()) {
      case Statement::Step::done:
        return {};
      case Statement::Step::error:
        return fail(c.message());
      case Statement::Step::row:
        break;
    }
    Result<bool> more = on_row(static_cast<const Statement&>(s));
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

// Keeps the rows that convert; a damaged row is skipped, a failing step is not.
template <class T, class Convert>
Result<std::vector<T>> collect_readable(Connection& c, Statement& s, Convert&& convert) {
  std::vector<T> out;
  auto st = walk_rows(c, s, [&](const Statement& row) -> Result<bool> {
    if (std::optional<T> v = convert(row)) out.push_back(std::move(*v));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// Every row through a strict conversion: a failing step or row ends the read with its message.
template <class T, class Convert>
Result<std::vector<T>> collect_strict(Connection& c, Statement& s, Convert&& convert) {
  std::vector<T> out;
  auto st = walk_rows(c, s, [&](const Statement& row) -> Result<bool> {
    Result<T> v = convert(row);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// Binds ?1..?N to a prepared statement; the error is the database's message.
template <class... A>
Result<Statement> bound(Result<Statement> stmt, const A&... args) {
  if (!stmt) return stmt;
  // The engine's message would be stale here: an out-of-range value is refused before it is handed over.
  if (!stmt->bind_all(args...)) return fail("parameter out of range or of the wrong count");
  return stmt;
}

// Prepares and binds ?1..?N.
template <class... A>
Result<Statement> prepare_bound(Connection& c, std::string_view sql, const A&... args) {
  return bound(c.prepare(sql), args...);
}

// Runs a bound statement that returns no rows.
inline Status run_done(Connection& c, Result<Statement> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  if (stmt->step() != Statement::Step::done) return fail(c.message());
  return {};
}

// One statement that returns no rows.
template <class... A>
Status exec_bound(Connection& c, std::string_view sql, const A&... args) {
  return run_done(c, prepare_bound(c, sql, args...));
}

// The same on the connection's kept statement of a fixed text (the writes that run on every engine tick).
template <class... A>
Status exec_kept(Connection& c, std::string_view sql, const A&... args) {
  return run_done(c, bound(c.prepare_kept(sql), args...));
}

}  // namespace velmora::store::strategy

namespace velmora::json {

template <>
struct Codec<store::strategy::CycleRow> : WriteOnlyRecord<store::strategy::CycleRow> {
  using T = store::strategy::CycleRow;
  static constexpr auto kFields = std::tuple{
      required("botId", &T::bot_id),
      required("seq", &T::seq),
      required("openedAt", &T::opened_at),
      required("closedAt", &T::closed_at),
      required("exitReason", &T::exit_reason),
      required<FiniteOrNull>("anchorPrice", &T::anchor_price),
      required<FiniteOrNull>("sizeFactor", &T::size_factor),
      required<FiniteOrNull>("avgEntry", &T::avg_entry),
      required<FiniteOrNull>("maxNotional", &T::max_notional),
      required("soFilled", &T::so_filled),
      required("gridClosingFills", &T::grid_closing_fills),
      required<FiniteOrNull>("realizedQuote", &T::realized_quote),
      required<FiniteOrNull>("feesQuote", &T::fees_quote),
      required<FiniteOrNull>("fundingQuote", &T::funding_quote),
      required<FiniteOrNull>("pnlPctBudget", &T::pnl_pct_budget),
      required<FiniteOrNull>("maxAdversePct", &T::max_adverse_pct),
      required("fundingUnknown", &T::funding_unknown),
  };
};

template <>
struct Codec<store::strategy::ClosedCycleRow> : WriteOnlyRecord<store::strategy::ClosedCycleRow> {
  using T = store::strategy::ClosedCycleRow;
  static constexpr auto kFields = std::tuple{
      required("botId", &T::bot_id),
      required("botName", &T::bot_name),
      required("kind", &T::kind),
      required("market", &T::market),
      required("symbol", &T::symbol),
      required("side", &T::side),
      required("seq", &T::seq),
      required("openedAt", &T::opened_at),
      required("closedAt", &T::closed_at),
      required("exitReason", &T::exit_reason),
      required<FiniteOrNull>("pnlQuote", &T::pnl_quote),
      required<FiniteOrNull>("pnlPctBudget", &T::pnl_pct_budget),
      required("archived", &T::archived),
  };
};

template <>
struct Codec<store::strategy::FillRow> : WriteOnlyRecord<store::strategy::FillRow> {
  using T = store::strategy::FillRow;
  static constexpr auto kFields = std::tuple{
      required("seq", &T::seq),
      required("clientId", &T::client_id),
      required("ts", &T::ts),
      required<FiniteOrNull>("price", &T::price),
      required<FiniteOrNull>("qty", &T::qty),
      required("liquidity", &T::liquidity),
      required<FiniteOrNull>("feeQuote", &T::fee_quote),
      required<FiniteOrNull>("realizedQuote", &T::realized_quote),
      required("kind", &T::kind),
  };
};

template <>
struct Codec<store::strategy::EquityRow> : WriteOnlyRecord<store::strategy::EquityRow> {
  using T = store::strategy::EquityRow;
  static constexpr auto kFields = std::tuple{
      required("ts", &T::ts),
      required<FiniteOrNull>("equity", &T::equity),
      required<FiniteOrNull>("margin", &T::margin),
      required<FiniteOrNull>("reserved", &T::reserved),
  };
};

template <>
struct Codec<store::strategy::OrderRow> : WriteOnlyRecord<store::strategy::OrderRow> {
  using T = store::strategy::OrderRow;
  static constexpr auto kFields = std::tuple{
      required("seq", &T::seq),
      required("order", &T::order),
      required("updatedAt", &T::updated_at),
  };
};

}  // namespace velmora::json
