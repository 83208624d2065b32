#pragma once
// Stored backtest runs: the whole run as its JSON text beside the summary columns the list shows, so listing
// never parses a run. The newest 50 are kept. The run record itself belongs to the backtester; it hands in
// the text and the summary, and passes its reader when it loads a run back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/strategy/view.hpp"
#include "json/codec.hpp"
#include "store/store.hpp"

namespace velmora::store::backtest {

inline constexpr std::uint32_t kRunsKept = 50;
inline constexpr const char* kRunUnreadable = "backtestRunUnreadable";

struct BacktestRunRow {
  std::string id;
  std::uint64_t created_at = 0;
  std::string kind;  // "dca" or "grid"
  std::string name;
  std::string symbol;
  std::string market;
  std::string interval;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  double total_pnl_pct = 0.0;
  double max_drawdown_pct = 0.0;
  std::uint32_t closed_cycles = 0;
  bool open_at_end = false;
  std::optional<double> coverage_pct;
  bool operator==(const BacktestRunRow&) const = default;
};

struct StoredRun {
  BacktestRunRow summary;
  std::string run_json;  // the whole run, compact
};

// The row, then the prune to the newest 50; two statements without a transaction, so a failed prune is
// reported although the run is stored (the caller must not insert it again; the next save prunes).
Status insert_run(Connection& c, const StoredRun& run);
Status save_run(StoreManager& store, const StoredRun& run);
// Newest first: created_at, then id, descending.
Result<std::vector<BacktestRunRow>> list_runs(StoreManager& store);
// The stored text; none for an unknown id.
Result<std::optional<std::string>> load_run_text(StoreManager& store, std::string_view id);
Result<bool> delete_run(StoreManager& store, std::string_view id);
Result<std::uint64_t> delete_all(StoreManager& store);

// The stored run through the caller's reader (text to an optional run); "backtestRunUnreadable" when the text
// does not read, none for an unknown id. The text is read after the store lock is released.
template <class Run, class Reader>
Result<std::optional<Run>> load_run(StoreManager& store, std::string_view id, Reader&& read) {
  auto text = load_run_text(store, id);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Run>{};
  std::optional<Run> run = read(std::string_view(**text));
  if (!run) return fail(kRunUnreadable);
  return run;
}

}  // namespace velmora::store::backtest

namespace velmora::json {

template <>
struct Codec<store::backtest::BacktestRunRow> : WriteOnlyRecord<store::backtest::BacktestRunRow> {
  using T = store::backtest::BacktestRunRow;
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("createdAt", &T::created_at),
      required("kind", &T::kind),
      required("name", &T::name),
      required("symbol", &T::symbol),
      required("market", &T::market),
      required("interval", &T::interval),
      required("startMs", &T::start_ms),
      required("endMs", &T::end_ms),
      required<FiniteOrNull>("totalPnlPct", &T::total_pnl_pct),
      required<FiniteOrNull>("maxDrawdownPct", &T::max_drawdown_pct),
      required("closedCycles", &T::closed_cycles),
      required("openAtEnd", &T::open_at_end),
      required<FiniteOrNull>("coveragePct", &T::coverage_pct),
  };
};

}  // namespace velmora::json
