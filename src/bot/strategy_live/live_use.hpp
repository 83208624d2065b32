#pragma once
// What the live strategies tell the rest of the system about the symbols and counts they hold, and the
// small changes the live side makes to a strategy around its live state.
#include <string_view>

#include "bot/strategy_live/state.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

// True when a live-enabled strategy, or one still holding a synced quantity, trades the symbol.
bool symbol_in_live_use(const lib::App& app, std::string_view symbol);

LiveCounts live_counts(const lib::App& app);

// True when the strategy's state is enabled or holds a quantity; false without a state.
bool is_engaged(const lib::App& app, std::string_view id);

// Since when the live side could not follow the exchange; an earlier time stays. Not persisted here.
void mark_blind_since(const lib::App& app, std::string_view id);

// Ends the strategy's run: stopped unless dead, its row written, the manager's copy replaced.
void stop_strategy(const lib::App& app, std::string_view id);

}  // namespace velmora::bot::strategy_live
