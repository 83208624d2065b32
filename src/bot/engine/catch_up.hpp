#pragma once
// The paper catch-up: exits that happened while nobody watched a paper position, found from the
// signal's outcome at the service and from one-minute candles replayed through the exit rules.
// Also the paper trade recalculation task that runs once after start.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/book_pass.hpp"
#include "bot/engine/position.hpp"
#include "market/history.hpp"
#include "platform/http.hpp"
#include "signal/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::membership {
class MembershipManager;
}

namespace velmora::bot::engine::book {

struct CandleExit {
  std::string reason;
  double price = 0.0;
  std::uint64_t time = 0;  // the candle's open time
  bool operator==(const CandleExit&) const = default;
};

// The exit rules replayed over the candles in order (each at its level, the adverse extreme
// before the favourable one), up to but not including end_ms. The position copy keeps the
// partial and breakeven state found on the way.
std::optional<CandleExit> scan_candles(OpenPosition& position, const std::vector<market::history::HistoryCandle>& candles,
                                       std::optional<double> max_loss_pct, std::optional<std::uint64_t> end_ms);

}  // namespace velmora::bot::engine::book

namespace velmora::bot::engine::catch_up_io {

inline constexpr std::uint64_t kMinuteMs = 60'000;
inline constexpr std::uint64_t kWeekMs = 604'800'000;
// 9,000 one-minute candles per request.
inline constexpr std::uint64_t kChunkMs = 540'000'000;
inline constexpr std::chrono::milliseconds kRecalcFirstWait{20'000};
inline constexpr std::chrono::milliseconds kRecalcPause{250};
inline constexpr std::uint32_t kRecalcMaxTrades = 300;

// The rate limit of one position's catch-up, keyed by signal id, "|" and kind name; kept while the position is open.
std::string slot_key(std::string_view signal_id, BotKind kind);
bool catch_up_slot(std::string_view key, std::uint64_t min_interval_ms, std::uint64_t now_ms);
// Called when the position leaves the book, so the slots stay as many as the open positions.
void drop_catch_up_slot(std::string_view signal_id, BotKind kind);
std::size_t catch_up_slot_count();

// The public outcome of one signal; no authorisation, 10 s at most.
Result<signal::OstrelOutcome> fetch_outcome(const platform::HttpClient& http, std::string_view base,
                                            std::string_view signal_id);

// Finished candles (open time + 1 min ≤ now) with 0 < low ≤ high, by open time; the first of
// equal open times stays.
std::vector<market::history::HistoryCandle> closed_candles(std::vector<market::history::HistoryCandle> candles,
                                                           std::uint64_t now_ms);

// One-minute candles of [start, end) in chunks of at most 9,000 minutes, from the start's minute.
// A rejected sign-in is refreshed once and the chunk asked again. Errors are the skip reasons
// "paperCatchUpSignIn" and "paperCatchUpUnavailable".
Result<std::vector<market::history::HistoryCandle>> fetch_window(membership::MembershipManager& membership,
                                                                 const platform::HttpClient& http,
                                                                 std::string_view symbol, std::string_view market,
                                                                 std::uint64_t start_ms, std::uint64_t end_ms,
                                                                 std::stop_token stop = {});

// One paper position: closed (a trade was recorded), caught up to now, nothing, or skipped.
book::CatchUpOutcome catch_up(lib::App& app, const OpenPosition& position, std::uint64_t now_ms,
                              std::optional<double> max_loss_pct);

// Waits, then one pass of the paper trade recalculation over the newest unchecked trades.
void recalc_task(lib::App& app, std::stop_token stop, std::chrono::milliseconds first_wait = kRecalcFirstWait,
                 std::chrono::milliseconds pause = kRecalcPause);

}  // namespace velmora::bot::engine::catch_up_io
