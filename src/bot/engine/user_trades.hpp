#pragma once
// Trades the user opens by hand for a bot, on paper or live: a synthetic signal and a
// configuration narrowed to the trade run through the entry pipeline with the manual flag.
// Also the TradingView bot's alert limits, which share the preview.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bot/engine/position.hpp"
#include "bot/engine/signal_entries.hpp"
#include "bot/records.hpp"
#include "bot/trade_commands.hpp"
#include "signal/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

// Trimmed and upper-cased; at least 5 ASCII letters and digits ending in "USDT", else
// "tradeSymbolInvalid".
Result<std::string> normalize_symbol(std::string_view text);

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::user_trade {

struct PrecheckedTrade {
  OpenPosition position;
  double price = 0.0;
  double bot_capital = 0.0;  // of the saved configuration, not the trade's own
};

// A hand-opened position of an accepted entry: the sizing figures and the depth it saw, marked manual.
// The funding rate is left to the caller.
OpenPosition manual_position(const BotConfig& config, const signal::Signal& s, const AcceptedEntry& accepted,
                             std::uint64_t now);

// The position the request would open now; nothing is stored. An id marks an alert trade.
Result<PrecheckedTrade> precheck_trade(lib::App& app, const TradeRequest& request,
                                       std::optional<std::string> id = std::nullopt);
// A live trade goes through the live open of `steps`.
Result<OpenPosition> open_user_trade(lib::App& app, const TradeRequest& request,
                                     const entry::EntrySteps& steps = entry::default_entry_steps());

Status live_gate(const BotConfig& config, const TradeRequest& request);
// Target tp1 (the request's own), no overrides; a requested size becomes a fixed capital.
BotConfig config_for_trade(const BotConfig& config, const TradeRequest& request, std::uint8_t leverage);
signal::Signal synthetic_signal(const TradeRequest& request, std::string_view symbol, double price,
                                std::uint64_t now_ms, std::string_view id);

// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_ms_text(std::uint64_t ms);

}  // namespace velmora::bot::engine::user_trade

namespace velmora::bot::engine::tv_trade {

struct AlertCounts {
  std::uint64_t open_positions = 0;
  double margin_in_use_usdt = 0.0;
  std::uint32_t opens_today = 0;
};

Status check_alert_limits(const BotConfig& config, const TvSettings& tv, std::string_view symbol, double notional,
                          std::uint8_t leverage, const AlertCounts& counts);

}  // namespace velmora::bot::engine::tv_trade
