#pragma once
// The strategy engine's tick: steps every paper DCA and grid bot that has work on the closed one-minute bars
// of its market and symbol, then retries queued closes, watches the portfolio drawdown breaker and thins old
// equity samples once an hour. Awaited once per bot engine tick, so ticks never overlap; requests are made
// without op_lock, then the steps of every group and their one write run under one hold of it, and the
// portfolio phase under another. It never fails: a failing group ends only itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/strategy/bar.hpp"
#include "bot/strategy/engine/step_write.hpp"
#include "bot/strategy/manager.hpp"
#include "bot/strategy/trend.hpp"
#include "exchange/providers/klines.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy::engine {

inline constexpr std::uint64_t kBarMs = 60'000;
inline constexpr std::uint64_t kNextBarWaitMs = 61'501;
inline constexpr std::uint64_t kFreshStartAfterMs = 600'000;
inline constexpr std::uint64_t kStaleAfterMs = 180'000;
inline constexpr std::uint64_t kHourMs = 3'600'000;
inline constexpr std::uint64_t kFundingEveryMs = 28'800'000;
inline constexpr std::uint16_t kCandlesPerRequest = 500;

struct StrategyGates {
  bool portfolio_tripped = false;
  bool btc_break = false;
  trend::Side btc_trend = trend::Side::unknown;
  std::uint8_t max_leverage = 0;
  bool operator==(const StrategyGates&) const = default;
};

// Futures before spot, then the symbol's bytes.
using GroupKey = MarkKey;

// Each source under its own lock, one after the other.
StrategyGates gather_gates(lib::App& app, const StrategyManager& manager);
// The first gate that keeps the bot from opening a new cycle.
std::optional<std::string_view> pause_reason(const StrategyConfig& config, const StrategyGates& gates);

// The start of a group's request, or none when the group waits for its next bar.
std::optional<std::uint64_t> request_start(const StrategyMark& mark, std::optional<std::uint64_t> resume_from,
                                           bool any_open_cycle, std::uint64_t now);
// Drops the last candle when it closed less than a bar ago in a short reply that dropped no forming candle.
void hold_back(std::vector<exchange::providers::klines::Kline>& candles, std::size_t reply_rows, std::uint64_t now);
// Fresh: a bar closed within the limit; stale: no bar and no successful request within it.
bool price_stale(const StrategyMark& mark, std::uint64_t now);

std::vector<StrategyBar> bars_after(const std::vector<exchange::providers::klines::Kline>& candles,
                                    std::uint64_t start);
std::vector<std::pair<std::uint64_t, double>> funding_rows(const json::Value& rows);
// Rates into the first bar holding their time; bars on an 8-hour boundary without a rate (or all of them
// without rows) get funding_unknown.
void apply_funding(std::vector<StrategyBar>& bars, const std::optional<json::Value>& rows);

std::vector<std::string> breaker_bot_ids(const std::vector<StrategyBot>& bots);

// One bot's step over the group's bars, its write and notes into the tick's write; nothing when the bot
// vanished or moved to another market or symbol.
void step_bot(const lib::App& app, StrategyManager& manager, std::string_view bot_id, const GroupKey& key,
              const std::vector<StrategyBar>& bars, const StrategyGates& gates, std::uint64_t now,
              std::uint64_t prev_last_close, TickWrite& write);

void tick(lib::App& app);

}  // namespace velmora::bot::strategy::engine
