#pragma once
// Request signing (HMAC-SHA256 or Ed25519) and the futures account read.
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "exchange/providers/binance_http.hpp"
#include "exchange/providers/binance_records.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange {

struct PositionRow {
  std::string symbol;
  double position_amt = 0.0;  // signed: above 0 long, below 0 short; never 0
  double entry_price = 0.0;
  double unrealized_pnl = 0.0;
};

// The balances and open positions of one exchange account, the same for every venue.
struct AccountSnapshot {
  std::vector<PositionRow> positions;
  double total_wallet_balance = 0.0;
  double available_balance = 0.0;
  double total_unrealized_pnl = 0.0;
};

}  // namespace velmora::exchange

namespace velmora::exchange::providers::binance_auth {

using binance_http::BinanceResult;

// The signature text for after "&signature=": hmac as 64 lower-case hex digits; ed25519 over the Base64 seed as
// percent-encoded Base64. Every copy of the secret is wiped before it is released.
BinanceResult<std::string> sign(vault::KeyType type, std::string_view secret, std::string_view message);

BinanceResult<AccountSnapshot> futures_account(const platform::HttpClient& http,
                                               const vault::ExchangeCredential& credential, std::stop_token stop = {});
AccountSnapshot account_from_raw(const RawFuturesAccount& raw);
std::vector<PositionRow> positions_from_raw(const std::vector<RawFuturesPosition>& raw);

}  // namespace velmora::exchange::providers::binance_auth

namespace velmora::json {

// Write only; not-finite numbers as null.
template <>
struct Codec<exchange::PositionRow> : WriteOnlyRecord<exchange::PositionRow> {
  using T = exchange::PositionRow;
  static constexpr auto kFields = std::tuple{required("symbol", &T::symbol), required("positionAmt", &T::position_amt),
                                             required("entryPrice", &T::entry_price),
                                             required("unrealizedPnl", &T::unrealized_pnl)};
};

template <>
struct Codec<exchange::AccountSnapshot> : WriteOnlyRecord<exchange::AccountSnapshot> {
  using T = exchange::AccountSnapshot;
  static constexpr auto kFields =
      std::tuple{required("totalWalletBalance", &T::total_wallet_balance), required("availableBalance", &T::available_balance),
                 required("totalUnrealizedPnl", &T::total_unrealized_pnl), required("positions", &T::positions)};
};

}  // namespace velmora::json
