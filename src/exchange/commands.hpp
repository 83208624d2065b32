#pragma once
// The exchange commands of the front end and the mapping of exchange errors to the front end's codes.
#include <string>
#include <string_view>

#include "exchange/providers/binance_http.hpp"
#include "util/result.hpp"
#include "vault/manager.hpp"

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::exchange::commands {

// The vault's credential of "binance" or an adapter venue; "noVaultedKey" (none, or locked) or
// "exchangeBinanceOnly" (any other id, the vault not asked).
Result<vault::ExchangeCredential> credential_for(vault::VaultManager& vault, std::string_view exchange_id);

std::string error_key(std::string_view label, const providers::binance_http::BinanceError& error);

void register_commands(lib::Dispatcher& t);

}  // namespace velmora::exchange::commands

namespace velmora::app::preflight {

// "binanceKeyRejected|key "<label>" · <detail>"; the label, never the key.
std::string key_rejected_text(const exchange::providers::binance_http::BinanceError& error, std::string_view label);

}  // namespace velmora::app::preflight
