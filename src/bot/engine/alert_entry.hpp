#pragma once
// Positions opened by alerts (the TradingView and Pine bots): the shared entry, the TradingView bot's
// own call into it, and the figures an opened alert trade leaves in its result.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/engine/signal_entries.hpp"
#include "bot/level.hpp"
#include "bot/trade_commands.hpp"

namespace velmora::lib {
class App;
}
namespace velmora::tvlink {
struct AlertResult;
}

namespace velmora::bot::engine::user_entry {

struct AlertVocabulary {
  std::string_view bot_required;
  std::string_view already_open;
  std::string_view opened;
  std::string_view late_fill_adopted;
};

// The pine row for the Pine bot, the tradingview row for every other kind.
const AlertVocabulary& vocabulary(BotKind kind);

struct AlertEntryOpened {
  OpenPosition position;
  double requested_qty = 0.0;
};

struct AlertEntryRefused {
  std::string code;
  std::optional<OpenPosition> planned;
  bool entry_sent = false;  // the live entry order was accepted but its fill not confirmed
};

using AlertEntryResult = std::expected<AlertEntryOpened, AlertEntryRefused>;

struct AlertLevels {
  Level tp;
  Level sl;
};

// One key text always yields one position id.
// The TradingView link's queued alert or the Pine bot's pending action that settles this live entry; while it
// exists, the entry journal leaves the entry to it.
bool pending_with_caller(lib::App& app, std::string_view position_id, BotKind kind);

AlertEntryResult open_alert_entry(BotKind kind, lib::App& app, const TradeRequest& request, const AlertLevels& levels,
                                  std::string_view key, const entry::EntrySteps& steps = entry::default_entry_steps());

}  // namespace velmora::bot::engine::user_entry

namespace velmora::bot::engine::tv_trade {

user_entry::AlertEntryResult open_alert_trade(lib::App& app, const TradeRequest& request,
                                              const user_entry::AlertLevels& levels, std::string_view key);

// Percent the fill lies beyond the alert's price against the trade (negated for a short); none without a
// positive alert price and fill.
std::optional<double> slippage_pct(std::optional<double> alert_price, double avg_fill, Direction direction);

// Quantities, average fill, slippage against the alert's price and latency on the relay's clock.
void record_alert_result(lib::App& app, tvlink::AlertResult& result, std::optional<std::uint64_t> received_at,
                         std::optional<double> alert_price, const OpenPosition& position, double requested_qty);

// The tradingview positions of the list, in its order; valid while the list lives.
std::vector<const OpenPosition*> tradingview_positions(const std::vector<OpenPosition>& positions);

}  // namespace velmora::bot::engine::tv_trade
