// The venue fakes hold requests to their venues' documentation, whoever sends them: through each venue's real
// client and signer, a method the path does not take, parameters where the route does not take them and an order
// type the venue does not have are each refused in the venue's own error shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "exchange/venue/bingx.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/rest.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/bitget.hpp"
#include "fakes/venues/bybit.hpp"
#include "fakes/venues/deribit.hpp"
#include "fakes/venues/gate.hpp"
#include "fakes/venues/okx.hpp"

namespace velmora::exchange::venue::rest {
namespace {

using client::Value;
using ::testing::HasSubstr;

// "a=b,c=d" as an endpoint table.
platform::EndpointTable table_of(const std::string& pairs) {
  platform::EndpointTable table;
  std::size_t at = 0;
  while (at < pairs.size()) {
    const std::size_t comma = std::min(pairs.find(',', at), pairs.size());
    const std::string pair = pairs.substr(at, comma - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) table.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    at = comma + 1;
  }
  return table;
}

struct Case {
  Operation op;
  Value params;
  const char* refusal;  // a part of the venue's error text
};

struct Venue {
  const char* name;
  const VenueDescriptor& descriptor;
  std::function<std::string()> start;  // starts the fake, answers its endpoint pairs
  const char *key, *secret, *passphrase;
  std::vector<Case> cases;
};

TEST(VenueFakes, RefuseWhatTheirDocumentationDoesNotDescribe) {
  std::unique_ptr<fakes::venues::FakeBybit> bybit;
  std::unique_ptr<fakes::venues::FakeOkx> okx;
  std::unique_ptr<fakes::venues::FakeBitget> bitget;
  std::unique_ptr<fakes::venues::FakeBingx> bingx;
  std::unique_ptr<fakes::venues::FakeGate> gate;
  std::unique_ptr<fakes::venues::FakeDeribit> deribit;
  const Value bybit_order{{"category", "linear"}, {"symbol", "BTCUSDT"}, {"side", "Buy"}, {"qty", "0.01"}};
  const Value okx_order{{"instId", "BTC-USDT-SWAP"}, {"tdMode", "isolated"}, {"side", "buy"}, {"sz", "1"}};
  const Value bitget_order{{"symbol", "SBTCSUSDT"}, {"productType", "USDT-FUTURES"}, {"marginMode", "isolated"},
                           {"marginCoin", "USDT"}, {"size", "0.01"},                {"side", "buy"}};
  const Value bingx_order{{"symbol", "BTC-USDT"}, {"side", "BUY"}, {"positionSide", "BOTH"}, {"quantity", "0.01"}};
  const Value gate_order{{"contract", "BTC_USDT"}, {"size", 1}, {"price", "0"}};
  const Value deribit_order{{"instrument_name", "BTC_USDC-PERPETUAL"}, {"amount", "0.01"}};
  const auto with = [](Value v, const char* name, Value value) {
    v[name] = std::move(value);
    return v;
  };
  const std::vector<Venue> venues{
      {"bybit",
       bybit::descriptor(),
       [&] { return (bybit = std::make_unique<fakes::venues::FakeBybit>("k", "s"))->endpoint_pairs(); },
       "k",
       "s",
       nullptr,
       {{{"x", "GET", "/v5/order/create", true, false}, with(bybit_order, "orderType", "Market"), "is not a method of"},
        {{"x", "POST", "/v5/order/create", true, true, true}, with(bybit_order, "orderType", "Market"),
         "go in the JSON body"},
        {{"x", "POST", "/v5/order/create", true, true}, with(bybit_order, "orderType", "StopMarket"), "orderType"}}},
      {"okx",
       okx::descriptor(),
       [&] { return (okx = std::make_unique<fakes::venues::FakeOkx>("k", "s", "p"))->endpoint_pairs(); },
       "k",
       "s",
       "p",
       {{{"x", "GET", "/api/v5/account/set-leverage", true, false}, Value::object(), "is not a method of"},
        {{"x", "POST", "/api/v5/trade/order", true, true, true}, with(okx_order, "ordType", "market"),
         "go in the JSON body"},
        {{"x", "POST", "/api/v5/trade/order", true, true}, with(okx_order, "ordType", "stop_market"),
         "ordType"}}},
      {"bitget",
       bitget::descriptor(),
       [&] { return (bitget = std::make_unique<fakes::venues::FakeBitget>("k", "s", "p"))->endpoint_pairs(); },
       "k",
       "s",
       "p",
       {{{"x", "GET", "/api/v2/mix/order/place-order", true, false}, Value::object(), "is not a method of"},
        {{"x", "POST", "/api/v2/mix/order/place-order", true, true, true}, with(bitget_order, "orderType", "market"),
         "go in the JSON body"},
        {{"x", "POST", "/api/v2/mix/order/place-order", true, true}, with(bitget_order, "orderType", "stop"),
         "orderType"}}},
      {"bingx",
       bingx::descriptor(),
       [&] { return (bingx = std::make_unique<fakes::venues::FakeBingx>("k", "s"))->endpoint_pairs(); },
       "k",
       "s",
       nullptr,
       {{{"x", "PUT", "/openApi/swap/v2/trade/order", true, true, true}, with(bingx_order, "type", "MARKET"),
         "is not a method of"},
        {{"x", "POST", "/openApi/swap/v2/trade/order", true, true}, with(bingx_order, "type", "MARKET"),
         "go in the query"},
        {{"x", "POST", "/openApi/swap/v2/trade/order", true, true, true}, with(bingx_order, "type", "STOP_LOSS"),
         "type"}}},
      {"gate",
       gate::descriptor(),
       [&] { return (gate = std::make_unique<fakes::venues::FakeGate>("k", "s"))->endpoint_pairs(); },
       "k",
       "s",
       nullptr,
       {{{"x", "PUT", "/futures/usdt/orders", true, true}, with(gate_order, "tif", "ioc"), "is not a method of"},
        {{"x", "POST", "/futures/usdt/orders", true, true, true}, with(gate_order, "tif", "ioc"),
         "go in the JSON body"},
        {{"x", "POST", "/futures/usdt/orders", true, true}, with(gate_order, "tif", "day"), "tif"}}},
      {"deribit",
       deribit::descriptor(),
       [&] { return (deribit = std::make_unique<fakes::venues::FakeDeribit>("k", "s"))->endpoint_pairs(); },
       "k",
       "s",
       nullptr,
       {{{"x", "DELETE", "/api/v2/private/buy", true, true}, with(deribit_order, "type", "market"),
         "is not a method of"},
        {{"x", "GET", "/api/v2/private/buy", true, true}, with(deribit_order, "type", "stop"), "type"}}},
  };
  platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  for (const Venue& v : venues) {
    const std::string pairs = v.start();
    Credentials creds{platform::SecretString(v.key), platform::SecretString(v.secret), std::nullopt};
    if (v.passphrase) creds.passphrase = platform::SecretString(v.passphrase);
    RestClient client(v.descriptor, std::move(creds), http, table_of(pairs));
    ASSERT_TRUE(client.set_sandbox_mode(true)) << v.name;
    for (const Case& c : v.cases) {
      const auto reply = client.send(c.op, c.params);
      ASSERT_FALSE(reply) << v.name << " " << c.op.method << " " << c.op.path << " " << c.refusal;
      EXPECT_THAT(reply.error().message, HasSubstr(c.refusal)) << v.name << " " << c.op.method << " " << c.op.path;
    }
  }
}

}  // namespace
}  // namespace velmora::exchange::venue::rest
