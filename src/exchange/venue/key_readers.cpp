#include "exchange/venue/key_readers.hpp"

#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>

#include "exchange/providers/binance_auth.hpp"
#include "exchange/venue/bingx.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "util/clock.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange {

std::vector<std::pair<std::string, std::string>> deribit_auth_params(std::string_view api_key,
                                                                     std::string_view api_secret,
                                                                     std::uint64_t timestamp, std::string_view nonce) {
  const std::string ts = std::to_string(timestamp);
  const std::string text = ts + "\n" + std::string(nonce) + "\n";
  return {{"grant_type", "client_signature"},
          {"client_id", std::string(api_key)},
          {"timestamp", ts},
          {"nonce", std::string(nonce)},
          {"data", ""},
          {"signature", providers::binance_auth::sign(vault::KeyType::Hmac, api_secret, text).value_or("")}};
}

}  // namespace velmora::exchange

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;

// A random unsigned 64-bit number as 16 lower-case hex digits.
std::string login_nonce() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return "0000000000000000";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

BinanceResult<KeyFlags> venue_key_flags(VenueClient& c, const vault::ExchangeCredential& credential) {
  ClientHold hold(c);
  client::ClientResult<Value> reply;
  std::optional<KeyFlags> flags;
  if (c.venue == "gate") {
    reply =
        client::contained([&] { return c.client->request("private", "GET", "account/main_keys", Value::object()); });
    if (!reply) return bh::failure(map_error(reply.error()));
    flags = gate::key_flags_of(*reply, credential.api_key.view());
  } else if (c.venue == "bingx") {
    reply = client::contained(
        [&] { return c.client->request("private", "GET", "openApi/v1/account/apiPermissions", Value::object()); });
    if (!reply) return bh::failure(map_error(reply.error()));
    flags = bingx::key_flags_of(*reply);
  } else if (c.venue == "deribit") {
    Value params = Value::object();
    for (auto& [name, value] :
         deribit_auth_params(credential.api_key.view(), credential.api_secret.view(), velmora::now_ms(), login_nonce()))
      params[name] = std::move(value);
    reply = client::contained([&] { return c.client->request("public", "GET", "api/v2/public/auth", params); });
    if (!reply) return bh::failure(map_error(reply.error()));
    flags = deribit::key_flags_of(*reply);
  } else {
    return bh::failure(BinanceError::rejected(0, "no key verifier"));
  }
  if (!flags) return bh::failure(BinanceError::rejected(0, "key permissions unreadable"));
  return *flags;
}

}  // namespace velmora::exchange::venue::adapter
