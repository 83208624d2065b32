// The exchanges' public price endpoints as a program, for manual runs and end-to-end tests. Prints the value of
// VELMORA_TEST_ENDPOINTS for every price host on the first line of standard output, then takes commands on
// standard input, one a line:
//   price <host> <venue symbol> <price>   a price; <host> as the application writes it (https://api.bybit.com)
//                                         or one of binance-spot, binance-futures, binance-testnet, bybit, okx,
//                                         hyperliquid, deribit, coindcx
//   clear                                 forgets every price
//   hmac <api key> <secret>               the fake Binance accepts a key signing with HMAC-SHA256 (trade-only)
//   quit                                  ends the program (so do the end of standard input, SIGINT and SIGTERM)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "fakes/exchange_prices.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::string host_of(const std::string& name) {
  using velmora::fakes::ExchangePrices;
  static const std::map<std::string, std::string> names{
      {"binance-spot", ExchangePrices::kBinanceSpot},
      {"binance-futures", ExchangePrices::kBinanceFutures},
      {"binance-testnet", ExchangePrices::kBinanceFuturesTestnet},
      {"bybit", ExchangePrices::kBybit},
      {"okx", ExchangePrices::kOkx},
      {"hyperliquid", ExchangePrices::kHyperliquid},
      {"deribit", ExchangePrices::kDeribit},
      {"coindcx", ExchangePrices::kCoinDcx},
  };
  const auto it = names.find(name);
  return it == names.end() ? name : it->second;
}

}  // namespace

int main() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  velmora::fakes::ExchangePrices prices;
  std::printf("%s\n", prices.test_endpoints().c_str());
  std::fflush(stdout);

  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") return 0;
    if (cmd == "price") {
      std::string host, symbol;
      double price = 0.0;
      if (in >> host >> symbol >> price) prices.set_price(host_of(host), symbol, price);
      else std::fprintf(stderr, "price wants <host> <venue symbol> <price>\n");
    } else if (cmd == "hmac") {
      std::string key, secret;
      if (in >> key >> secret) prices.binance().add_hmac_key(key, secret);
      else std::fprintf(stderr, "hmac wants <api key> <secret>\n");
    } else if (cmd == "clear") {
      prices.clear_prices();
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "unknown command: %s\n", cmd.c_str());
    }
  }
  return 0;
}
