#pragma once
// The one road to the Binance USD-M futures REST API: public GETs, signed requests with the clock offset and
// the back-off shared by the whole process, and one error type for every exchange call of every venue.
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/env.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"

namespace velmora::vault {
struct ExchangeCredential;
}

namespace velmora::exchange::providers::binance_http {

// The Binance spot API host: spot symbols, spot candles and the spot price.
inline constexpr std::string_view kSpotBase = "https://api.binance.com";
inline constexpr std::int64_t kDefaultRecvWindowMs = 10000;
inline constexpr std::uint64_t kBanMs = 180'000;        // after a 418
inline constexpr std::uint64_t kRateLimitMs = 60'000;   // after a 429 or another rate-limit reply

struct BinanceError {
  enum class Kind : std::uint8_t { InvalidCredentials, NetworkUnavailable, Rejected, RateLimited, Unknown };
  Kind kind = Kind::Unknown;
  std::int64_t code = 0;  // InvalidCredentials and Rejected; an unconfirmed placement carries its request key
  std::string msg;        // InvalidCredentials and Rejected only

  static BinanceError invalid_credentials(std::int64_t code, std::string msg) {
    return {Kind::InvalidCredentials, code, std::move(msg)};
  }
  static BinanceError rejected(std::int64_t code, std::string msg) { return {Kind::Rejected, code, std::move(msg)}; }
  static BinanceError network_unavailable() { return {Kind::NetworkUnavailable, 0, {}}; }
  static BinanceError rate_limited() { return {Kind::RateLimited, 0, {}}; }
  static BinanceError unknown() { return {Kind::Unknown, 0, {}}; }

  bool has_details() const { return kind == Kind::InvalidCredentials || kind == Kind::Rejected; }
  // `Rejected { code: -1121, msg: "Invalid symbol." }`, or the variant name alone.
  std::string diagnostic() const;
  bool operator==(const BinanceError&) const = default;
};

template <class T>
using BinanceResult = std::expected<T, BinanceError>;

inline std::unexpected<BinanceError> failure(BinanceError e) { return std::unexpected(std::move(e)); }

// ---- process-wide state ---------------------------------------------------------------------------------------

// The wall clock of the offset and the back-off; the system clock unless a test hands in its own (null: back
// to the system clock). The clock must outlive its use.
void use_clock(const platform::Clock* clock);
// The local wall clock in ms.
std::uint64_t now_ms();
// The local wall clock plus the offset, saturating; 0 when not positive.
std::uint64_t server_now_ms();

std::int64_t clock_offset_ms();
bool clock_synced();
std::uint64_t banned_until_ms();
// Back to the state of a fresh process (tests).
void reset_state();

// ---- requests -------------------------------------------------------------------------------------------------

// 1 to 32 ASCII letters and digits. Symbols reach the query strings unescaped and come from the front end,
// alerts and scripts, so anything else could change what a request does: `Rejected` 0 "invalid symbol".
BinanceResult<void> check_symbol(std::string_view symbol);

// GET of futures base + path; sent during the back-off too. Any transport failure: NetworkUnavailable.
BinanceResult<std::string> public_get(const platform::HttpClient& http, std::string_view path,
                                      std::stop_token stop = {});

// A signed request on the configured futures base.
BinanceResult<std::string> signed_request(const platform::HttpClient& http, std::string_view method,
                                          std::string_view path, std::string_view query,
                                          const vault::ExchangeCredential& credential, std::stop_token stop = {});

// Every parameter in the query (the caller's order, its "timestamp=" refreshed, "recvWindow" added when
// missing, "signature" last), no body. Refused locally during the back-off; one resync and retry after -1021.
BinanceResult<std::string> send_signed(const platform::HttpClient& http, std::string_view base,
                                       std::string_view method, std::string_view path, std::string_view query,
                                       const vault::ExchangeCredential& credential, std::stop_token stop = {});

// GET base + "/fapi/v1/time"; a failure keeps the previous offset and says nothing.
void sync_clock(const platform::HttpClient& http, std::string_view base, std::stop_token stop = {});
void resync_clock(const platform::HttpClient& http, std::stop_token stop = {});

// The body of a 200 reply, else the error; 418, 429 and rate-limit replies start the back-off.
BinanceResult<std::string> read_response(const platform::HttpResponse& reply);
BinanceError classify_error(std::uint16_t status, std::string_view body);

std::string ensure_recv_window(std::string_view query);
std::string refresh_timestamp(std::string_view query, std::uint64_t t);

}  // namespace velmora::exchange::providers::binance_http
