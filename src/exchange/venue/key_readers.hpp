#pragma once
// The key checks of the venues whose permission reply has its own reader: one request through the venue's
// client, the reply reduced to the three flags the vault's policy judges.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/key_flags.hpp"
#include "exchange/venue/pool.hpp"

namespace velmora::exchange::venue::adapter {

// Under its own hold of the client's lock. An unreadable reply is Rejected, 0, "key permissions unreadable".
BinanceResult<KeyFlags> venue_key_flags(VenueClient& c, const vault::ExchangeCredential& credential);

}  // namespace velmora::exchange::venue::adapter

namespace velmora::exchange {

// The six parameters of Deribit's client-signature login, in order: grant_type, client_id, timestamp, nonce, data
// (empty) and signature, the hex HMAC-SHA256 of timestamp, line feed, nonce, line feed, data.
std::vector<std::pair<std::string, std::string>> deribit_auth_params(std::string_view api_key,
                                                                     std::string_view api_secret,
                                                                     std::uint64_t timestamp, std::string_view nonce);

}  // namespace velmora::exchange
