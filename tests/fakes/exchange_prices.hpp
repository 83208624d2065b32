#pragma once
// The exchanges' public price endpoints on loopback servers, one per host, reached by the real request URLs
// through VELMORA_TEST_ENDPOINTS: Binance spot and USD-M futures (production and test), Bybit, OKX, Hyperliquid, Deribit and
// CoinDCX, each answering in its venue's shape from the prices a test sets (by venue symbol). A symbol
// without a price answers as the venue does for an unknown one.
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "fakes/binance.hpp"
#include "fakes/http_server.hpp"

namespace velmora::fakes {

class ExchangePrices {
 public:
  // Hosts served, as the application's table writes them.
  static constexpr const char* kBinanceSpot = "https://api.binance.com";
  static constexpr const char* kBinanceFutures = "https://fapi.binance.com";
  static constexpr const char* kBinanceFuturesTestnet = "https://testnet.binancefuture.com";
  static constexpr const char* kBybit = "https://api.bybit.com";
  static constexpr const char* kOkx = "https://www.okx.com";
  static constexpr const char* kHyperliquid = "https://api.hyperliquid.xyz";
  static constexpr const char* kDeribit = "https://www.deribit.com";
  static constexpr const char* kCoinDcx = "https://api.coindcx.com";

  ExchangePrices();

  // The value of VELMORA_TEST_ENDPOINTS that points every host above at its server.
  std::string test_endpoints() const;
  // The other price hosts of the exchange table, all on one server that knows no path: in this process they
  // answer 404 at once instead of being tried on the network. Not in test_endpoints(), so a venue fake handed
  // to a child program may still claim its host.
  static constexpr const char* kUnpriced[] = {
      "https://api.bitget.com",    "https://api.gateio.ws",          "https://open-api.bingx.com",
      "https://api.coinex.com",    "https://api.woo.org",            "https://api-pub.bitfinex.com",
      "https://api.kucoin.com",    "https://api-futures.kucoin.com", "https://api.huobi.pro",
      "https://api.hbdm.com",      "https://api.phemex.com",         "https://futures.kraken.com",
      "https://api.mexc.com",      "https://contract.mexc.com",      "https://api.bitso.com"};

  // The process's one instance, its servers started and their pairs added to VELMORA_TEST_ENDPOINTS on first
  // use (the table is read anew then); a test that finds the hosts not redirected fails with a message. It is
  // reset at the end of every test, so each test meets it as a fresh process would.
  static ExchangePrices& shared();

  // Prices, the fake Binance, the other hosts' routes and request logs back to their start.
  void reset();

  // The price of a venue symbol on a host (BTC-USDT-SWAP for the OKX perpetual, BTC for Hyperliquid);
  // Bybit's are set as "spot:<symbol>" or "linear:<symbol>".
  void set_price(const std::string& host, const std::string& venue_symbol, double price);
  void clear_prices();
  FakeHttpServer& server(const std::string& host);
  // The Binance hosts are the fake Binance's: one market for prices and accounts.
  FakeBinance& binance() { return binance_; }

 private:
  std::optional<double> price(const std::string& host, const std::string& venue_symbol) const;
  void install();

  static bool is_binance(const std::string& host);

  FakeBinance binance_;
  std::map<std::string, std::unique_ptr<FakeHttpServer>> servers_;
  FakeHttpServer unpriced_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, double> prices_;
};

// The value of name=… in a raw query, or empty.
std::string query_value(const std::string& query, const std::string& name);

}  // namespace velmora::fakes
