#pragma once
// What the risk view's end-to-end runs share: ETHUSDT tradable beside BTCUSDT on the fakes, and Ann's paper futures
// bot running in a velmora-cli.
#include <string>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"

namespace velmora::fakes {

// Ann's account, the BTC market data, and ETHUSDT's funding, depth, prices and futures listing.
inline void serve_eth_market(MakerService& svc, ExchangePrices& prices, double btc_price, double eth_price) {
  serve_btc_market(svc);
  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01},{"symbol":"ETHUSDT","rate":0.01}]})");
  svc.serve_depth("ETHUSDT", 5e5, 5e5);
  prices.binance().set_futures_symbols({FakeBinance::symbol_entry("BTCUSDT"), FakeBinance::symbol_entry("ETHUSDT")});
  for (const char* host : {ExchangePrices::kBinanceFutures, ExchangePrices::kBinanceSpot}) {
    prices.set_price(host, "BTCUSDT", btc_price);
    prices.set_price(host, "ETHUSDT", eth_price);
  }
}

// Signed in, with the paper futures bot at its defaults running; false when a step is refused.
inline bool start_paper_futures(CliProcess& cli) {
  if (ok_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
          .value("authenticated", false) != true)
    return false;
  json::Value config = ok_of(cli.call("bot_default_config", R"({"kind":"futures","exchangeId":"binance"})"));
  return ok_of(cli.call("bot_configure", json::Value{{"config", config}}.dump())).is_object() &&
         ok_of(cli.call("bot_start", R"({"kind":"futures"})")).is_object();
}

// A paper long of 20 USDT opened by the user: the reply of bot_open_trade.
inline json::Value open_paper_long(CliProcess& cli, const std::string& symbol, double take_profit, double stop_loss) {
  const json::Value request = {{"kind", "futures"},  {"symbol", symbol},           {"direction", "long"},
                               {"notionalUsdt", 20}, {"takeProfit", take_profit}, {"stopLoss", stop_loss}};
  return ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));
}

}  // namespace velmora::fakes
