#include "store/strategy/csv.hpp"

#include "lib/app.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/queries.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::store::strategy {
namespace {

constexpr const char* kCyclesHeader =
    "bot_id,seq,opened_at,closed_at,exit_reason,anchor_price,size_factor,avg_entry,max_notional,so_filled,"
    "grid_closing_fills,realized_quote,fees_quote,funding_quote,pnl_pct_budget,max_adverse_pct,funding_unknown,"
    "paper\n";
constexpr const char* kFillsHeader =
    "bot_id,seq,client_id,ts,price,qty,liquidity,fee_quote,realized_quote,kind,paper\n";

// Values go in unchanged: the texts of these files are identifiers and the system's own words.
struct Line {
  std::string& out;
  Line& add(std::string_view v) {
    out += v;
    out += ',';
    return *this;
  }
  Line& add(std::int64_t v) { return add(std::string_view(std::to_string(v))); }
  Line& add(std::uint32_t v) { return add(static_cast<std::int64_t>(v)); }
  Line& add(double v) { return add(std::string_view(text::shortest_decimal(v))); }
  template <class T>
  Line& add(const std::optional<T>& v) {
    if (v) return add(*v);
    out += ',';
    return *this;
  }
  Line& add(bool v) { return add(std::string_view(v ? "true" : "false")); }
  void end_paper() { out += "1\n"; }
};

void append_cycle(std::string& out, const CycleRow& r) {
  Line{out}
      .add(std::string_view(r.bot_id))
      .add(r.seq)
      .add(r.opened_at)
      .add(r.closed_at)
      .add(r.exit_reason)
      .add(r.anchor_price)
      .add(r.size_factor)
      .add(r.avg_entry)
      .add(r.max_notional)
      .add(r.so_filled)
      .add(r.grid_closing_fills)
      .add(r.realized_quote)
      .add(r.fees_quote)
      .add(r.funding_quote)
      .add(r.pnl_pct_budget)
      .add(r.max_adverse_pct)
      .add(r.funding_unknown)
      .end_paper();
}

Status append_fills(Connection& c, std::string& out) {
  auto stmt = c.prepare(
      "SELECT bot_id, seq, client_id, ts, price, qty, liquidity, fee_quote, realized_quote, kind "
      "FROM strategy_fills ORDER BY ts, id");
  if (!stmt) return std::unexpected(stmt.error());
  return walk_rows(c, *stmt, [&](const Statement& s) -> Result<bool> {
    ColumnReader r(s);
    const auto bot_id = r.text(0);
    const auto seq = r.uint32(1);
    const auto client_id = r.text(2);
    const auto ts = r.int64(3);
    const auto price = r.real(4);
    const auto qty = r.real(5);
    const auto liquidity = r.text(6);
    const auto fee = r.real(7);
    const auto realized = r.real(8);
    const auto kind = r.text(9);
    if (!r.ok()) return fail(r.error());
    Line{out}
        .add(std::string_view(bot_id))
        .add(seq)
        .add(std::string_view(client_id))
        .add(ts)
        .add(price)
        .add(qty)
        .add(std::string_view(liquidity))
        .add(fee)
        .add(realized)
        .add(std::string_view(kind))
        .end_paper();
    return true;
  });
}

}  // namespace

Result<CsvTexts> csv_texts(StoreManager& store) {
  return store.run([](Connection& c) -> Result<CsvTexts> {
    CsvTexts t{.cycles = kCyclesHeader, .fills = kFillsHeader};
    auto rows = cycle_rows(c, std::nullopt, kEveryRow);
    if (!rows) return std::unexpected(rows.error());
    for (const auto& r : *rows) append_cycle(t.cycles, r);
    if (auto st = append_fills(c, t.fills); !st) return std::unexpected(st.error());
    return t;
  });
}

Result<ExportPaths> export_csv(const lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail(kAppDataDirUnavailable);
  auto store = strategy_store(app);
  if (!store) return std::unexpected(store.error());
  auto texts = csv_texts(**store);
  if (!texts) return std::unexpected(texts.error());
  const auto cycles_path = *dir / kCyclesCsvFile;
  const auto fills_path = *dir / kFillsCsvFile;
  if (files::write_atomic(cycles_path, texts->cycles) || files::write_atomic(fills_path, texts->fills))
    return fail("csv write failed");
  return ExportPaths{text::to_valid_utf8(cycles_path.string()), text::to_valid_utf8(fills_path.string())};
}

}  // namespace velmora::store::strategy
