#pragma once
// Closed trades of the signal, TradingView and Pine bots: the trades row and its record, the recording of a
// close, the reads behind the trade list and statistics, and the trades CSV text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/records.hpp"
#include "json/codec.hpp"
#include "platform/clock.hpp"
#include "store/store.hpp"

namespace velmora::store {

// A recalculated outcome of a paper trade (a trade_recalcs row with the status "recalculated").
struct TradeRecalc {
  double exit = 0.0;
  std::string exit_reason;
  std::uint64_t closed_at = 0;
  double pnl_pct = 0.0;
  double pnl_quote = 0.0;
  std::optional<double> unlevered_net_pct;
  bool operator==(const TradeRecalc&) const = default;
};

// One trades row (columns 1..31) plus the members the reads derive or attach.
struct TradeRecord {
  std::int64_t id = 0;
  std::string signal_id;
  std::string bot_kind;
  std::string exchange_id = "binance";
  std::string symbol;
  bot::Direction direction = bot::Direction::Long;
  double entry = 0.0;
  double exit = 0.0;
  std::uint8_t leverage = 0;
  double capital = 0.0;
  double pnl_pct = 0.0;
  double pnl_quote = 0.0;
  std::string exit_reason;
  std::optional<double> fr_at_open;
  std::optional<double> ld_at_open;
  std::uint64_t opened_at = 0;
  std::uint64_t closed_at = 0;
  std::optional<double> unlevered_net_pct;
  bool live = false;
  std::optional<double> fill_entry;
  std::optional<double> fill_exit;
  std::optional<double> commission_usdt;
  std::string sizing_mode = "fixed";
  std::optional<double> risk_pct;
  std::optional<double> notional_usdt;
  std::optional<double> effective_leverage;
  bool risk_capped = false;
  double pnl_usdt = 0.0;             // pnl_quote again, on every read
  double pnl_pct_of_capital = 0.0;   // pnl_pct again, on every read
  std::optional<std::string> veto_reason_code;
  std::optional<std::string> veto_reason_text;
  std::optional<std::string> tp_target;
  std::optional<std::string> tp_fallback_from;
  bool manual = false;                // set by the list read only
  std::optional<TradeRecalc> recalc;  // set by the list read only
  bool operator==(const TradeRecord&) const = default;
};

// What the statistics need of a trade.
struct TradeOutcome {
  std::string exit_reason;
  double pnl_quote = 0.0;
  double pnl_pct = 0.0;
  std::uint64_t closed_at = 0;
};

struct PnlStats {
  std::uint32_t total_trades = 0;
  std::uint32_t wins = 0;
  std::uint32_t losses = 0;
  std::optional<double> win_rate;
  double net_pnl_quote = 0.0;
  double avg_pnl_pct = 0.0;
  std::optional<double> profit_factor;
  double max_drawdown_quote = 0.0;
  double today_pnl_quote = 0.0;
  bool operator==(const PnlStats&) const = default;
};

struct BotStats {
  std::string bot_kind;
  PnlStats stats;
  bool operator==(const BotStats&) const = default;
};

// Absent: every trade; true: live trades only; false: paper trades only.
using LiveFilter = std::optional<bool>;

inline constexpr std::uint32_t kAllRows = 4'294'967'295U;

namespace trades {

// ---- on a connection the caller holds inside the store frame ----

// The newest trades by close time, as recorded (manual false, no recalc). Errors: "storeQueryFailed",
// "storeRowMalformed".
Result<std::vector<TradeRecord>> query_rows(Connection& c, std::uint32_t limit);

struct KindOutcome {
  std::string bot_kind;
  TradeOutcome outcome;
};

// Every trade's outcome, the recalculated one where there is one, filtered by live and sorted by close time
// (stable: equal times keep the newest-first order of the read).
Result<std::vector<KindOutcome>> rows_with_recalcs(Connection& c, LiveFilter live);

// One entry per bot kind that has trades, in byte order of the kind text.
Result<std::vector<BotStats>> group_by_bot(Connection& c, std::uint64_t day_start, LiveFilter live);

// The statistics of outcomes taken in the given (chronological) order. The drawdown is measured from a peak that
// starts at 0, so a losing first trade already counts.
PnlStats compute_stats(const std::vector<TradeOutcome>& rows, std::uint64_t day_start);

// ---- store operations (each runs the store frame) ----

// Inserts the trade (every column but id), marks it manual when it is, and deletes the open position it closes,
// all in one transaction: on "storeWriteFailed" nothing was written and the position row stays. The position is
// named by its own key, not by the record's.
Status record_close(StoreManager& store, const TradeRecord& trade, std::string_view position_signal_id,
                    std::string_view position_bot_kind);

// Whether a trade of exactly this signal, bot kind and open time is recorded. Error: "storeQueryFailed".
Result<bool> exists(StoreManager& store, std::string_view signal_id, std::string_view bot_kind,
                    std::int64_t opened_at);

// Each (signal id, bot kind) opened at or after the time, once. Every failure is "storeQueryFailed".
Result<std::vector<std::pair<std::string, std::string>>> recent_keys(StoreManager& store, std::uint64_t since_ms);

// The newest trades with their manual flag and recalculated outcome attached; the recorded members unchanged.
Result<std::vector<TradeRecord>> list(StoreManager& store, std::uint32_t limit);

// Statistics over all trades with the recalculated outcomes laid over them; "today" is the current UTC day.
Result<PnlStats> stats(StoreManager& store, const platform::Clock& clock, LiveFilter live);
Result<std::vector<BotStats>> stats_by_bot(StoreManager& store, const platform::Clock& clock, LiveFilter live);

// Statistics straight from the trades table (no recalculations) over the live or the paper trades.
Result<PnlStats> quick_stats(StoreManager& store, const platform::Clock& clock, bool live);

// quick_stats' todayPnlQuote alone, for the daily stop on every engine tick: reads only today's rows through the
// close-time index instead of the whole table, and adds them in the same order.
Result<double> today_pnl_quote(StoreManager& store, const platform::Clock& clock, bool live);

// Every trade as recorded, newest close first, as CSV text. Errors: "storeQueryFailed", "storeRowMalformed".
Result<std::string> export_csv(StoreManager& store);

}  // namespace trades
}  // namespace velmora::store

namespace velmora::json {

template <>
struct Codec<store::TradeRecalc> : RecordCodec<store::TradeRecalc> {
  using T = store::TradeRecalc;
  static constexpr std::string_view kName = "TradeRecalc";
  static constexpr auto kFields = std::tuple{
      required("exit", &T::exit),
      required("exitReason", &T::exit_reason),
      required("closedAt", &T::closed_at),
      required("pnlPct", &T::pnl_pct),
      required("pnlQuote", &T::pnl_quote),
      defaulted("unleveredNetPct", &T::unlevered_net_pct),
  };
};

template <>
struct Codec<store::TradeRecord> : RecordCodec<store::TradeRecord> {
  using T = store::TradeRecord;
  static constexpr std::string_view kName = "TradeRecord";
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("signalId", &T::signal_id),
      required("botKind", &T::bot_kind),
      defaulted("exchangeId", &T::exchange_id),
      required("symbol", &T::symbol),
      required("direction", &T::direction),
      required("entry", &T::entry),
      required("exit", &T::exit),
      required("leverage", &T::leverage),
      required("capital", &T::capital),
      required("pnlPct", &T::pnl_pct),
      required("pnlQuote", &T::pnl_quote),
      required("exitReason", &T::exit_reason),
      defaulted("frAtOpen", &T::fr_at_open),
      defaulted("ldAtOpen", &T::ld_at_open),
      required("openedAt", &T::opened_at),
      required("closedAt", &T::closed_at),
      defaulted("unleveredNetPct", &T::unlevered_net_pct),
      defaulted("live", &T::live),
      defaulted("fillEntry", &T::fill_entry),
      defaulted("fillExit", &T::fill_exit),
      defaulted("commissionUsdt", &T::commission_usdt),
      defaulted("sizingMode", &T::sizing_mode),
      defaulted("riskPct", &T::risk_pct),
      defaulted("notionalUsdt", &T::notional_usdt),
      defaulted("effectiveLeverage", &T::effective_leverage),
      defaulted("riskCapped", &T::risk_capped),
      defaulted("pnlUsdt", &T::pnl_usdt),
      defaulted("pnlPctOfCapital", &T::pnl_pct_of_capital),
      defaulted("vetoReasonCode", &T::veto_reason_code),
      defaulted("vetoReasonText", &T::veto_reason_text),
      defaulted("tpTarget", &T::tp_target),
      defaulted("tpFallbackFrom", &T::tp_fallback_from),
      // Both only appear when the list read attached something.
      defaulted("manual", &T::manual).omit_if([](const bool& m) { return !m; }),
      defaulted("recalc", &T::recalc).omit_if(is_none<store::TradeRecalc>),
  };
};

template <>
struct Codec<store::PnlStats> : RecordCodec<store::PnlStats> {
  using T = store::PnlStats;
  static constexpr std::string_view kName = "PnlStats";
  static constexpr auto kFields = std::tuple{
      required("totalTrades", &T::total_trades),
      required("wins", &T::wins),
      required("losses", &T::losses),
      defaulted("winRate", &T::win_rate),
      required("netPnlQuote", &T::net_pnl_quote),
      required("avgPnlPct", &T::avg_pnl_pct),
      defaulted("profitFactor", &T::profit_factor),
      required("maxDrawdownQuote", &T::max_drawdown_quote),
      required("todayPnlQuote", &T::today_pnl_quote),
  };
};

template <>
struct Codec<store::BotStats> : RecordCodec<store::BotStats> {
  using T = store::BotStats;
  static constexpr std::string_view kName = "BotStats";
  static constexpr auto kFields = std::tuple{
      required("botKind", &T::bot_kind),
      required("stats", &T::stats),
  };
};

}  // namespace velmora::json
