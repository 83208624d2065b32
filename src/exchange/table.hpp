#pragma once
// The exchanges the application knows, as data: display name and the public endpoints of the last spot
// and futures price, each with its request, symbol form and the JSON path to the price.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::exchange {

struct PathStep {
  enum class Kind : std::uint8_t { Key, First, SymbolKey, Index };
  Kind kind = Kind::Key;
  std::string_view key;   // Key
  std::size_t index = 0;  // Index
};

// How the venue symbol is formed from a system symbol "<B>USDT" (B' is XBT for BTC alone).
enum class SymbolFormat : std::uint8_t {
  Plain,              // 0  BTCUSDT
  Dash,               // 1  BTC-USDT
  Underscore,         // 2  BTC_USDT
  UnderscoreLower,    // 3  btc_usdt
  Lower,              // 4  btcusdt
  XbtUsdtM,           // 5  XBTUSDTM
  PerpUnderscore,     // 6  PERP_BTC_USDT
  SpotUnderscore,     // 7  SPOT_BTC_USDT
  KrakenFutures,      // 8  PF_XBTUSD
  UsdcPerpetual,      // 9  BTC_USDC-PERPETUAL
  BitfinexPerpetual,  // 10 tBTCF0:USTF0
  BitfinexSpot,       // 11 tBTCUST, tDOGE:UST
  BaseOnly,           // 12 BTC
};

struct PriceEndpoint {
  std::string url_template;  // every "{sym}" stands for the venue symbol
  std::string suffix;        // appended to the venue symbol
  std::vector<PathStep> path;
  std::optional<std::string> body;  // a POST of this JSON text when present
  SymbolFormat format = SymbolFormat::Plain;
};

struct ExchangeEntry {
  std::string id;  // lower-case ASCII
  std::string name;
  std::optional<PriceEndpoint> spot;
  std::optional<PriceEndpoint> futures;
};

// The eighteen exchanges in the order of the exchange list.
std::span<const ExchangeEntry> exchange_table();

// The entry whose id equals the text byte for byte, or none.
const ExchangeEntry* find_exchange(std::string_view id);

}  // namespace velmora::exchange
