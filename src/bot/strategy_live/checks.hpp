#pragma once
// Whether a strategy may go live: its terms and the confirmed amount, the venue and the typed word, the
// enable checks (every local one before the two exchange requests), the start gate, the key-reset hold
// test and the fresh state stored when live mode is turned on. Nothing here changes any state.
#include <optional>
#include <string>
#include <string_view>

#include "bot/manager.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy_live/state.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::strategy_live {

// The budget and leverage times budget in cents (halves away from zero), one position, three pilot cycles.
LiveTerms terms_from_strategy(const strategy::StrategyConfig& config, std::string_view venue);
// An absent or empty venue is Binance.
LiveTerms terms_for(const strategy::StrategyConfig& config, const std::optional<std::string>& venue);
// The margin of the strategy's terms, the refusal's amount in its shortest form.
Status confirm_terms(const LiveTerms& terms, std::optional<double> at_risk_usdt);

// "liveFuturesBinanceOnly", "liveVenueNotDryRun|<venue>", "liveConfirmRequired|LIVE", in that order.
Status check_venue_and_confirmation(const strategy::StrategyConfig& config, std::string_view venue,
                                    std::string_view confirmation, bool sandbox);

// A drawdown stop above 0, else the DCA stop-loss or the grid stop-out above 0.
bool has_stop(const strategy::StrategyConfig& config);

Result<vault::ExchangeCredential> require_trade_key(std::optional<vault::ExchangeCredential> credential);
// The vault's credential for the venue (counts as vault activity).
std::optional<vault::ExchangeCredential> venue_credential(const lib::App& app, std::string_view venue);

// Every local check first; then the symbol rules and the account's positions, one request after the other.
Status check_enable(std::optional<double> at_risk_usdt, const lib::App& app, std::string_view id,
                    const strategy::StrategyConfig& config, std::string_view venue, std::string_view confirmation);

// The start gate of a strategy with a live state: the refusal's code, or none.
std::optional<std::string> check_start(const lib::App& app, std::string_view id);

// Exposure opened before the last vault reset made while trading live, or already held for it.
bool blocked_by_key_reset(const lib::App& app, std::string_view id);
bool blocked_by_key_reset(const LiveState& state, std::uint64_t reset_at);

// Enabled, three pilot cycles, nothing synced, no stop, halt or blindness; counters, last reading and the
// exposure time carried over.
LiveState new_state(LiveState previous, std::string_view symbol, std::string_view venue);

}  // namespace velmora::bot::strategy_live
