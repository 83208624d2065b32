#include "store/trades.hpp"

#include <algorithm>
#include <map>

#include "store/csv.hpp"
#include "store/manual.hpp"
#include "store/positions.hpp"
#include "store/recalc.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace velmora::store::trades {
namespace {

using DirectionCodec = json::Codec<bot::Direction>;

// The 31 columns in table order; the reads take them by position.
constexpr const char* kSelectRows =
    "SELECT id, signal_id, bot_kind, exchange_id, symbol, direction, entry, exit, leverage, capital, pnl_pct, "
    "pnl_quote, exit_reason, fr_at_open, ld_at_open, opened_at, closed_at, unlevered_net_pct, live, fill_entry, "
    "fill_exit, commission_usdt, sizing_mode, risk_pct, notional_usdt, effective_leverage, risk_capped, "
    "veto_reason_code, veto_reason_text, tp_target, tp_fallback_from "
    "FROM trades ORDER BY closed_at DESC LIMIT ?1";

constexpr const char* kInsert =
    "INSERT INTO trades (signal_id, bot_kind, exchange_id, symbol, direction, entry, exit, leverage, capital, "
    "pnl_pct, pnl_quote, exit_reason, fr_at_open, ld_at_open, opened_at, closed_at, unlevered_net_pct, live, "
    "fill_entry, fill_exit, commission_usdt, sizing_mode, risk_pct, notional_usdt, effective_leverage, risk_capped, "
    "veto_reason_code, veto_reason_text, tp_target, tp_fallback_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)";

// An optional column: absent when NULL, a failed read (outer nullopt) when it holds the wrong type.
template <class T, class Read>
std::optional<std::optional<T>> optional_col(const Statement& s, int col, Read read) {
  if (s.is_null(col)) return std::optional<T>{};
  auto v = (s.*read)(col);
  if (!v) return std::nullopt;
  return std::optional<T>(std::move(*v));
}

std::optional<TradeRecord> read_row(const Statement& s) {
  TradeRecord t;
  bool ok = true;
  const auto take = [&](auto& field, auto value) {
    if (value) field = std::move(*value);
    else ok = false;
  };
  take(t.id, s.int64(0));
  take(t.signal_id, s.text(1));
  take(t.bot_kind, s.text(2));
  take(t.exchange_id, s.text(3));
  take(t.symbol, s.text(4));
  if (auto d = s.text(5)) take(t.direction, DirectionCodec::find(*d));
  else ok = false;
  take(t.entry, s.real(6));
  take(t.exit, s.real(7));
  take(t.leverage, s.uint8(8));
  take(t.capital, s.real(9));
  take(t.pnl_pct, s.real(10));
  take(t.pnl_quote, s.real(11));
  take(t.exit_reason, s.text(12));
  take(t.fr_at_open, optional_col<double>(s, 13, &Statement::real));
  take(t.ld_at_open, optional_col<double>(s, 14, &Statement::real));
  take(t.opened_at, s.uint64(15));
  take(t.closed_at, s.uint64(16));
  take(t.unlevered_net_pct, optional_col<double>(s, 17, &Statement::real));
  take(t.live, s.flag(18));
  take(t.fill_entry, optional_col<double>(s, 19, &Statement::real));
  take(t.fill_exit, optional_col<double>(s, 20, &Statement::real));
  take(t.commission_usdt, optional_col<double>(s, 21, &Statement::real));
  take(t.sizing_mode, s.text(22));
  take(t.risk_pct, optional_col<double>(s, 23, &Statement::real));
  take(t.notional_usdt, optional_col<double>(s, 24, &Statement::real));
  take(t.effective_leverage, optional_col<double>(s, 25, &Statement::real));
  take(t.risk_capped, s.flag(26));
  take(t.veto_reason_code, optional_col<std::string>(s, 27, &Statement::text));
  take(t.veto_reason_text, optional_col<std::string>(s, 28, &Statement::text));
  take(t.tp_target, optional_col<std::string>(s, 29, &Statement::text));
  take(t.tp_fallback_from, optional_col<std::string>(s, 30, &Statement::text));
  if (!ok) return std::nullopt;
  t.pnl_usdt = t.pnl_quote;
  t.pnl_pct_of_capital = t.pnl_pct;
  return t;
}

std::uint64_t today_start(const platform::Clock& clock) { return utc_day_start(clock.wall_ms()); }

// quick_stats and today_pnl_quote add in this order; equal close times are ordered by id so both add alike.
constexpr const char* kQuickSelect = "SELECT pnl_quote, pnl_pct, exit_reason, closed_at FROM trades";
// Asked on every engine tick, so kept prepared.
constexpr const char* kTodaySelect =
    "SELECT pnl_quote, pnl_pct, exit_reason, closed_at FROM trades WHERE closed_at >= ?1 AND live = ?2 "
    "ORDER BY closed_at ASC, id ASC";

Result<std::vector<TradeOutcome>> read_outcomes(Statement& stmt) {
  return collect_rows<TradeOutcome>(stmt, [](const Statement& s) -> std::optional<TradeOutcome> {
    auto quote = s.real(0);
    auto pct = s.real(1);
    auto reason = s.text(2);
    auto closed = s.uint64(3);
    if (!quote || !pct || !reason || !closed) return std::nullopt;
    return TradeOutcome{std::move(*reason), *quote, *pct, *closed};
  });
}

// ---- CSV ----

constexpr std::string_view kCsvHeader =
    "id,signal_id,bot_kind,exchange_id,symbol,direction,entry,exit,leverage,capital,pnl_pct,pnl_quote,exit_reason,"
    "fr_at_open,ld_at_open,opened_at,closed_at,unlevered_net_pct,live,fill_entry,fill_exit,commission_usdt,"
    "sizing_mode,risk_pct,notional_usdt,effective_leverage,risk_capped,veto_reason_code,veto_reason_text,tp_target,"
    "tp_fallback_from\n";

void append_real(std::string& out, double v) { out += text::shortest_decimal(v); }
void append_real(std::string& out, const std::optional<double>& v) {
  if (v) append_real(out, *v);
}
void append_text(std::string& out, const std::optional<std::string>& v) {
  if (v) append_csv_cell(out, *v);
}

void append_line(std::string& out, const TradeRecord& t) {
  const auto sep = [&] { out += ','; };
  out += std::to_string(t.id), sep();
  append_csv_cell(out, t.signal_id), sep();
  append_csv_cell(out, t.bot_kind), sep();
  append_csv_cell(out, t.exchange_id), sep();
  append_csv_cell(out, t.symbol), sep();
  out += DirectionCodec::name(t.direction), sep();
  append_real(out, t.entry), sep();
  append_real(out, t.exit), sep();
  out += std::to_string(t.leverage), sep();
  append_real(out, t.capital), sep();
  append_real(out, t.pnl_pct), sep();
  append_real(out, t.pnl_quote), sep();
  append_csv_cell(out, t.exit_reason), sep();
  append_real(out, t.fr_at_open), sep();
  append_real(out, t.ld_at_open), sep();
  out += std::to_string(t.opened_at), sep();
  out += std::to_string(t.closed_at), sep();
  append_real(out, t.unlevered_net_pct), sep();
  out += t.live ? "true" : "false", sep();
  append_real(out, t.fill_entry), sep();
  append_real(out, t.fill_exit), sep();
  append_real(out, t.commission_usdt), sep();
  append_csv_cell(out, t.sizing_mode), sep();
  append_real(out, t.risk_pct), sep();
  append_real(out, t.notional_usdt), sep();
  append_real(out, t.effective_leverage), sep();
  out += t.risk_capped ? "true" : "false", sep();
  append_text(out, t.veto_reason_code), sep();
  append_text(out, t.veto_reason_text), sep();
  append_text(out, t.tp_target), sep();
  append_text(out, t.tp_fallback_from);
  out += '\n';
}

// ---- kept statistics ----

// The statistics read the whole history and the front end polls them, so their results are kept until a row of
// trades or trade_recalcs is written (through this connection or any other), the UTC day changes or another
// filter is asked for.
struct Stamp {
  std::uint64_t writes = 0;
  std::int64_t data_version = 0;
  std::uint64_t day_start = 0;
  bool operator==(const Stamp&) const = default;
};

template <class T>
struct Kept {
  Stamp stamp;
  T value;
};

struct StatsMemo {
  bool watching = false;
  // By filter: all, paper, live.
  std::optional<Kept<PnlStats>> stats[3];
  std::optional<Kept<std::vector<BotStats>>> by_bot[3];
};

std::size_t filter_index(LiveFilter live) { return !live ? 0 : *live ? 2 : 1; }

// None when the writes are not counted: nothing is kept then.
std::optional<Stamp> stamp_now(Connection& c, StatsMemo& memo, std::uint64_t day_start) {
  if (!memo.watching) memo.watching = static_cast<bool>(c.watch_writes({"trades", "trade_recalcs"}));
  if (!memo.watching) return std::nullopt;
  auto version = c.data_version();
  if (!version) return std::nullopt;
  return Stamp{c.watched_writes(), *version, day_start};
}

template <class T, class Compute>
Result<T> kept_or_read(std::optional<Kept<T>>& kept, const std::optional<Stamp>& stamp, Compute read) {
  if (stamp && kept && kept->stamp == *stamp) return kept->value;
  Result<T> r = read();
  if (stamp && r) kept = Kept<T>{*stamp, *r};
  return r;
}

// query_rows one row at a time, for the reads of the whole table that keep little of each row.
template <class Sink>
Status each_row(Connection& c, std::uint32_t limit, Sink&& sink) {
  auto stmt = c.prepare(kSelectRows);
  if (!stmt || !stmt->bind_all(limit)) return fail(code::kQueryFailed);
  return for_each_row(*stmt, read_row, sink);
}

}  // namespace

Result<std::vector<TradeRecord>> query_rows(Connection& c, std::uint32_t limit) {
  std::vector<TradeRecord> out;
  if (auto st = each_row(c, limit, [&](TradeRecord&& t) { out.push_back(std::move(t)); }); !st)
    return std::unexpected(st.error());
  return out;
}

Result<std::vector<KindOutcome>> rows_with_recalcs(Connection& c, LiveFilter live) {
  auto recalcs = recalc::load_recalculated(c);
  if (!recalcs) return std::unexpected(recalcs.error());
  std::vector<KindOutcome> out;
  auto st = each_row(c, kAllRows, [&](TradeRecord&& t) {
    if (live && t.live != *live) return;
    if (auto it = recalcs->find(t.id); it != recalcs->end()) {
      const TradeRecalc& r = it->second;
      out.push_back({std::move(t.bot_kind), {r.exit_reason, r.pnl_quote, r.pnl_pct, r.closed_at}});
    } else {
      out.push_back({std::move(t.bot_kind), {std::move(t.exit_reason), t.pnl_quote, t.pnl_pct, t.closed_at}});
    }
  });
  if (!st) return std::unexpected(st.error());
  std::stable_sort(out.begin(), out.end(), [](const KindOutcome& a, const KindOutcome& b) {
    return a.outcome.closed_at < b.outcome.closed_at;
  });
  return out;
}

Result<std::vector<BotStats>> group_by_bot(Connection& c, std::uint64_t day_start, LiveFilter live) {
  auto rows = rows_with_recalcs(c, live);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::vector<TradeOutcome>> groups;  // std::string orders by unsigned bytes
  for (auto& r : *rows) groups[std::move(r.bot_kind)].push_back(std::move(r.outcome));
  std::vector<BotStats> out;
  out.reserve(groups.size());
  for (const auto& [kind, outcomes] : groups) out.push_back({kind, compute_stats(outcomes, day_start)});
  return out;
}

PnlStats compute_stats(const std::vector<TradeOutcome>& rows, std::uint64_t day_start) {
  PnlStats s;
  double gross_profit = 0.0, gross_loss = 0.0, pct_sum = 0.0, net = 0.0, peak = 0.0;
  for (const TradeOutcome& r : rows) {
    if (r.closed_at >= day_start) s.today_pnl_quote += r.pnl_quote;
    if (r.exit_reason == "tp") ++s.wins;
    else if (r.exit_reason == "sl") ++s.losses;
    if (r.pnl_quote >= 0) gross_profit += r.pnl_quote;
    else gross_loss -= r.pnl_quote;
    net += r.pnl_quote;
    pct_sum += r.pnl_pct;
    peak = std::max(peak, net);
    s.max_drawdown_quote = std::max(s.max_drawdown_quote, peak - net);
  }
  s.total_trades = static_cast<std::uint32_t>(rows.size());
  if (s.wins + s.losses != 0) s.win_rate = static_cast<double>(s.wins) / static_cast<double>(s.wins + s.losses);
  s.net_pnl_quote = net;
  s.avg_pnl_pct = rows.empty() ? 0.0 : pct_sum / static_cast<double>(rows.size());
  if (gross_profit > 0 && gross_loss > 0) s.profit_factor = gross_profit / gross_loss;
  return s;
}

Status record_close(StoreManager& store, const TradeRecord& t, std::string_view position_signal_id,
                    std::string_view position_bot_kind) {
  return store.run([&](Connection& c) -> Status {
    auto tx = Transaction::begin(c);
    if (!tx) return fail(code::kWriteFailed);
    auto stmt = c.prepare(kInsert);
    if (!stmt ||
        !stmt->bind_all(t.signal_id, t.bot_kind, t.exchange_id, t.symbol, DirectionCodec::name(t.direction), t.entry,
                        t.exit, t.leverage, t.capital, t.pnl_pct, t.pnl_quote, t.exit_reason, t.fr_at_open,
                        t.ld_at_open, t.opened_at, t.closed_at, t.unlevered_net_pct, t.live, t.fill_entry,
                        t.fill_exit, t.commission_usdt, t.sizing_mode, t.risk_pct, t.notional_usdt,
                        t.effective_leverage, t.risk_capped, t.veto_reason_code, t.veto_reason_text, t.tp_target,
                        t.tp_fallback_from) ||
        stmt->step() != Statement::Step::done)
      return fail(code::kWriteFailed);
    if (t.manual) {
      // The insert above already refused an open time beyond the signed range.
      if (auto st = manual::mark(c, t.signal_id, t.bot_kind, static_cast<std::int64_t>(t.opened_at)); !st) return st;
    }
    if (auto st = positions::delete_row(c, position_signal_id, position_bot_kind); !st) return st;
    if (!tx->commit()) return fail(code::kWriteFailed);
    return {};
  });
}

Result<bool> exists(StoreManager& store, std::string_view signal_id, std::string_view bot_kind,
                    std::int64_t opened_at) {
  return store.run([&](Connection& c) -> Result<bool> {
    auto stmt = c.prepare(
        "SELECT EXISTS (SELECT 1 FROM trades WHERE signal_id = ?1 AND bot_kind = ?2 AND opened_at = ?3)");
    if (!stmt || !stmt->bind_all(signal_id, bot_kind, opened_at) || stmt->step() != Statement::Step::row)
      return fail(code::kQueryFailed);
    auto found = stmt->flag(0);
    if (!found) return fail(code::kQueryFailed);
    return *found;
  });
}

Result<std::vector<std::pair<std::string, std::string>>> recent_keys(StoreManager& store, std::uint64_t since_ms) {
  using Key = std::pair<std::string, std::string>;
  return store.run([&](Connection& c) -> Result<std::vector<Key>> {
    auto stmt = c.prepare("SELECT DISTINCT signal_id, bot_kind FROM trades WHERE opened_at >= ?1");
    if (!stmt || !stmt->bind_all(since_ms)) return fail(code::kQueryFailed);
    auto rows = collect_rows<Key>(*stmt, [](const Statement& s) -> std::optional<Key> {
      auto signal_id = s.text(0);
      auto bot_kind = s.text(1);
      if (!signal_id || !bot_kind) return std::nullopt;
      return Key{std::move(*signal_id), std::move(*bot_kind)};
    });
    if (!rows) return fail(code::kQueryFailed);
    return rows;
  });
}

Result<std::vector<TradeRecord>> list(StoreManager& store, std::uint32_t limit) {
  return store.run([&](Connection& c) -> Result<std::vector<TradeRecord>> {
    auto rows = query_rows(c, limit);
    if (!rows) return rows;
    auto keys = manual::load_keys(c);
    if (!keys) return std::unexpected(keys.error());
    auto recalcs = recalc::load_recalculated(c);
    if (!recalcs) return std::unexpected(recalcs.error());
    for (TradeRecord& t : *rows) {
      // A recorded open time is never below 0, so it fits the signed key.
      t.manual = keys->contains(std::tuple<std::string_view, std::string_view, std::int64_t>(
          t.signal_id, t.bot_kind, static_cast<std::int64_t>(t.opened_at)));
      if (auto it = recalcs->find(t.id); it != recalcs->end()) t.recalc = it->second;
    }
    return rows;
  });
}

Result<PnlStats> stats(StoreManager& store, const platform::Clock& clock, LiveFilter live) {
  return store.run([&](Connection& c) -> Result<PnlStats> {
    const auto day_start = today_start(clock);
    auto& memo = c.extra<StatsMemo>();
    return kept_or_read(memo.stats[filter_index(live)], stamp_now(c, memo, day_start), [&]() -> Result<PnlStats> {
      auto rows = rows_with_recalcs(c, live);
      if (!rows) return std::unexpected(rows.error());
      std::vector<TradeOutcome> outcomes;
      outcomes.reserve(rows->size());
      for (auto& r : *rows) outcomes.push_back(std::move(r.outcome));
      return compute_stats(outcomes, day_start);
    });
  });
}

Result<std::vector<BotStats>> stats_by_bot(StoreManager& store, const platform::Clock& clock, LiveFilter live) {
  return store.run([&](Connection& c) -> Result<std::vector<BotStats>> {
    const auto day_start = today_start(clock);
    auto& memo = c.extra<StatsMemo>();
    return kept_or_read(memo.by_bot[filter_index(live)], stamp_now(c, memo, day_start),
                        [&] { return group_by_bot(c, day_start, live); });
  });
}

Result<PnlStats> quick_stats(StoreManager& store, const platform::Clock& clock, bool live) {
  return store.run([&](Connection& c) -> Result<PnlStats> {
    const auto day_start = today_start(clock);
    auto stmt = c.prepare(std::string(kQuickSelect) + (live ? " WHERE live = 1" : " WHERE live = 0") +
                          " ORDER BY closed_at ASC, id ASC");
    if (!stmt || !stmt->bind_all()) return fail(code::kQueryFailed);
    auto rows = read_outcomes(*stmt);
    if (!rows) return std::unexpected(rows.error());
    return compute_stats(*rows, day_start);
  });
}

Result<double> today_pnl_quote(StoreManager& store, const platform::Clock& clock, bool live) {
  return store.run([&](Connection& c) -> Result<double> {
    const auto day_start = today_start(clock);
    // The close-time range goes through idx_trades_closed_at; only today's rows are visited.
    auto stmt = c.prepare_kept(kTodaySelect);
    if (!stmt || !stmt->bind_all(day_start, live)) return fail(code::kQueryFailed);
    auto rows = read_outcomes(*stmt);
    if (!rows) return std::unexpected(rows.error());
    double sum = 0.0;
    for (const TradeOutcome& r : *rows) sum += r.pnl_quote;
    return sum;
  });
}

Result<std::string> export_csv(StoreManager& store) {
  return store.run([](Connection& c) -> Result<std::string> {
    // Lines are formatted as rows arrive; a failing row still discards the whole text.
    std::string out(kCsvHeader);
    if (auto st = each_row(c, kAllRows, [&](TradeRecord&& t) { append_line(out, t); }); !st)
      return std::unexpected(st.error());
    return out;
  });
}

}  // namespace velmora::store::trades
