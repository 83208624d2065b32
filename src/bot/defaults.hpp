#pragma once
#include <string>

#include "bot/records.hpp"

namespace velmora::risk {
class RiskManager;
}

namespace velmora::bot {

// The starting configuration of a new bot of the kind (risk sizing, unlike the reader's
// defaults for absent members).
BotConfig default_config(BotKind kind, std::string exchange_id);

// Capital at most the risk cap (whole USDT, or whole cents below 1) and 100; risk per trade
// the smallest tenth of a percent at which one trade risks 0.506 USDT, kept within 1 to 5.
void fit_to_capital_cap(BotConfig& c, double max_capital_quote);

// default_config fitted to the cap of the current risk settings.
BotConfig default_bot_config(const risk::RiskManager& risk, BotKind kind, std::string exchange_id);

}  // namespace velmora::bot
