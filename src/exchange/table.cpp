#include "exchange/table.hpp"

#include "app/env.hpp"

namespace velmora::exchange {
namespace {

using K = PathStep::Kind;
using F = SymbolFormat;

PathStep key(std::string_view k) { return {K::Key, k, 0}; }
constexpr PathStep kFirst{K::First, {}, 0};
constexpr PathStep kSymbolKey{K::SymbolKey, {}, 0};
PathStep at(std::size_t i) { return {K::Index, {}, i}; }

PriceEndpoint get(std::string host, std::string_view path, std::vector<PathStep> steps, F format,
                  std::string suffix = {}) {
  return PriceEndpoint{std::move(host) + std::string(path), std::move(suffix), std::move(steps), std::nullopt, format};
}

std::vector<ExchangeEntry> build_table() {
  const std::string binance_futures(providers::binance_http::kFuturesProductionBase);
  const std::string bybit = "https://api.bybit.com", okx = "https://www.okx.com", bitget = "https://api.bitget.com",
                    gate = "https://api.gateio.ws", bingx = "https://open-api.bingx.com",
                    coinex = "https://api.coinex.com", woo = "https://api.woo.org",
                    bitfinex = "https://api-pub.bitfinex.com";
  const std::vector<PathStep> bybit_path{key("result"), key("list"), kFirst, key("lastPrice")};
  const std::vector<PathStep> okx_path{key("data"), kFirst, key("last")};
  const std::vector<PathStep> bitget_path{key("data"), kFirst, key("lastPr")};
  const std::vector<PathStep> woo_path{key("rows"), kFirst, key("executed_price")};

  std::vector<ExchangeEntry> t;
  t.push_back({"binance", "Binance",
               get("https://api.binance.com", "/api/v3/ticker/price?symbol={sym}", {key("price")}, F::Plain),
               get(binance_futures, "/fapi/v1/ticker/price?symbol={sym}", {key("price")}, F::Plain)});
  t.push_back({"bybit", "Bybit", get(bybit, "/v5/market/tickers?category=spot&symbol={sym}", bybit_path, F::Plain),
               get(bybit, "/v5/market/tickers?category=linear&symbol={sym}", bybit_path, F::Plain)});
  t.push_back({"okx", "OKX", get(okx, "/api/v5/market/ticker?instId={sym}", okx_path, F::Dash),
               get(okx, "/api/v5/market/ticker?instId={sym}", okx_path, F::Dash, "-SWAP")});
  t.push_back({"bitget", "Bitget", get(bitget, "/api/v2/spot/market/tickers?symbol={sym}", bitget_path, F::Plain),
               get(bitget, "/api/v2/mix/market/ticker?productType=USDT-FUTURES&symbol={sym}", bitget_path, F::Plain)});
  t.push_back({"gate", "Gate", get(gate, "/api/v4/spot/tickers?currency_pair={sym}", {kFirst, key("last")}, F::Underscore),
               get(gate, "/api/v4/futures/usdt/tickers?contract={sym}", {kFirst, key("last")}, F::Underscore)});
  t.push_back({"kucoinfutures", "KuCoin Futures",
               get("https://api.kucoin.com", "/api/v1/market/orderbook/level1?symbol={sym}", {key("data"), key("price")},
                   F::Dash),
               get("https://api-futures.kucoin.com", "/api/v1/ticker?symbol={sym}", {key("data"), key("price")},
                   F::XbtUsdtM)});
  t.push_back({"htx", "HTX",
               get("https://api.huobi.pro", "/market/detail/merged?symbol={sym}", {key("tick"), key("close")}, F::Lower),
               get("https://api.hbdm.com", "/linear-swap-ex/market/detail/merged?contract_code={sym}",
                   {key("tick"), key("close")}, F::Dash)});
  t.push_back({"bingx", "BingX",
               get(bingx, "/openApi/spot/v1/ticker/price?symbol={sym}",
                   {key("data"), kFirst, key("trades"), kFirst, key("price")}, F::Dash),
               get(bingx, "/openApi/swap/v2/quote/price?symbol={sym}", {key("data"), key("price")}, F::Dash)});
  t.push_back({"phemex", "Phemex", std::nullopt,
               get("https://api.phemex.com", "/md/v3/ticker/24hr?symbol={sym}", {key("result"), key("lastRp")},
                   F::Plain)});
  t.push_back({"coinex", "CoinEx", get(coinex, "/v2/spot/ticker?market={sym}", {key("data"), kFirst, key("last")}, F::Plain),
               get(coinex, "/v2/futures/ticker?market={sym}", {key("data"), kFirst, key("last")}, F::Plain)});
  t.push_back({"woo", "WOO X", get(woo, "/v1/public/market_trades?limit=1&symbol={sym}", woo_path, F::SpotUnderscore),
               get(woo, "/v1/public/market_trades?limit=1&symbol={sym}", woo_path, F::PerpUnderscore)});
  t.push_back({"hyperliquid", "Hyperliquid", std::nullopt,
               PriceEndpoint{"https://api.hyperliquid.xyz/info", "", {kSymbolKey}, R"({"type":"allMids"})",
                             F::BaseOnly}});
  t.push_back({"krakenfutures", "Kraken Futures", std::nullopt,
               get("https://futures.kraken.com", "/derivatives/api/v3/tickers/{sym}", {key("ticker"), key("last")},
                   F::KrakenFutures)});
  t.push_back({"deribit", "Deribit", std::nullopt,
               get("https://www.deribit.com", "/api/v2/public/ticker?instrument_name={sym}",
                   {key("result"), key("last_price")}, F::UsdcPerpetual)});
  t.push_back({"bitfinex", "Bitfinex", get(bitfinex, "/v2/ticker/{sym}", {at(6)}, F::BitfinexSpot),
               get(bitfinex, "/v2/ticker/{sym}", {at(6)}, F::BitfinexPerpetual)});
  t.push_back({"mexc", "MEXC", get("https://api.mexc.com", "/api/v3/ticker/price?symbol={sym}", {key("price")}, F::Plain),
               get("https://contract.mexc.com", "/api/v1/contract/ticker?symbol={sym}", {key("data"), key("lastPrice")},
                   F::Underscore)});
  t.push_back({"coindcx", "CoinDCX",
               get("https://api.coindcx.com", "/market_data/current_prices", {kSymbolKey}, F::Plain), std::nullopt});
  t.push_back({"bitso", "Bitso",
               get("https://api.bitso.com", "/v3/ticker/?book={sym}", {key("payload"), key("last")}, F::UnderscoreLower),
               std::nullopt});
  return t;
}

}  // namespace

std::span<const ExchangeEntry> exchange_table() {
  static const std::vector<ExchangeEntry> table = build_table();
  return table;
}

const ExchangeEntry* find_exchange(std::string_view id) {
  for (const ExchangeEntry& e : exchange_table())
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace velmora::exchange
