// The fake Binance as a program, for manual runs and end-to-end tests. Prints the value of
// VELMORA_TEST_ENDPOINTS for its three hosts on the first line of standard output, then takes commands on
// standard input, one a line (<host> is futures, testnet or spot):
//   skew <ms>                                  the exchange's clock runs this far ahead (negative: behind)
//   hmac <api key> <secret>                    accept a key signing with HMAC-SHA256
//   ed25519 <api key> <public key>             accept a key signing with Ed25519 (Base64 of the 32 raw bytes)
//   price <host> <symbol> <price>              a ticker price
//   reply <host> <method> <path> <status> <body>   script the replies of a method and path (repeats)
//   symbols <host> <count>                     a generated exchange information of that many symbols
//   account <json>                             the futures account reply
//   klines <host> <symbol> <rows json>         the candle rows of a symbol (any interval), as Binance sends them
//   series <symbol> <interval> <first open ms> [<until ms> [<base price>]]   generated futures candles of that
//                                              interval up to the one forming at <until> (0 or none: now)
//   restrictions <api key> <json>              the key's apiRestrictions reply (a registered key)
//   live <wallet balance>                      a futures account with state: orders fill and positions change
//   position <symbol> <amount> <entry>         a position of that account (signed amount)
//   rules <symbol> <step> <min qty> <tick> <market max> <min notional>   a futures symbol with its own rules
//                                              (each rules line adds one; the list is those symbols alone)
//   refuse <method> <path> <code> <times>      the next placements answer Binance's refusal with that code
//   handfill <symbol> <side> <qty> <client id> a market order of that account placed outside the application
//   exchangeclose <symbol> <client id>         the exchange closes the position itself (autoclose-…, adl_autoclose…)
//   income <json>                              a further row of the income history
//   quit                                       ends the program (so do the end of standard input, SIGINT and SIGTERM)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/binance.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::string host_of(const std::string& name) {
  using velmora::fakes::FakeBinance;
  if (name == "testnet") return FakeBinance::kFuturesTestnet;
  if (name == "spot") return FakeBinance::kSpot;
  return FakeBinance::kFutures;
}

}  // namespace

int main() {
  using velmora::fakes::FakeBinance;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  FakeBinance fake;
  std::printf("%s\n", fake.test_endpoints().c_str());
  std::fflush(stdout);

  std::vector<std::string> ruled;
  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") return 0;
    if (cmd == "skew") {
      long long ms = 0;
      in >> ms;
      fake.set_skew_ms(ms);
    } else if (cmd == "hmac" || cmd == "ed25519") {
      std::string key, secret;
      in >> key >> secret;
      if (cmd == "hmac") fake.add_hmac_key(key, secret);
      else fake.add_ed25519_key(key, secret);
    } else if (cmd == "price") {
      std::string host, symbol;
      double price = 0;
      in >> host >> symbol >> price;
      fake.set_price(host_of(host), symbol, price);
    } else if (cmd == "reply") {
      std::string host, method, path, body;
      int status = 200;
      in >> host >> method >> path >> status;
      std::getline(in >> std::ws, body);
      fake.script(host_of(host), method, path, {{status, body}});
    } else if (cmd == "symbols") {
      std::string host;
      std::size_t count = 0;
      in >> host >> count;
      fake.set_exchange_info(host_of(host), FakeBinance::generated_exchange_info(count, host != "spot"));
    } else if (cmd == "klines") {
      std::string host, symbol, rows;
      in >> host >> symbol;
      std::getline(in >> std::ws, rows);
      fake.set_klines(host_of(host), symbol, rows);
    } else if (cmd == "series") {
      std::string symbol, interval;
      FakeBinance::KlineSeries series;
      in >> symbol >> interval >> series.first_open >> series.until_ms >> series.base;
      fake.set_kline_series(symbol, interval, series);
    } else if (cmd == "account") {
      std::string body;
      std::getline(in >> std::ws, body);
      fake.set_account(body);
    } else if (cmd == "restrictions") {
      std::string key, body;
      in >> key;
      std::getline(in >> std::ws, body);
      if (!fake.set_key_restrictions(key, body)) std::fprintf(stderr, "unknown key: %s\n", key.c_str());
    } else if (cmd == "live") {
      double wallet = 1000;
      in >> wallet;
      fake.account().enable(wallet);
    } else if (cmd == "position") {
      std::string symbol;
      double amt = 0, entry = 0;
      in >> symbol >> amt >> entry;
      fake.account().set_position(symbol, amt, entry);
    } else if (cmd == "rules") {
      std::string symbol;
      FakeBinance::Rules rules;
      in >> symbol >> rules.step >> rules.min_qty >> rules.tick >> rules.market_max >> rules.min_notional;
      ruled.push_back(FakeBinance::symbol_entry(symbol, rules));
      fake.set_futures_symbols(ruled);
    } else if (cmd == "refuse") {
      std::string method, path;
      int code = 0, times = 1;
      in >> method >> path >> code >> times;
      fake.account().refuse_next(method, path, velmora::fakes::FakeFuturesAccount::refusal(code, "Refused."), times);
    } else if (cmd == "handfill") {
      std::string symbol, side, client;
      double qty = 0;
      in >> symbol >> side >> qty >> client;
      std::printf("order %lld\n", static_cast<long long>(fake.account().fill_by_hand(symbol, side, qty, client)));
      std::fflush(stdout);
    } else if (cmd == "exchangeclose") {
      std::string symbol, client;
      in >> symbol >> client;
      std::printf("order %lld\n", static_cast<long long>(fake.account().exchange_close(symbol, client)));
      std::fflush(stdout);
    } else if (cmd == "income") {
      std::string row;
      std::getline(in >> std::ws, row);
      fake.account().add_income_row(row);
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "unknown command: %s\n", cmd.c_str());
    }
  }
  return 0;
}
