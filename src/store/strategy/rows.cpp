#include "store/strategy/rows.hpp"

#include <limits>

#include "bot/strategy/cycle_check.hpp"
#include "json/text.hpp"

namespace velmora::store::strategy {
namespace {

using bot::strategy::OrderSide;
using bot::strategy::OrderType;
using RoleKind = OrderRole::Kind;

// Decimal digits only (no sign, no blanks), within max.
std::optional<std::uint16_t> index_of(std::string_view digits, unsigned max) {
  if (digits.empty()) return std::nullopt;
  unsigned v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

std::string role_to_text(const OrderRole& role) {
  switch (role.role) {
    case RoleKind::Base:
      return "base";
    case RoleKind::Safety:
      return "so" + std::to_string(role.index);
    case RoleKind::TakeProfit:
      return "tp";
    case RoleKind::StopLoss:
      return "sl";
    case RoleKind::GridBuy:
      return "gb" + std::to_string(role.index);
    case RoleKind::GridSell:
      return "gs" + std::to_string(role.index);
    case RoleKind::Close:
      return "close";
  }
  return "base";
}

std::optional<OrderRole> role_from_text(std::string_view t) {
  if (t == "base") return OrderRole::base();
  if (t == "tp") return OrderRole::take_profit();
  if (t == "sl") return OrderRole::stop_loss();
  if (t == "close") return OrderRole::close();
  if (t.size() < 2) return std::nullopt;
  const auto prefix = t.substr(0, 2);
  const auto digits = t.substr(2);
  if (prefix == "so") {
    if (auto i = index_of(digits, 255)) return OrderRole::safety(static_cast<std::uint8_t>(*i));
  } else if (prefix == "gb") {
    if (auto i = index_of(digits, 65535)) return OrderRole::grid_buy(*i);
  } else if (prefix == "gs") {
    if (auto i = index_of(digits, 65535)) return OrderRole::grid_sell(*i);
  }
  return std::nullopt;
}

std::optional<OrderState> state_from_text(std::string_view t) { return json::Codec<OrderState>::find(t); }

std::optional<CycleState> parse_cycle_state(std::string_view text) {
  auto r = json::read_text<CycleState>(text);
  if (!r || bot::strategy::cycle_state_fault(*r)) return std::nullopt;
  return std::move(*r);
}

// ---- column reading ----

template <class T>
T ColumnReader::take(std::optional<T> v, int col) {
  if (v) return std::move(*v);
  if (bad_ < 0) bad_ = col;
  return T{};
}

std::string ColumnReader::text(int col) { return take(s_.text(col), col); }
std::optional<std::string> ColumnReader::opt_text(int col) {
  if (s_.is_null(col)) return std::nullopt;
  return text(col);
}
std::int64_t ColumnReader::int64(int col) { return take(s_.int64(col), col); }
std::optional<std::int64_t> ColumnReader::opt_int64(int col) {
  if (s_.is_null(col)) return std::nullopt;
  return int64(col);
}
std::uint32_t ColumnReader::uint32(int col) {
  auto v = s_.uint64(col);
  if (v && *v > std::numeric_limits<std::uint32_t>::max()) v.reset();
  return static_cast<std::uint32_t>(take(v, col));
}
std::optional<std::uint32_t> ColumnReader::opt_uint32(int col) {
  if (s_.is_null(col)) return std::nullopt;
  return uint32(col);
}
double ColumnReader::real(int col) { return take(s_.real(col), col); }
std::optional<double> ColumnReader::opt_real(int col) {
  if (s_.is_null(col)) return std::nullopt;
  return real(col);
}
bool ColumnReader::flag(int col) { return take(s_.flag(col), col); }

Error ColumnReader::error() const { return "invalid column type or value at index " + std::to_string(bad_); }

// ---- rows ----

template <class Row>
static Result<Row> finish(const ColumnReader& r, Row row) {
  if (!r.ok()) return fail(r.error());
  return row;
}

Result<CycleRow> cycle_row(const Statement& s) {
  ColumnReader r(s);
  CycleRow row{
      .bot_id = r.text(0),
      .seq = r.uint32(1),
      .opened_at = r.int64(2),
      .closed_at = r.opt_int64(3),
      .exit_reason = r.opt_text(4),
      .anchor_price = r.real(5),
      .size_factor = r.real(6),
      .avg_entry = r.opt_real(7),
      .max_notional = r.opt_real(8),
      .so_filled = r.opt_uint32(9),
      .grid_closing_fills = r.opt_uint32(10),
      .realized_quote = r.real(11),
      .fees_quote = r.real(12),
      .funding_quote = r.real(13),
      .pnl_pct_budget = r.opt_real(14),
      .max_adverse_pct = r.opt_real(15),
      .funding_unknown = r.flag(16),
  };
  return finish(r, std::move(row));
}

Result<ClosedCycleRow> closed_cycle_row(const Statement& s) {
  ColumnReader r(s);
  ClosedCycleRow row{
      .bot_id = r.text(0),
      .bot_name = r.text(1),
      .kind = r.text(2),
      .market = r.text(3),
      .symbol = r.text(4),
      .side = r.text(5),
      .seq = r.uint32(6),
      .opened_at = r.int64(7),
      .closed_at = r.int64(8),
      .exit_reason = r.opt_text(9),
      // SQLite turns a result that is not a number into NULL; it stays not a number here.
      .pnl_quote = r.opt_real(10).value_or(std::numeric_limits<double>::quiet_NaN()),
      .pnl_pct_budget = r.opt_real(11),
      .archived = r.flag(12),
  };
  return finish(r, std::move(row));
}

Result<FillRow> fill_row(const Statement& s) {
  ColumnReader r(s);
  FillRow row{
      .seq = r.uint32(0),
      .client_id = r.text(1),
      .ts = r.int64(2),
      .price = r.real(3),
      .qty = r.real(4),
      .liquidity = r.text(5),
      .fee_quote = r.real(6),
      .realized_quote = r.real(7),
      .kind = r.text(8),
  };
  return finish(r, std::move(row));
}

Result<EquityRow> equity_row(const Statement& s) {
  ColumnReader r(s);
  EquityRow row{.ts = r.int64(0), .equity = r.real(1), .margin = r.real(2), .reserved = r.real(3)};
  return finish(r, row);
}

Result<std::optional<PlannedOrder>> order_from_row(const Statement& s) {
  ColumnReader words(s);
  const auto role_text = words.text(1);
  const auto side_text = words.text(2);
  const auto type_text = words.text(3);
  const auto state_text = words.text(6);
  if (!words.ok()) return fail(words.error());

  ColumnReader r(s);
  PlannedOrder o;
  o.client_id = r.text(0);
  o.price = r.opt_real(4).value_or(0.0);
  o.qty = r.real(5);
  o.active_from_leg = r.uint32(7);
  const auto role = role_from_text(role_text);
  const auto side = json::Codec<OrderSide>::find(side_text);
  const auto type = json::Codec<OrderType>::find(type_text);
  const auto state = state_from_text(state_text);
  if (!r.ok() || !role || !side || !type || !state) return std::optional<PlannedOrder>{};
  o.role = *role;
  o.side = *side;
  o.kind = *type;
  o.state = *state;
  return std::optional<PlannedOrder>(std::move(o));
}

std::optional<OrderRow> order_row(const Statement& s) {
  auto order = order_from_row(s);
  if (!order || !*order) return std::nullopt;
  OrderRow row{.order = std::move(**order)};
  if (auto seq = s.uint64(8); seq && *seq <= std::numeric_limits<std::uint32_t>::max())
    row.seq = static_cast<std::uint32_t>(*seq);
  row.updated_at = s.int64(9).value_or(0);
  return row;
}

}  // namespace velmora::store::strategy
