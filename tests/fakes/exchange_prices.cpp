/*
 * Serves scripted prices over local HTTP in the reply shape of each exchange. Prices sit in one
 * map keyed by host and venue symbol, guarded by a mutex, while the Binance hosts are passed on to
 * a separate fake with its own store. The routes look prices up when a request comes in, so a new
 * price shows in the next reply. One shared instance serves the whole test process, and a listener
 * resets it after each test.
 */
#include "fakes/exchange_prices.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/test_endpoints.hpp"
#include "platform/endpoint_override.hpp"

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

// Venues send most prices as decimal texts.
std::string text(double v) { return Json(v).dump(); }

// The shared instance outlives every test: what one test set on it must not reach the next.
class ResetAfterEachTest : public ::testing::EmptyTestEventListener {
 public:
  explicit ResetAfterEachTest(ExchangePrices& prices) : prices_(prices) {}
  void OnTestEnd(const ::testing::TestInfo&) override { prices_.reset(); }

 private:
  ExchangePrices& prices_;
};

}  // namespace

// Returns the raw value of the first match; a missing name and an empty value both give "". For
// "category=linear&symbol=BTCUSDT" and "symbol", the first item ends at 15, the search resumes at
// 16 and yields "BTCUSDT".
std::string query_value(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string item = query.substr(at, end - at);
    if (item.starts_with(name + "=")) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

ExchangePrices::ExchangePrices() {
  for (const char* host : {kBybit, kOkx, kHyperliquid, kDeribit, kCoinDcx})
    servers_.emplace(host, std::make_unique<FakeHttpServer>());
  install();
}

bool ExchangePrices::is_binance(const std::string& host) {
  return host == kBinanceSpot || host == kBinanceFutures || host == kBinanceFuturesTestnet;
}

// Throws std::out_of_range for a host that has no server here.
FakeHttpServer& ExchangePrices::server(const std::string& host) {
  return is_binance(host) ? binance_.server(host) : *servers_.at(host);
}

// Builds a comma-separated list of host=url pairs, the Binance ones first.
std::string ExchangePrices::test_endpoints() const {
  std::string out = binance_.test_endpoints();
  for (const auto& [host, server] : servers_) {
    if (!out.empty()) out += ',';
    out += host + "=" + server->base_url();
  }
  return out;
}

ExchangePrices& ExchangePrices::shared() {
  static ExchangePrices* const instance = [] {
    // The endpoints are added once, on the first call, so a test must call shared() before the
    // code under test looks up an exchange host.
    auto* p = new ExchangePrices();  // lives until the process ends: its servers outlast every test
    std::string endpoints = p->test_endpoints();
    for (const char* host : kUnpriced) endpoints += std::string(",") + host + "=" + p->unpriced_.base_url();
    add_test_endpoints(endpoints);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEachTest(*p));  // owned by the listeners
    return p;
  }();
  // Checked on every call, not just the first, so a test that has replaced the endpoints since
  // then fails here with a clear message.
  if (platform::endpoint_override(kBybit) == kBybit)
    ADD_FAILURE() << "VELMORA_TEST_ENDPOINTS no longer sends the exchange hosts to their fakes";
  return *instance;
}

// Clears prices and recorded requests but keeps the servers and their ports, so the endpoints
// already handed out stay valid.
void ExchangePrices::reset() {
  binance_.reset();
  clear_prices();
  for (const auto& [host, server] : servers_) {
    server->clear_requests();
    server->keep_connections(false);
  }
  unpriced_.clear_requests();
  install();  // a test may have replaced a route
}

void ExchangePrices::set_price(const std::string& host, const std::string& venue_symbol, double price) {
  // Returns before the lock, since these prices are not kept in this map.
  if (is_binance(host)) return binance_.set_price(host, venue_symbol, price);
  std::lock_guard lk(mu_);
  prices_[{host, venue_symbol}] = price;
}

void ExchangePrices::clear_prices() {
  binance_.clear_prices();
  std::lock_guard lk(mu_);
  prices_.clear();
}

std::optional<double> ExchangePrices::price(const std::string& host, const std::string& venue_symbol) const {
  std::lock_guard lk(mu_);
  const auto it = prices_.find({host, venue_symbol});
  if (it == prices_.end()) return std::nullopt;
  return it->second;
}

// Running this again puts back the standard routes, which is how reset() undoes a replaced one.
void ExchangePrices::install() {
  server(kBybit).handle("GET", "/v5/market/tickers", [this](const RecordedRequest& r) -> FakeReply {
    const auto sym = query_value(r.query, "symbol");
    Json list = Json::array();
    // Bybit prices are stored under category and symbol, so a test sets "linear:BTCUSDT", not
    // "BTCUSDT". An unset price gives a successful reply with an empty list. A price of 100 goes
    // out as the text "100.0".
    if (const auto p = price(kBybit, query_value(r.query, "category") + ":" + sym))
      list.push_back({{"symbol", sym}, {"lastPrice", text(*p)}});
    return {200, Json{{"retCode", 0}, {"result", {{"category", query_value(r.query, "category")}, {"list", list}}}}.dump()};
  });

  server(kOkx).handle("GET", "/api/v5/market/ticker", [this](const RecordedRequest& r) -> FakeReply {
    const auto inst = query_value(r.query, "instId");
    const auto p = price(kOkx, inst);
    // An unknown instrument is still HTTP 200; the error shows only in the body's code.
    if (!p) return {200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})"};
    return {200, Json{{"code", "0"}, {"data", Json::array({{{"instId", inst}, {"last", text(*p)}}})}}.dump()};
  });

  server(kHyperliquid).handle("POST", "/info", [this](const RecordedRequest& r) -> FakeReply {
    // The body is compared byte for byte, so the same JSON with other spacing gets the 422.
    if (r.body != R"({"type":"allMids"})") return {422, "Failed to deserialize the JSON body"};
    Json mids = Json::object();
    // Held for the whole loop over the map. price() locks the same mutex, so it must not be called
    // in here.
    std::lock_guard lk(mu_);
    for (const auto& [key, p] : prices_)
      if (key.first == kHyperliquid) mids[key.second] = text(p);
    return {200, mids.dump()};
  });

  server(kDeribit).handle("GET", "/api/v2/public/ticker", [this](const RecordedRequest& r) -> FakeReply {
    const auto inst = query_value(r.query, "instrument_name");
    const auto p = price(kDeribit, inst);
    // Here an unset price is an HTTP error, unlike the two tickers above, and a known one is sent
    // as a number rather than a text.
    if (!p) return {400, R"({"error":{"message":"instrument_not_found","code":10020}})"};
    return {200, Json{{"result", {{"instrument_name", inst}, {"last_price", *p}}}}.dump()};
  });

  // Takes no symbol: the reply maps every price set for this host, as numbers, and is an empty
  // object when there are none.
  server(kCoinDcx).handle("GET", "/market_data/current_prices", [this](const RecordedRequest&) -> FakeReply {
    Json all = Json::object();
    std::lock_guard lk(mu_);
    for (const auto& [key, p] : prices_)
      if (key.first == kCoinDcx) all[key.second] = p;
    return {200, all.dump()};
  });
}

}  // namespace velmora::fakes
