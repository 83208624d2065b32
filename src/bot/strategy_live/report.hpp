#pragma once
// The live fills as the live side reads them, and the live report: the latest real fills of one strategy set
// against its simulated fills, with the slippage and delay of each and in total.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::store {
class Statement;
}
namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::bot::strategy_live {

struct FillRow {
  std::uint32_t seq = 0;
  double signed_qty = 0.0;
  double price = 0.0;
};
struct FillRowWithBot {
  std::string bot_id;
  std::uint32_t seq = 0;
  double signed_qty = 0.0;
  double price = 0.0;
  std::int64_t ts = 0;
};
struct ReportFillRow {
  std::uint32_t seq = 0;
  std::int64_t ts = 0;
  std::string kind;
  double signed_qty = 0.0;
  double price = 0.0;
};
struct SimFillRow {
  std::uint32_t seq = 0;
  std::int64_t ts = 0;
  double qty = 0.0;  // signed
  double price = 0.0;
};

// Each reads its query's columns by position; a row that does not read as these types gives none.
std::optional<FillRow> read_fill_row(const store::Statement& s);
std::optional<FillRowWithBot> read_fill_row_with_bot(const store::Statement& s);
std::optional<ReportFillRow> read_report_fill_row(const store::Statement& s);
std::optional<SimFillRow> read_sim_fill_row(const store::Statement& s);

struct LiveReportRow {
  std::uint32_t seq = 0;
  std::uint64_t ts = 0;
  std::string kind;
  std::string side;
  double real_qty = 0.0;
  double real_price = 0.0;
  std::optional<double> sim_price;
  std::optional<double> slippage_bps;
  std::optional<double> slippage_usdt;
  std::optional<double> delay_s;
  bool operator==(const LiveReportRow&) const = default;
};

struct LiveReportSummary {
  std::uint32_t matched = 0;
  std::uint32_t unmatched = 0;
  std::optional<double> avg_slippage_bps;
  double slippage_usdt = 0.0;
  std::optional<double> avg_delay_s;
  double fees_est_usdt = 0.0;
  bool operator==(const LiveReportSummary&) const = default;
};

struct LiveReport {
  std::vector<LiveReportRow> rows;  // newest first
  LiveReportSummary summary;
  bool operator==(const LiveReport&) const = default;
};

// Pure: real fills in any order against simulated fills ascending by ts.
LiveReport match_fills(std::vector<ReportFillRow> real, const std::vector<SimFillRow>& sim);

// The latest 500 real fills against the simulated ones; the store lock only for the two reads.
Result<LiveReport> live_report(const lib::App& app, std::string_view id);

void register_report_command(lib::Dispatcher& table);

}  // namespace velmora::bot::strategy_live

namespace velmora::json {

template <>
struct Codec<bot::strategy_live::LiveReportRow> : RecordCodec<bot::strategy_live::LiveReportRow> {
  using T = bot::strategy_live::LiveReportRow;
  static constexpr std::string_view kName = "LiveReportRow";
  static constexpr auto kFields = std::tuple{
      required("seq", &T::seq),           required("ts", &T::ts),
      required("kind", &T::kind),         required("side", &T::side),
      required("realQty", &T::real_qty),  required("realPrice", &T::real_price),
      required("simPrice", &T::sim_price), required("slippageBps", &T::slippage_bps),
      required("slippageUsdt", &T::slippage_usdt), required("delayS", &T::delay_s)};
};

template <>
struct Codec<bot::strategy_live::LiveReportSummary> : RecordCodec<bot::strategy_live::LiveReportSummary> {
  using T = bot::strategy_live::LiveReportSummary;
  static constexpr std::string_view kName = "LiveReportSummary";
  static constexpr auto kFields = std::tuple{required("matched", &T::matched),
                                             required("unmatched", &T::unmatched),
                                             required("avgSlippageBps", &T::avg_slippage_bps),
                                             required("slippageUsdt", &T::slippage_usdt),
                                             required("avgDelayS", &T::avg_delay_s),
                                             required("feesEstUsdt", &T::fees_est_usdt)};
};

template <>
struct Codec<bot::strategy_live::LiveReport> : RecordCodec<bot::strategy_live::LiveReport> {
  using T = bot::strategy_live::LiveReport;
  static constexpr std::string_view kName = "LiveReport";
  static constexpr auto kFields = std::tuple{required("rows", &T::rows), required("summary", &T::summary)};
};

}  // namespace velmora::json
