#pragma once
// The tradable USDT symbols of a Binance exchange-information reply.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velmora::exchange::providers::binance_symbols {

// Entries "TRADING" in "USDT" (futures: only "PERPETUAL" contracts), sorted by bytes, each once. Fails with the
// reader's message when the reply is not one well-formed exchange-information document.
Result<std::vector<std::string>> tradable_symbols(std::string_view body, bool futures);

}  // namespace velmora::exchange::providers::binance_symbols
