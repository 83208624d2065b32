/*
 * Downloads one symbol's hourly candles in chunks, then cleans them and trims them to the
 * requested window. A failed download returns its failure code, and the pages gathered up to then
 * are dropped.
 */
#include "riskview/history.hpp"

#include <algorithm>

#include "market/history_chunks.hpp"

namespace velmora::riskview {

namespace history = market::history;

Result<Bars> fetch_history(std::string_view symbol, MarketKind market, std::uint64_t start_ms, std::uint64_t end_ms,
                           membership::MembershipManager& membership, const RiskViewManager& manager) {
  std::vector<history::HistoryCandle> raw;
  const history::ChunkedRequest request{.symbol = symbol,
                                        .market = market == MarketKind::Spot ? "spot" : "futures",
                                        .interval = "1h",
                                        .start_ms = start_ms,
                                        .end_ms = end_ms,
                                        .chunk_ms = kHistoryChunkMs};
  auto done = history::fetch_chunked(membership, manager.http(), request, [&](history::CandlePage&& page) {
    raw.insert(raw.end(), std::make_move_iterator(page.candles.begin()), std::make_move_iterator(page.candles.end()));
  });
  if (!done) return fail(history::failure_code(done.error()));
  Bars bars = history::clean_candles(std::move(raw), kHourMs, manager.clock().wall_ms()).bars;
  // The window is half-open: a bar opening exactly at start_ms stays and one opening at end_ms
  // goes, so two adjoining windows share no bar.
  std::erase_if(bars, [&](const auto& b) { return b.open_time < start_ms || b.open_time >= end_ms; });
  return bars;
}

}  // namespace velmora::riskview
