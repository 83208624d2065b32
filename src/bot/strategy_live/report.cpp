/*
 * Reads one strategy's latest real fills and its simulated fills, then pairs them to show what
 * live trading cost against the simulation. live_report does both reads in one store run and hands
 * the rows to match_fills, which needs no store. Real fills are walked from the oldest so that
 * earlier ones claim simulated fills first, and the rows are turned round at the end. Figures that
 * cannot be computed stay empty in a row, while the fee estimate covers matched and unmatched
 * fills alike.
 */
#include "bot/strategy_live/report.hpp"

#include <algorithm>
#include <cmath>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/live_fills.hpp"
#include "store/strategy/rows.hpp"

namespace velmora::bot::strategy_live {

namespace {

// Share of a fill's notional counted as its fee: a fill worth 1000 adds 0.5.
constexpr double kFeeRate = 0.0005;
constexpr int kReportLimit = 500;

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

}  // namespace

// The column numbers follow the order of the SELECT list, so a query and its reader must change
// together. The reader is asked once, after the last column, whether the whole row was readable.
std::optional<FillRow> read_fill_row(const store::Statement& s) {
  store::strategy::ColumnReader r(s);
  FillRow row{r.uint32(0), r.real(1), r.real(2)};
  return r.ok() ? std::optional(row) : std::nullopt;
}

std::optional<FillRowWithBot> read_fill_row_with_bot(const store::Statement& s) {
  store::strategy::ColumnReader r(s);
  FillRowWithBot row{r.text(0), r.uint32(1), r.real(2), r.real(3), r.int64(4)};
  return r.ok() ? std::optional(std::move(row)) : std::nullopt;
}

std::optional<ReportFillRow> read_report_fill_row(const store::Statement& s) {
  store::strategy::ColumnReader r(s);
  ReportFillRow row{r.uint32(0), r.int64(1), r.text(2), r.real(3), r.real(4)};
  return r.ok() ? std::optional(std::move(row)) : std::nullopt;
}

std::optional<SimFillRow> read_sim_fill_row(const store::Statement& s) {
  store::strategy::ColumnReader r(s);
  SimFillRow row{r.uint32(0), r.int64(1), r.real(2), r.real(3)};
  return r.ok() ? std::optional(row) : std::nullopt;
}

LiveReport match_fills(std::vector<ReportFillRow> real, const std::vector<SimFillRow>& sim) {
  // Matching depends on this order: within a seq the earlier real fill takes the simulated fills
  // up to its time, and a later one gets only those that came after.
  std::stable_sort(real.begin(), real.end(), [](const ReportFillRow& a, const ReportFillRow& b) {
    const auto ta = static_cast<std::uint64_t>(a.ts);
    const auto tb = static_cast<std::uint64_t>(b.ts);
    return a.seq != b.seq ? a.seq < b.seq : ta < tb;
  });
  // Marks simulated fills already claimed, so none is counted against two real fills.
  std::vector<bool> used(sim.size(), false);
  LiveReport out;
  double notional_sum = 0.0;
  double weighted_bps = 0.0;
  double delay_sum = 0.0;
  for (const auto& f : real) {
    const double dir = f.signed_qty >= 0 ? 1.0 : -1.0;
    LiveReportRow row;
    row.seq = f.seq;
    row.ts = static_cast<std::uint64_t>(f.ts);
    row.kind = f.kind;
    row.side = f.signed_qty >= 0 ? "buy" : "sell";
    row.real_qty = std::fabs(f.signed_qty);
    row.real_price = f.price;
    double qty = 0.0;
    double value = 0.0;
    std::optional<std::int64_t> latest;
    // A fill of kind "external" is never compared with the simulation; it ends up unmatched but
    // still adds to the fees.
    if (f.kind != "external") {
      for (std::size_t i = 0; i < sim.size(); ++i) {
        const auto& m = sim[i];
        // A simulated fill counts when it is unclaimed, has the same seq and side, and is not
        // later than the real one. Several can match: 1 at 100 and 3 at 104 merge into 4 at an
        // average of 103.
        if (used[i] || m.seq != f.seq || m.ts > f.ts || (m.qty >= 0) != (dir > 0)) continue;
        used[i] = true;
        qty += std::fabs(m.qty);
        value += std::fabs(m.qty) * m.price;
        latest = latest ? std::max(*latest, m.ts) : m.ts;
      }
    }
    if (qty > 0) {
      const double sim_price = value / qty;
      // Multiplying by dir makes a positive figure a cost on both sides: against a simulated 100,
      // a buy at 101 and a sell at 99 both give 100 basis points.
      const double bps = (row.real_price - sim_price) * dir / sim_price * 10000.0;
      const double usdt = row.real_qty * (row.real_price - sim_price) * dir;
      // Measured in seconds from the latest simulated fill of the group; latest is set whenever
      // qty is positive.
      const double delay = std::max(0.0, static_cast<double>(f.ts - *latest) / 1000.0);
      row.sim_price = finite(sim_price);
      row.slippage_bps = finite(bps);
      row.slippage_usdt = finite(usdt);
      row.delay_s = finite(delay);
      ++out.summary.matched;
      const double notional = row.real_qty * row.real_price;
      notional_sum += notional;
      // Weighted by real notional, so a large fill moves the average more than a small one.
      weighted_bps += notional * bps;
      out.summary.slippage_usdt += usdt;
      delay_sum += delay;
    } else {
      ++out.summary.unmatched;
    }
    out.summary.fees_est_usdt += kFeeRate * std::fabs(f.signed_qty * f.price);
    out.rows.push_back(std::move(row));
  }
  std::reverse(out.rows.begin(), out.rows.end());
  if (out.summary.matched > 0 && notional_sum != 0.0)
    out.summary.avg_slippage_bps = finite(weighted_bps / notional_sum);
  if (out.summary.matched > 0) out.summary.avg_delay_s = finite(delay_sum / out.summary.matched);
  // The two totals have no empty form, unlike the averages, so a sum that is not finite becomes 0.
  if (!std::isfinite(out.summary.slippage_usdt)) out.summary.slippage_usdt = 0.0;
  if (!std::isfinite(out.summary.fees_est_usdt)) out.summary.fees_est_usdt = 0.0;
  return out;
}

Result<LiveReport> live_report(const lib::App& app, std::string_view id) {
  auto store = store::strategy_store(app);
  if (!store) return fail("storeReadFailed");
  struct Reads {
    std::vector<ReportFillRow> real;
    std::vector<SimFillRow> sim;
  };
  auto reads = (*store)->run([&](store::Connection& c) -> Result<Reads> {
    // The table must exist before the SELECT below is prepared.
    if (auto st = store::live_fills::ensure_table(c); !st) return std::unexpected(st.error());
    Reads out;
    auto real = store::strategy::prepare_bound(
        c,
        "SELECT seq, ts, kind, signed_qty, price FROM strategy_live_fills WHERE bot_id = ?1 ORDER BY id DESC "
        "LIMIT 500",
        id);
    if (!real) return std::unexpected(real.error());
    auto rows = store::strategy::collect_readable<ReportFillRow>(c, *real, read_report_fill_row);
    if (!rows) return std::unexpected(rows.error());
    out.real = std::move(*rows);
    // Matching needs equal seqs, so simulated fills below the lowest real seq could never be used
    // and are not read. Without real fills it stays 0.
    std::uint32_t lowest = 0;
    if (!out.real.empty())
      lowest = std::min_element(out.real.begin(), out.real.end(), [](const auto& a, const auto& b) {
                 return a.seq < b.seq;
               })->seq;
    auto sim = store::strategy::prepare_bound(
        c,
        "SELECT seq, ts, qty, price FROM strategy_fills WHERE bot_id = ?1 AND kind = 'fill' AND seq >= ?2 "
        "ORDER BY ts",
        id, lowest);
    if (!sim) return std::unexpected(sim.error());
    auto sims = store::strategy::collect_readable<SimFillRow>(c, *sim, read_sim_fill_row);
    if (!sims) return std::unexpected(sims.error());
    out.sim = std::move(*sims);
    return out;
  });
  if (!reads) return std::unexpected(reads.error());
  // The query spells its limit out as text; changing the constant alone stops the build here.
  static_assert(kReportLimit == 500);
  return match_fills(std::move(reads->real), reads->sim);
}

void register_report_command(lib::Dispatcher& t) {
  using lib::App;
  t.add(lib::command(
      "strategy_live_report", lib::Run::at_once, [](App& app, const std::string& id) { return live_report(app, id); },
      lib::app_handle(), lib::arg<std::string>("id")));
}

}  // namespace velmora::bot::strategy_live
