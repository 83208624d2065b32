#include "fakes/binance.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "fakes/exchange_prices.hpp"

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

FakeReply error_reply(int status, int code, const std::string& msg) {
  return {status, Json{{"code", code}, {"msg", msg}}.dump()};
}

std::int64_t local_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_public(const std::string& path) {
  for (const char* p : {"/fapi/v1/time", "/fapi/v1/ticker/price", "/fapi/v1/exchangeInfo", "/fapi/v1/klines",
                        "/fapi/v1/fundingRate", "/api/v3/ticker/price", "/api/v3/exchangeInfo", "/api/v3/klines",
                        "/api/v3/time"})
    if (path == p) return true;
  return false;
}

std::optional<std::int64_t> as_int(const std::string& s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string hmac_hex(const std::string& secret, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

namespace {

// OpenSSL's own decoder, apart from the application's.
std::optional<std::string> decode_base64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

EVP_PKEY* load_public(const std::string& key) {
  if (key.starts_with("-----BEGIN")) {
    BIO* bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    EVP_PKEY* p = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return p;
  }
  const auto raw = decode_base64(key);
  if (!raw || raw->size() != 32) return nullptr;
  return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw->data()),
                                     raw->size());
}

bool ed25519_verifies(const std::string& public_key, const std::string& message, const std::string& signature) {
  EVP_PKEY* key = load_public(public_key);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string generated_klines(const std::string& query, std::uint64_t now) {
  const auto limit = as_int(query_value(query, "limit")).value_or(500);
  const auto start = as_int(query_value(query, "startTime"));
  const std::uint64_t first = start ? static_cast<std::uint64_t>(*start) / 60000 * 60000
                                    : (now / 60000 - static_cast<std::uint64_t>(limit) + 1) * 60000;
  Json rows = Json::array();
  for (std::int64_t i = 0; i < limit; ++i) {
    const std::uint64_t open = first + static_cast<std::uint64_t>(i) * 60000;
    if (open > now) break;
    const double base = 50000.0 + static_cast<double>(i % 97);
    rows.push_back(Json::array({open, std::to_string(base), std::to_string(base + 5), std::to_string(base - 5),
                                std::to_string(base + 1), "12.5", open + 59999, "625000.0", 100, "6.2", "310000.0",
                                "0"}));
  }
  return rows.dump();
}

std::uint64_t interval_ms(const std::string& interval) {
  if (interval.empty()) return 60'000;
  const auto n = as_int(interval.substr(0, interval.size() - 1)).value_or(1);
  switch (interval.back()) {
    case 'm': return static_cast<std::uint64_t>(n) * 60'000;
    case 'h': return static_cast<std::uint64_t>(n) * 3'600'000;
    case 'd': return static_cast<std::uint64_t>(n) * 86'400'000;
    default: return 60'000;
  }
}

std::string series_klines(const std::vector<FakeBinance::SeriesCandle>& series, const std::string& query,
                          std::uint64_t now) {
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(as_int(query_value(query, "limit")).value_or(500), 1));
  const auto start = as_int(query_value(query, "startTime"));
  const std::uint64_t span = interval_ms(query_value(query, "interval"));
  std::vector<const FakeBinance::SeriesCandle*> due;
  for (const auto& c : series)
    if (c.open_time <= now && (!start || c.open_time >= static_cast<std::uint64_t>(*start))) due.push_back(&c);
  if (!start && due.size() > limit) due.erase(due.begin(), due.end() - static_cast<std::ptrdiff_t>(limit));
  if (due.size() > limit) due.resize(limit);
  Json rows = Json::array();
  for (const auto* c : due)
    rows.push_back(Json::array({c->open_time, std::to_string(c->open), std::to_string(c->high),
                                std::to_string(c->low), std::to_string(c->close), "10.0", c->open_time + span - 1,
                                "1000.0", 100, "5.0", "500.0", "0"}));
  return rows.dump();
}

}  // namespace

FakeBinance::FakeBinance() {
  for (const char* host : {kFutures, kFuturesTestnet, kSpot}) servers_.emplace(host, std::make_unique<FakeHttpServer>());
  for (const char* host : {kFutures, kFuturesTestnet})
    for (const char* path : {"/fapi/v1/time", "/fapi/v1/ticker/price", "/fapi/v1/exchangeInfo", "/fapi/v1/klines",
                             "/fapi/v1/fundingRate", "/fapi/v2/account"})
      route(host, "GET", path);
  for (const char* route_key :
       {"POST /fapi/v1/order", "GET /fapi/v1/order", "GET /fapi/v1/allOrders", "GET /fapi/v1/openOrders",
        "DELETE /fapi/v1/allOpenOrders", "POST /fapi/v1/algoOrder", "GET /fapi/v1/algoOrder",
        "DELETE /fapi/v1/algoOrder", "GET /fapi/v1/openAlgoOrders", "DELETE /fapi/v1/algoOpenOrders",
        "GET /fapi/v1/positionSide/dual", "POST /fapi/v1/marginType", "POST /fapi/v1/leverage",
        "GET /fapi/v1/userTrades", "GET /fapi/v1/income"}) {
    const std::string k = route_key;
    route(kFutures, k.substr(0, k.find(' ')), k.substr(k.find(' ') + 1));
  }
  for (const char* path : {"/api/v3/ticker/price", "/api/v3/exchangeInfo", "/api/v3/klines"}) route(kSpot, "GET", path);
  route(kSpot, "GET", "/sapi/v1/account/apiRestrictions");
  reset();
}

void FakeBinance::reset() {
  for (auto& [host, server] : servers_) {
    server->clear_requests();
    server->keep_connections(false);
  }
  futures_.reset();
  std::lock_guard lk(mu_);
  skew_ms_ = 0;
  latency_ = std::chrono::milliseconds(0);
  keys_.clear();
  scripts_.clear();
  klines_.clear();
  series_.clear();
  candle_series_.clear();
  for (const char* host : {kFutures, kFuturesTestnet})
    exchange_info_[host] = Json{{"timezone", "UTC"},
                                {"serverTime", 0},
                                {"symbols", Json::array({Json::parse(symbol_entry("BTCUSDT"))})}}
                               .dump();
  exchange_info_[kSpot] =
      Json{{"timezone", "UTC"}, {"symbols", Json::array({Json::parse(symbol_entry("BTCUSDT", "TRADING", "USDT", std::nullopt))})}}
          .dump();
  funding_ = R"([{"symbol":"BTCUSDT","fundingTime":1700000000000,"fundingRate":"0.00010000","markPrice":"50000.0"}])";
  account_ = Json{{"totalWalletBalance", "1000.00000000"},
                  {"availableBalance", "900.00000000"},
                  {"totalUnrealizedProfit", "12.50000000"},
                  {"assets", Json::array()},
                  {"positions", Json::array({{{"symbol", "BTCUSDT"},
                                              {"positionAmt", "0.010"},
                                              {"entryPrice", "50000.0"},
                                              {"unrealizedProfit", "12.50000000"},
                                              {"leverage", "10"}},
                                             {{"symbol", "ETHUSDT"},
                                              {"positionAmt", "0.000"},
                                              {"entryPrice", "0.0"},
                                              {"unrealizedProfit", "0.00000000"},
                                              {"leverage", "10"}}})}}
                 .dump();
}

FakeBinance::~FakeBinance() = default;

std::string FakeBinance::test_endpoints() const {
  std::string out;
  for (const auto& [host, server] : servers_) {
    if (!out.empty()) out += ',';
    out += host + "=" + server->base_url();
  }
  return out;
}

void FakeBinance::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lk(mu_);
  latency_ = latency;
}

void FakeBinance::set_skew_ms(std::int64_t skew) {
  std::lock_guard lk(mu_);
  skew_ms_ = skew;
  futures_.set_skew_ms(skew);
}

std::uint64_t FakeBinance::server_time_ms() const {
  std::lock_guard lk(mu_);
  return static_cast<std::uint64_t>(local_ms() + skew_ms_);
}

void FakeBinance::add_hmac_key(std::string api_key, std::string secret) {
  std::lock_guard lk(mu_);
  keys_[std::move(api_key)] = Key{std::move(secret), {}, restrictions(false, false, false, true, false, 1700000000000)};
}

void FakeBinance::add_ed25519_key(std::string api_key, std::string public_key) {
  std::lock_guard lk(mu_);
  keys_[std::move(api_key)] = Key{{}, std::move(public_key), restrictions(false, false, false, true, false, 1700000000000)};
}

bool FakeBinance::set_key_restrictions(const std::string& api_key, std::string document) {
  std::lock_guard lk(mu_);
  const auto key = keys_.find(api_key);
  if (key == keys_.end()) return false;
  key->second.restrictions = std::move(document);
  return true;
}

std::string FakeBinance::restrictions(bool withdrawals, bool internal_transfer, bool universal_transfer, bool futures,
                                      bool ip_restrict, std::int64_t create_time) {
  return Json{{"ipRestrict", ip_restrict},
              {"createTime", create_time},
              {"enableReading", true},
              {"enableWithdrawals", withdrawals},
              {"enableInternalTransfer", internal_transfer},
              {"enableMargin", false},
              {"enableFutures", futures},
              {"permitsUniversalTransfer", universal_transfer},
              {"enableVanillaOptions", false},
              {"enableFixApiTrade", false},
              {"enableFixReadOnly", false},
              {"enableSpotAndMarginTrading", false},
              {"enablePortfolioMarginTrading", false}}
      .dump();
}

void FakeBinance::route(const std::string& host, const std::string& method, const std::string& path) {
  servers_.at(host)->handle(method, path, [this, host](const RecordedRequest& r) {
    FakeReply reply = serve(host, r);
    std::lock_guard lk(mu_);
    reply.delay = std::max(reply.delay, latency_);
    return reply;
  });
}

void FakeBinance::script(const std::string& host, const std::string& method, const std::string& path,
                         std::vector<FakeReply> replies) {
  {
    std::lock_guard lk(mu_);
    scripts_[host + " " + method + " " + path] = Script{std::move(replies), 0};
  }
  route(host, method, path);
}

void FakeBinance::clear_script(const std::string& host, const std::string& method, const std::string& path) {
  std::lock_guard lk(mu_);
  scripts_.erase(host + " " + method + " " + path);
}

void FakeBinance::set_price(const std::string& host, const std::string& symbol, double price) {
  {
    std::lock_guard lk(mu_);
    prices_[{host, symbol}] = price;
  }
  if (host == kFutures) futures_.set_price(symbol, price);
}

void FakeBinance::clear_prices() {
  std::lock_guard lk(mu_);
  prices_.clear();
}

void FakeBinance::set_exchange_info(const std::string& host, std::string document) {
  std::lock_guard lk(mu_);
  exchange_info_[host] = std::move(document);
}

void FakeBinance::set_kline_series(const std::string& host, const std::string& symbol, const std::string& interval,
                                   std::vector<SeriesCandle> candles) {
  std::sort(candles.begin(), candles.end(),
            [](const SeriesCandle& a, const SeriesCandle& b) { return a.open_time < b.open_time; });
  std::lock_guard lock(mu_);
  candle_series_[{host, symbol, interval}] = std::move(candles);
}

void FakeBinance::set_klines(const std::string& host, const std::string& symbol, std::string rows_json) {
  std::lock_guard lk(mu_);
  klines_[{host, symbol}] = std::move(rows_json);
}

void FakeBinance::set_kline_series(const std::string& symbol, const std::string& interval, KlineSeries series) {
  std::lock_guard lk(mu_);
  series_[{symbol, interval}] = series;
}

std::uint64_t FakeBinance::interval_ms(const std::string& interval) {
  static const std::map<std::string, std::uint64_t> lengths{
      {"1m", 60'000},        {"3m", 180'000},        {"5m", 300'000},         {"15m", 900'000},
      {"30m", 1'800'000},    {"1h", 3'600'000},      {"2h", 7'200'000},       {"4h", 14'400'000},
      {"6h", 21'600'000},    {"8h", 28'800'000},     {"12h", 43'200'000},     {"1d", 86'400'000}};
  const auto it = lengths.find(interval);
  return it == lengths.end() ? 0 : it->second;
}

std::string FakeBinance::series_rows(const KlineSeries& series, std::uint64_t length, const std::string& query,
                                     std::uint64_t now) {
  const std::int64_t limit = std::clamp<std::int64_t>(as_int(query_value(query, "limit")).value_or(500), 1, 1500);
  const auto start = as_int(query_value(query, "startTime"));
  const auto end = as_int(query_value(query, "endTime"));
  const std::uint64_t until = series.until_ms != 0 ? series.until_ms : now;
  if (until < series.first_open) return "[]";
  // Candle k opens at first_open + k * length; the last one holds `until` and is still forming.
  std::int64_t lo = 0;
  std::int64_t hi = static_cast<std::int64_t>((until - series.first_open) / length);
  if (start && static_cast<std::uint64_t>(*start) > series.first_open)
    lo = static_cast<std::int64_t>((static_cast<std::uint64_t>(*start) - series.first_open + length - 1) / length);
  if (end) {
    if (static_cast<std::uint64_t>(*end) < series.first_open) return "[]";
    hi = std::min(hi, static_cast<std::int64_t>((static_cast<std::uint64_t>(*end) - series.first_open) / length));
  }
  if (hi - lo + 1 > limit) {
    if (start) hi = lo + limit - 1;
    else lo = hi - limit + 1;
  }
  Json rows = Json::array();
  for (std::int64_t k = lo; k <= hi; ++k) {
    const std::uint64_t open = series.first_open + static_cast<std::uint64_t>(k) * length;
    const double o = series.base + static_cast<double>(k % 50) * 0.5;
    const double c = series.base + static_cast<double>((k + 1) % 50) * 0.5;
    const auto text = [](double v) { return Json(v).dump(); };
    rows.push_back(Json::array({open, text(o), text(std::max(o, c) + 1), text(std::min(o, c) - 1), text(c), "10.5",
                                open + length - 1, "1000.0", 100, "5.0", "500.0", "0"}));
  }
  return rows.dump();
}

void FakeBinance::set_funding(std::string rows_json) {
  std::lock_guard lk(mu_);
  funding_ = std::move(rows_json);
}

void FakeBinance::set_account(std::string document) {
  std::lock_guard lk(mu_);
  account_ = std::move(document);
}

std::optional<FakeReply> FakeBinance::check_signed(const RecordedRequest& r) const {
  std::lock_guard lk(mu_);
  const auto api_key = r.header("X-MBX-APIKEY");
  const auto key = api_key ? keys_.find(*api_key) : keys_.end();
  if (key == keys_.end()) return error_reply(401, -2015, "Invalid API-key, IP, or permissions for action.");
  const auto at = r.query.rfind("&signature=");
  if (at == std::string::npos || r.query.find('&', at + 1) != std::string::npos)
    return error_reply(400, -1022, "Signature for this request is not valid.");
  const std::string message = r.query.substr(0, at);
  const std::string signature = percent_decode(r.query.substr(at + 11));
  bool valid = false;
  if (!key->second.ed25519_public.empty()) {
    const auto raw = decode_base64(signature);
    valid = raw && ed25519_verifies(key->second.ed25519_public, message, *raw);
  } else {
    valid = CRYPTO_memcmp(signature.data(), hmac_hex(key->second.hmac_secret, message).data(),
                          std::min<std::size_t>(signature.size(), 64)) == 0 &&
            signature.size() == 64;
  }
  if (!valid) return error_reply(400, -1022, "Signature for this request is not valid.");
  const auto timestamp = as_int(query_value(message, "timestamp"));
  if (!timestamp) return error_reply(400, -1102, "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed.");
  const std::string window_text = query_value(message, "recvWindow");
  const std::int64_t window = window_text.empty() ? 5000 : as_int(window_text).value_or(-1);
  if (window < 0 || window > 60000) return error_reply(400, -1131, "recvWindow must be less than 60000");
  const std::int64_t now = local_ms() + skew_ms_;
  if (*timestamp >= now + 1000 || now - *timestamp > window)
    return error_reply(400, -1021, "Timestamp for this request is outside of the recvWindow.");
  return std::nullopt;
}

FakeReply FakeBinance::serve(const std::string& host, const RecordedRequest& r) {
  if (!is_public(r.path))
    if (auto refused = check_signed(r)) return *refused;
  {
    std::lock_guard lk(mu_);
    if (const auto it = scripts_.find(host + " " + r.method + " " + r.path); it != scripts_.end()) {
      auto& s = it->second;
      if (!s.replies.empty()) return s.replies[std::min(s.next++, s.replies.size() - 1)];
    }
  }
  if (host == kFutures)
    if (auto reply = futures_.handle(r, server_time_ms())) return *reply;
  if (auto reply = builtin(host, r)) return *reply;
  return {404, "<html><body>Not Found</body></html>", "text/html"};
}

std::optional<FakeReply> FakeBinance::builtin(const std::string& host, const RecordedRequest& r) {
  const std::string symbol = query_value(r.query, "symbol");
  std::lock_guard lk(mu_);
  const std::uint64_t now = static_cast<std::uint64_t>(local_ms() + skew_ms_);
  if (r.path == "/fapi/v1/time") return FakeReply{200, Json{{"serverTime", now}}.dump()};
  if (r.path == "/fapi/v1/ticker/price" || r.path == "/api/v3/ticker/price") {
    const auto it = prices_.find({host, symbol});
    if (it == prices_.end()) return error_reply(400, -1121, "Invalid symbol.");
    return FakeReply{200, Json{{"symbol", symbol}, {"price", Json(it->second).dump()}, {"time", now}}.dump()};
  }
  if (r.path == "/fapi/v1/exchangeInfo" || r.path == "/api/v3/exchangeInfo") {
    const std::string& doc = exchange_info_[host];
    if (symbol.empty()) return FakeReply{200, doc};
    Json info = Json::parse(doc);
    Json kept = Json::array();
    for (const auto& s : info["symbols"])
      if (s.value("symbol", "") == symbol) kept.push_back(s);
    if (kept.empty()) return error_reply(400, -1121, "Invalid symbol.");
    info["symbols"] = kept;
    return FakeReply{200, info.dump()};
  }
  if (r.path == "/fapi/v1/klines" || r.path == "/api/v3/klines") {
    if (symbol.empty()) return error_reply(400, -1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.");
    if (const auto it = candle_series_.find({host, symbol, query_value(r.query, "interval")}); it != candle_series_.end())
      return FakeReply{200, series_klines(it->second, r.query, now)};
    if (const auto it = klines_.find({host, symbol}); it != klines_.end()) return FakeReply{200, it->second};
    if (host != kSpot) {
      const std::string interval = query_value(r.query, "interval");
      if (const auto it = series_.find({symbol, interval}); it != series_.end())
        return FakeReply{200, series_rows(it->second, interval_ms(interval), r.query, now)};
    }
    return FakeReply{200, generated_klines(r.query, now)};
  }
  if (r.path == "/fapi/v1/fundingRate") return FakeReply{200, funding_};
  if (r.path == "/fapi/v2/account") return FakeReply{200, account_};
  if (r.path == "/sapi/v1/account/apiRestrictions")
    if (const auto key = keys_.find(r.header("X-MBX-APIKEY").value_or("")); key != keys_.end())
      return FakeReply{200, key->second.restrictions};
  return std::nullopt;
}

std::string FakeBinance::symbol_entry(const std::string& symbol, const Rules& rules, const std::string& status) {
  Json e = Json::parse(symbol_entry(symbol, status));
  for (Json& f : e["filters"]) {
    const std::string type = f["filterType"];
    if (type == "PRICE_FILTER") f["tickSize"] = rules.tick;
    if (type == "LOT_SIZE" || type == "MARKET_LOT_SIZE") {
      f["stepSize"] = rules.step;
      f["minQty"] = rules.min_qty;
    }
    if (type == "MARKET_LOT_SIZE") f["maxQty"] = rules.market_max;
    if (type == "MIN_NOTIONAL") f["notional"] = rules.min_notional;
  }
  return e.dump();
}

void FakeBinance::set_futures_symbols(const std::vector<std::string>& entries) {
  Json symbols = Json::array();
  for (const auto& entry : entries) symbols.push_back(Json::parse(entry));
  set_exchange_info(kFutures, Json{{"timezone", "UTC"}, {"symbols", std::move(symbols)}}.dump());
}

std::size_t FakeBinance::count_for_symbol(std::string_view method, std::string_view path,
                                          const std::string& symbol) const {
  std::size_t n = 0;
  for (const auto& r : requests(kFutures, method, path))
    if (query_value(r.query, "symbol") == symbol) ++n;
  return n;
}

std::string FakeBinance::symbol_entry(const std::string& symbol, const std::string& status, const std::string& quote,
                                      const std::optional<std::string>& contract_type) {
  const std::string base = symbol.size() > quote.size() ? symbol.substr(0, symbol.size() - quote.size()) : symbol;
  Json e{{"symbol", symbol},
         {"pair", symbol},
         {"status", status},
         {"baseAsset", base},
         {"quoteAsset", quote},
         {"marginAsset", quote},
         {"pricePrecision", 2},
         {"quantityPrecision", 3},
         {"baseAssetPrecision", 8},
         {"quotePrecision", 8},
         {"underlyingType", "COIN"},
         {"underlyingSubType", Json::array({"PoW"})},
         {"filters", Json::array({{{"filterType", "PRICE_FILTER"}, {"minPrice", "0.10"}, {"maxPrice", "4529764"},
                                   {"tickSize", "0.10"}},
                                  {{"filterType", "LOT_SIZE"}, {"stepSize", "0.001"}, {"maxQty", "1000"},
                                   {"minQty", "0.001"}},
                                  {{"filterType", "MARKET_LOT_SIZE"}, {"stepSize", "0.001"}, {"maxQty", "120"},
                                   {"minQty", "0.001"}},
                                  {{"filterType", "MAX_NUM_ORDERS"}, {"limit", 200}},
                                  {{"filterType", "MAX_NUM_ALGO_ORDERS"}, {"limit", 10}},
                                  {{"filterType", "MIN_NOTIONAL"}, {"notional", "100"}},
                                  {{"filterType", "PERCENT_PRICE"}, {"multiplierUp", "1.0500"},
                                   {"multiplierDown", "0.9500"}, {"multiplierDecimal", "4"}}})},
         {"orderTypes", Json::array({"LIMIT", "MARKET", "STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET",
                                     "TRAILING_STOP_MARKET"})},
         {"timeInForce", Json::array({"GTC", "IOC", "FOK", "GTX", "GTD"})},
         {"permissionSets", Json::array({Json::array({"SPOT", "MARGIN", "TRD_GRP_004", "TRD_GRP_005", "TRD_GRP_006",
                                                      "TRD_GRP_008", "TRD_GRP_009", "TRD_GRP_010", "TRD_GRP_011"})})}};
  if (contract_type) e["contractType"] = *contract_type;
  return e.dump();
}

std::string FakeBinance::generated_exchange_info(std::size_t count, bool futures) {
  static constexpr const char* kQuotes[] = {"USDT", "USDT", "USDT", "USDC", "BTC", "FDUSD"};
  Json symbols = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string quote = kQuotes[i % 6];
    std::string base = "C";
    for (std::size_t n = i; n > 0; n /= 26) base += static_cast<char>('A' + n % 26);
    const std::string status = i % 11 == 5 ? "BREAK" : "TRADING";
    const std::optional<std::string> contract =
        futures ? std::optional<std::string>(i % 7 == 3 ? "CURRENT_QUARTER" : "PERPETUAL") : std::nullopt;
    symbols.push_back(Json::parse(symbol_entry(base + quote, status, quote, contract)));
  }
  return Json{{"timezone", "UTC"},
              {"serverTime", 1700000000000},
              {"rateLimits", Json::array({{{"rateLimitType", "REQUEST_WEIGHT"}, {"interval", "MINUTE"},
                                           {"intervalNum", 1}, {"limit", 6000}}})},
              {"exchangeFilters", Json::array()},
              {"symbols", symbols}}
      .dump();
}

}  // namespace velmora::fakes
