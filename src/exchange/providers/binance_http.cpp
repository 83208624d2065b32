#include "exchange/providers/binance_http.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "exchange/providers/binance_auth.hpp"
#include "exchange/providers/binance_records.hpp"
#include "json/text.hpp"
#include "platform/endpoint_override.hpp"
#include "util/text.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::providers::binance_http {
namespace {

// Single machine words shared by every caller, read and written without a lock; a sync writes the
// offset before the flag, so a reader that sees the flag sees an offset from a sync.
std::atomic<std::int64_t> g_clock_offset_ms{0};
std::atomic<bool> g_clock_synced{false};
std::atomic<std::uint64_t> g_banned_until_ms{0};
std::atomic<const platform::Clock*> g_clock{nullptr};

constexpr std::uint64_t kMaxTimeBody = 4096;

void escape_into(std::string& out, std::string_view msg) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : msg) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out += kHex[u >> 4];
          out += kHex[u & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
}

std::string_view kind_name(BinanceError::Kind k) {
  switch (k) {
    case BinanceError::Kind::InvalidCredentials: return "InvalidCredentials";
    case BinanceError::Kind::NetworkUnavailable: return "NetworkUnavailable";
    case BinanceError::Kind::Rejected: return "Rejected";
    case BinanceError::Kind::RateLimited: return "RateLimited";
    case BinanceError::Kind::Unknown: break;
  }
  return "Unknown";
}

void back_off_for(std::uint64_t ms) { g_banned_until_ms.store(now_ms() + ms); }

bool parts_start_with(std::string_view query, std::string_view prefix) {
  std::size_t at = 0;
  for (;;) {
    const auto end = std::min(query.find('&', at), query.size());
    const auto part = query.substr(at, end - at);
    if (part.starts_with(prefix)) return true;
    if (end >= query.size()) return false;
    at = end + 1;
  }
}

}  // namespace

std::string BinanceError::diagnostic() const {
  std::string out(kind_name(kind));
  if (!has_details()) return out;
  out += " { code: " + std::to_string(code) + ", msg: \"";
  escape_into(out, msg);
  out += "\" }";
  return out;
}

void use_clock(const platform::Clock* clock) { g_clock.store(clock); }

std::uint64_t now_ms() {
  const platform::Clock* c = g_clock.load();
  return c ? c->wall_ms() : platform::SystemClock::instance().wall_ms();
}

std::uint64_t server_now_ms() {
  const std::uint64_t local = now_ms();
  const std::int64_t offset = g_clock_offset_ms.load();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t l = local > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(local);
  std::int64_t sum = 0;
  if (__builtin_add_overflow(l, offset, &sum)) sum = offset > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  return sum < 1 ? 0 : static_cast<std::uint64_t>(sum);
}

std::int64_t clock_offset_ms() { return g_clock_offset_ms.load(); }
bool clock_synced() { return g_clock_synced.load(); }
std::uint64_t banned_until_ms() { return g_banned_until_ms.load(); }

void reset_state() {
  g_clock_offset_ms.store(0);
  g_clock_synced.store(false);
  g_banned_until_ms.store(0);
}

BinanceResult<void> check_symbol(std::string_view symbol) {
  const bool ok = !symbol.empty() && symbol.size() <= 32 && std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  if (!ok) return failure(BinanceError::rejected(0, "invalid symbol"));
  return {};
}

BinanceError classify_error(std::uint16_t status, std::string_view body) {
  if (status == 408) return BinanceError::unknown();
  if (auto raw = json::read_text<RawError>(body)) {
    switch (raw->code) {
      case -2015:
      case -2014:
      case -2008:
      case -1022: return BinanceError::invalid_credentials(raw->code, std::move(raw->msg));
      case -1007: return BinanceError::unknown();
      default: return BinanceError::rejected(raw->code, std::move(raw->msg));
    }
  }
  if (status == 401) return BinanceError::invalid_credentials(0, "HTTP 401");
  if (status == 403) return BinanceError::rate_limited();
  return BinanceError::rejected(0, "HTTP " + std::to_string(status));
}

BinanceResult<std::string> read_response(const platform::HttpResponse& reply) {
  const int status = reply.status;
  if (status == 200) return text::to_valid_utf8(reply.body);
  if (status == 418) {
    back_off_for(kBanMs);
    return failure(BinanceError::rate_limited());
  }
  if (status == 429) {
    back_off_for(kRateLimitMs);
    return failure(BinanceError::rate_limited());
  }
  if (status >= 500 && status <= 599) return failure(BinanceError::unknown());
  const auto code = static_cast<std::uint16_t>(status < 0 || status > 0xffff ? 0 : status);
  BinanceError e = classify_error(code, text::to_valid_utf8(reply.body));
  if (e.kind == BinanceError::Kind::RateLimited) back_off_for(kRateLimitMs);
  return failure(std::move(e));
}

std::string ensure_recv_window(std::string_view query) {
  if (parts_start_with(query, "recvWindow=")) return std::string(query);
  return std::string(query) + "&recvWindow=" + std::to_string(kDefaultRecvWindowMs);
}

std::string refresh_timestamp(std::string_view query, std::uint64_t t) {
  std::string out;
  out.reserve(query.size() + 8);
  std::size_t at = 0;
  for (;;) {
    const auto end = std::min(query.find('&', at), query.size());
    const auto part = query.substr(at, end - at);
    if (part.starts_with("timestamp=")) out += "timestamp=" + std::to_string(t);
    else out += part;
    if (end >= query.size()) break;
    out += '&';
    at = end + 1;
  }
  return out;
}

void sync_clock(const platform::HttpClient& http, std::string_view base, std::stop_token stop) {
  const std::uint64_t t0 = now_ms();
  std::uint64_t t1 = 0;
  std::string body;
  platform::HttpRequest req;
  req.url = platform::endpoint_override(std::string(base) + "/fapi/v1/time");
  // The reply head marks t1: the server read its clock before sending it, not after the body arrived.
  const platform::StreamHandlers handlers{
      .on_head = [&](const platform::HttpResponse&) {
        t1 = now_ms();
        return true;
      },
      .on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kMaxTimeBody) return false;
        body.append(chunk);
        return true;
      },
      .idle_timeout = http.options().timeout};
  if (!http.stream(req, handlers, std::move(stop))) return;
  const auto time = json::read_text<ServerTime>(body);
  if (!time) return;
  const std::uint64_t mid = t0 / 2 + t1 / 2;
  g_clock_offset_ms.store(static_cast<std::int64_t>(time->server_time - mid));
  g_clock_synced.store(true);
}

void resync_clock(const platform::HttpClient& http, std::stop_token stop) {
  sync_clock(http, futures_base_url(), std::move(stop));
}

BinanceResult<std::string> public_get(const platform::HttpClient& http, std::string_view path, std::stop_token stop) {
  const auto reply = http.get(platform::endpoint_override(futures_base_url() + std::string(path)), {}, std::move(stop));
  if (!reply) return failure(BinanceError::network_unavailable());
  return read_response(*reply);
}

BinanceResult<std::string> signed_request(const platform::HttpClient& http, std::string_view method,
                                          std::string_view path, std::string_view query,
                                          const vault::ExchangeCredential& credential, std::stop_token stop) {
  return send_signed(http, futures_base_url(), method, path, query, credential, std::move(stop));
}

BinanceResult<std::string> send_signed(const platform::HttpClient& http, std::string_view base,
                                       std::string_view method, std::string_view path, std::string_view query,
                                       const vault::ExchangeCredential& credential, std::stop_token stop) {
  if (!g_clock_synced.load()) sync_clock(http, base, stop);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (now_ms() < g_banned_until_ms.load()) return failure(BinanceError::rate_limited());
    const std::string q = ensure_recv_window(refresh_timestamp(query, server_now_ms()));
    auto signature = binance_auth::sign(credential.key_type, credential.api_secret.view(), q);
    if (!signature) return failure(std::move(signature.error()));
    platform::HttpRequest req;
    req.method = std::string(method);
    req.url = platform::endpoint_override(std::string(base) + std::string(path)) + "?" + q + "&signature=" + *signature;
    req.headers = {{"X-MBX-APIKEY", std::string(credential.api_key.view())}};
    const auto reply = http.send(req, stop);
    // Once connected, the request may have reached the exchange: an order's fate is then unknown.
    if (!reply) return failure(reply.error().connected ? BinanceError::unknown() : BinanceError::network_unavailable());
    auto r = read_response(*reply);
    if (attempt == 0 && !r && r.error().kind == BinanceError::Kind::Rejected && r.error().code == -1021) {
      sync_clock(http, base, stop);
      continue;
    }
    return r;
  }
  return failure(BinanceError::unknown());  // not reached: attempt 1 always returns
}

}  // namespace velmora::exchange::providers::binance_http
