// The venue adapter's market table: normalising a Bybit instruments reply of 1,000 contracts into unified
// markets (time and peak heap of one pass), then resolving signal symbols against the loaded table.
#include <benchmark/benchmark.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange/venue/bingx.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/pool.hpp"
#include "exchange/venue/woo.hpp"
#include "heap_counter.hpp"

using velmora::bench::g_live;
using velmora::bench::g_peak;

namespace {

namespace vv = velmora::exchange::venue;
using Value = vv::client::Value;

std::string base_of(int i) { return "C" + std::to_string(i); }

const std::string& instruments_reply() {
  static const std::string body = [] {
    Value list = Value::array();
    for (int i = 0; i < 1000; ++i)
      list.push_back(Value{{"symbol", base_of(i) + "USDT"},
                           {"contractType", "LinearPerpetual"},
                           {"status", "Trading"},
                           {"baseCoin", base_of(i)},
                           {"quoteCoin", "USDT"},
                           {"settleCoin", "USDT"},
                           {"priceFilter", {{"minPrice", "0.0001"}, {"maxPrice", "199999"}, {"tickSize", "0.0001"}}},
                           {"lotSizeFilter",
                            {{"maxOrderQty", "100000"},
                             {"maxMktOrderQty", "50000"},
                             {"minOrderQty", "1"},
                             {"qtyStep", "1"},
                             {"minNotionalValue", "5"}}}});
    return Value{{"retCode", 0}, {"retMsg", "OK"}, {"result", {{"category", "linear"}, {"list", list}}}}.dump();
  }();
  return body;
}

// Reads the reply as the client does: the envelope, then each instrument into its unified market.
std::vector<Value> normalise(std::string_view body) {
  const auto& venue = vv::bybit::descriptor();
  auto reply = venue.shapes->read_reply(venue, 200, body);
  std::vector<Value> out;
  const Value& list = (**reply)["result"]["list"];
  out.reserve(list.size());
  for (const Value& item : list) out.push_back(vv::bybit::market_of(item));
  return out;
}

void BM_NormaliseInstruments(benchmark::State& state) {
  const std::string& body = instruments_reply();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto markets = normalise(body);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(markets);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_NormaliseInstruments)->Unit(benchmark::kMillisecond);

// The same 1,000 contracts as OKX (0), Bitget's demo account (1) and WOO X (2) list them.
const std::string& prehash_reply(int venue) {
  static const std::array<std::string, 3> bodies = [] {
    std::array<Value, 3> lists{Value::array(), Value::array(), Value::array()};
    for (int i = 0; i < 1000; ++i) {
      const std::string b = base_of(i);
      lists[0].push_back(Value{{"instType", "SWAP"},      {"instId", b + "-USDT-SWAP"}, {"instFamily", b + "-USDT"},
                               {"settleCcy", "USDT"},     {"ctVal", "0.01"},           {"ctType", "linear"},
                               {"state", "live"},         {"lotSz", "1"},              {"minSz", "1"},
                               {"tickSz", "0.0001"},      {"maxMktSz", "50000"}});
      lists[1].push_back(Value{{"symbol", "S" + b + "SUSDT"},  {"baseCoin", "S" + b},        {"quoteCoin", "SUSDT"},
                               {"supportMarginCoins", {"SUSDT"}}, {"minTradeNum", "1"},      {"sizeMultiplier", "1"},
                               {"pricePlace", "4"},            {"priceEndStep", "1"},         {"minTradeUSDT", "5"},
                               {"maxMarketOrderQty", "50000"}, {"symbolStatus", "normal"},   {"symbolType", "perpetual"}});
      lists[2].push_back(Value{{"symbol", "PERP_" + b + "_USDT"}, {"status", "TRADING"}, {"baseTick", "1"},
                               {"quoteTick", "0.0001"},           {"baseMin", "1"},       {"baseMax", "50000"},
                               {"minNotional", "5"}});
    }
    return std::array<std::string, 3>{
        Value{{"code", "0"}, {"msg", ""}, {"data", lists[0]}}.dump(),
        Value{{"code", "00000"}, {"msg", "success"}, {"data", lists[1]}}.dump(),
        Value{{"success", true}, {"data", {{"rows", lists[2]}}}}.dump()};
  }();
  return bodies[static_cast<std::size_t>(venue)];
}

std::vector<Value> normalise_prehash(int venue, std::string_view body) {
  const auto& d = venue == 0 ? vv::okx::descriptor() : venue == 1 ? vv::bitget::descriptor() : vv::woo::descriptor();
  auto reply = d.shapes->read_reply(d, 200, body);
  const Value& data = (**reply)["data"];
  const Value& list = venue == 2 ? data["rows"] : data;
  std::vector<Value> out;
  out.reserve(list.size());
  for (const Value& item : list)
    out.push_back(venue == 0 ? vv::okx::market_of(item) : venue == 1 ? vv::bitget::market_of(item, true)
                                                                     : vv::woo::market_of(item));
  return out;
}

void BM_NormalisePrehashInstruments(benchmark::State& state) {
  const int venue = static_cast<int>(state.range(0));
  const std::string& body = prehash_reply(venue);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto markets = normalise_prehash(venue, body);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(markets);
  }
  state.SetLabel(venue == 0 ? "okx" : venue == 1 ? "bitget" : "woo");
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_NormalisePrehashInstruments)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A client whose market table is the normalised reply, so the lookups run on the adapter's own road.
class TableClient final : public vv::client::Client {
 public:
  explicit TableClient(std::vector<Value> markets) {
    for (Value& m : markets) {
      std::string symbol = m["symbol"].get<std::string>();
      table_[std::move(symbol)] = std::move(m);
    }
  }
  vv::client::ClientResult<void> load_markets(bool, const Value&) override { return {}; }
  vv::client::ClientResult<Value> market(std::string_view symbol) override {
    const auto it = table_.find(symbol);
    if (it == table_.end()) return vv::client::client_failure(vv::client::ErrorClass::BadSymbol, "none");
    return it->second;
  }
  vv::client::ClientResult<void> set_sandbox_mode(bool) override { return {}; }
#define VELMORA_UNUSED_OP(sig) \
  vv::client::ClientResult<Value> sig override { return Value(); }
  VELMORA_UNUSED_OP(fetch_balance(const Value&))
  VELMORA_UNUSED_OP(fetch_positions(const std::vector<std::string>&, const Value&))
  VELMORA_UNUSED_OP(fetch_position_mode(std::string_view, const Value&))
  VELMORA_UNUSED_OP(set_margin_mode(std::string_view, std::string_view, const Value&))
  VELMORA_UNUSED_OP(set_leverage(std::int64_t, std::string_view, const Value&))
  VELMORA_UNUSED_OP(create_order(std::string_view, std::string_view, std::string_view, double, std::optional<double>,
                                 const Value&))
  VELMORA_UNUSED_OP(fetch_order(std::string_view, std::string_view, const Value&))
  VELMORA_UNUSED_OP(fetch_order_by_client_id(std::string_view, std::string_view))
  VELMORA_UNUSED_OP(fetch_open_orders(std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                      const Value&))
  VELMORA_UNUSED_OP(fetch_closed_orders(std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                        const Value&))
  VELMORA_UNUSED_OP(cancel_order(std::string_view, std::string_view, const Value&))
  VELMORA_UNUSED_OP(cancel_all_orders(std::string_view, const Value&))
  VELMORA_UNUSED_OP(fetch_my_trades(std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                    const Value&))
  VELMORA_UNUSED_OP(request(std::string_view, std::string_view, std::string_view, const Value&))
#undef VELMORA_UNUSED_OP

 private:
  std::map<std::string, Value, std::less<>> table_;
};

void BM_MarketFor(benchmark::State& state) {
  vv::adapter::VenueClient c;
  c.client = std::make_unique<TableClient>(normalise(instruments_reply()));
  c.venue = "bybit";
  c.spec = vv::adapter::venue_spec("bybit");
  std::vector<std::string> symbols;
  for (int i = 0; i < 1000; i += 7) symbols.push_back(base_of(i) + "USDT");
  std::size_t n = 0;
  for (auto _ : state) {
    auto m = vv::adapter::market_for(c, symbols[n++ % symbols.size()]);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MarketFor);

// Gate (a bare list), BingX (a coded envelope) and Deribit (JSON-RPC) instruments replies of 1,000 contracts each,
// read through the venue's envelope and market mapper as the client loads its table.
const std::string& other_reply(int venue) {
  static const std::array<std::string, 3> bodies = [] {
    Value gate = Value::array(), bingx = Value::array(), deribit = Value::array();
    for (int i = 0; i < 1000; ++i) {
      gate.push_back(Value{{"name", base_of(i) + "_USDT"},
                           {"type", "direct"},
                           {"quanto_multiplier", "0.0001"},
                           {"order_price_round", "0.1"},
                           {"order_size_min", 1},
                           {"order_size_max", 1000000},
                           {"in_delisting", false}});
      bingx.push_back(Value{{"symbol", base_of(i) + "-USDT"},
                            {"quantityPrecision", 4},
                            {"pricePrecision", 1},
                            {"tradeMinQuantity", 0.0001},
                            {"tradeMinUSDT", 2},
                            {"status", 1}});
      deribit.push_back(Value{{"instrument_name", base_of(i) + "_USDC-PERPETUAL"},
                              {"settlement_period", "perpetual"},
                              {"base_currency", base_of(i)},
                              {"quote_currency", "USDC"},
                              {"settlement_currency", "USDC"},
                              {"instrument_type", "linear"},
                              {"min_trade_amount", 0.0001},
                              {"tick_size", 0.5},
                              {"is_active", true}});
    }
    return std::array<std::string, 3>{gate.dump(), Value{{"code", 0}, {"msg", ""}, {"data", bingx}}.dump(),
                                      Value{{"jsonrpc", "2.0"}, {"result", deribit}}.dump()};
  }();
  return bodies[static_cast<std::size_t>(venue)];
}

std::vector<Value> normalise_other(int venue, std::string_view body) {
  const vv::rest::VenueDescriptor& d =
      venue == 0 ? vv::gate::descriptor() : venue == 1 ? vv::bingx::descriptor() : vv::deribit::descriptor();
  auto reply = d.shapes->read_reply(d, 200, body);
  const Value& list = venue == 0 ? **reply : venue == 1 ? (**reply)["data"] : (**reply)["result"];
  std::vector<Value> out;
  out.reserve(list.size());
  for (const Value& item : list)
    out.push_back(venue == 0 ? vv::gate::market_of(item)
                             : venue == 1 ? vv::bingx::market_of(item) : vv::deribit::market_of(item));
  return out;
}

void BM_NormaliseOtherInstruments(benchmark::State& state) {
  const int venue = static_cast<int>(state.range(0));
  const std::string& body = other_reply(venue);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto markets = normalise_other(venue, body);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(markets);
  }
  state.SetLabel(venue == 0 ? "gate" : venue == 1 ? "bingx" : "deribit");
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_NormaliseOtherInstruments)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
