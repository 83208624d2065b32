#include "exchange/providers/binance_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <memory>

#include "exchange/providers/rest.hpp"
#include "json/text.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace velmora::exchange::providers::binance_auth {
namespace {

using binance_http::BinanceError;
using binance_http::failure;

constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kSeedText = 44;  // 32 bytes in padded Base64

BinanceError unreadable_key() { return BinanceError::invalid_credentials(0, "Ed25519 private key unreadable"); }

// The padded Base64 of exactly 32 bytes with zero spare bits, checked before decoding so that the decoder
// cannot stop half-way and drop a partial copy of the seed unwiped.
bool canonical_seed_text(std::string_view s) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (s.size() != kSeedText || s.back() != '=') return false;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (kAlphabet.find(s[i]) == std::string_view::npos) return false;
  return (kAlphabet.find(s[kSeedText - 2]) & 3) == 0;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }  // OpenSSL wipes the key material it frees
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

BinanceResult<std::string> sign_hmac(std::string_view secret, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  // The secret's bytes are used in place: no copy of ours to wipe.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &len);
  return util::hex_lower(std::span<const std::uint8_t>(mac.data(), len));
}

BinanceResult<std::string> sign_ed25519(std::string_view secret, std::string_view message) {
  const std::string_view text = velmora::text::trim_ws(secret);
  if (!canonical_seed_text(text)) return failure(unreadable_key());
  auto seed = util::base64_decode(text);
  if (!seed) return failure(unreadable_key());
  const bool size_ok = seed->size() == kSeedBytes;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      size_ok ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()) : nullptr);
  OPENSSL_cleanse(seed->data(), seed->capacity());
  if (!key) return failure(unreadable_key());
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  std::array<unsigned char, 64> sig{};
  std::size_t sig_len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &sig_len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return failure(unreadable_key());
  const std::string b64 = util::base64_encode(std::span<const std::uint8_t>(sig.data(), sig_len));
  std::string out;
  out.reserve(b64.size() + 16);
  for (const char c : b64) {
    if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

double decimal_or_zero(const std::string& s) { return rest::parse_decimal(s).value_or(0.0); }

}  // namespace

BinanceResult<std::string> sign(vault::KeyType type, std::string_view secret, std::string_view message) {
  if (type == vault::KeyType::Ed25519) return sign_ed25519(secret, message);
  return sign_hmac(secret, message);
}

std::vector<PositionRow> positions_from_raw(const std::vector<RawFuturesPosition>& raw) {
  std::vector<PositionRow> out;
  for (const RawFuturesPosition& p : raw) {
    const auto amt = rest::parse_decimal(p.position_amt);
    if (!amt || *amt == 0.0) continue;
    out.push_back({p.symbol, *amt, decimal_or_zero(p.entry_price), decimal_or_zero(p.unrealized_profit)});
  }
  return out;
}

AccountSnapshot account_from_raw(const RawFuturesAccount& raw) {
  return AccountSnapshot{positions_from_raw(raw.positions), decimal_or_zero(raw.total_wallet_balance),
                         decimal_or_zero(raw.available_balance), decimal_or_zero(raw.total_unrealized_profit)};
}

BinanceResult<AccountSnapshot> futures_account(const platform::HttpClient& http,
                                               const vault::ExchangeCredential& credential, std::stop_token stop) {
  const std::string query = "timestamp=" + std::to_string(binance_http::server_now_ms());
  auto body = binance_http::signed_request(http, "GET", "/fapi/v2/account", query, credential, std::move(stop));
  if (!body) return failure(std::move(body.error()));
  const auto raw = json::read_text<RawFuturesAccount>(*body);
  if (!raw) return failure(BinanceError::unknown());
  return account_from_raw(*raw);
}

}  // namespace velmora::exchange::providers::binance_auth
