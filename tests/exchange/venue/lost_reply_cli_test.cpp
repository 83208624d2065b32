// Replies lost after the venue acted, on connections the venue keeps open, end to end: the real program in line
// mode and the real keyring against Binance, BingX (signed query) and OKX (signed headers over a JSON body).
// Every order request is applied, then its connection dies unanswered; the program must never send it again by
// itself, must find what happened by reading the venue, and keep its book equal to the venue's account.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/okx.hpp"
#include "json/codec_fwd.hpp"
#include "platform/credential_store.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeReply;
using fakes::ok_of;
using fakes::position_of;
using fakes::RecordedRequest;
using fakes::venues::FaultKind;

// One venue as the test drives it: where its orders go and how its fake loses their replies.
struct Venue {
  std::string id;
  std::string key, secret, passphrase;
  std::string endpoints;
  FakeHttpServer* server = nullptr;
  std::string order_path;   // entries and closes
  std::string lookup_path;  // an order read by its client id
  std::function<std::string(const RecordedRequest&)> client_id;  // of an order request
  std::function<std::size_t(const std::string&)> orders_with_client_id;
  std::function<double()> position;  // in coins, signed
  std::function<std::size_t()> resting_protection;
  // Each loses the reply of the next such request and no other.
  std::function<void()> lose_entry, lose_stop, lose_take, lose_close, lose_cancel;
};

// The requests that change state which reached the fake more than once with the very same bytes: a retry of the
// program's own is signed anew, a copy sent again by the transport is not.
std::vector<std::string> repeated_requests(const FakeHttpServer& server) {
  std::set<std::tuple<std::string, std::string, std::string, std::string, fakes::FakeHeaders>> seen;
  std::vector<std::string> repeated;
  for (const RecordedRequest& r : server.requests()) {
    if (r.method == "GET") continue;
    if (!seen.emplace(r.method, r.path, r.query, r.body, r.headers).second)
      repeated.push_back(r.method + " " + r.path + "?" + r.query + " " + r.body);
  }
  return repeated;
}

json::Value open_long(fakes::CliProcess& cli) {
  json::Value request = {{"kind", "futures"}, {"symbol", "BTCUSDT"}, {"direction", "long"}, {"notionalUsdt", 50},
                         {"takeProfit", 110},  {"stopLoss", 95},      {"mode", "live"},      {"confirmation", "LIVE"}};
  const json::Value preview = ok_of(cli.call("bot_preview_trade", json::Value{{"request", request}}.dump()));
  if (!preview.is_object()) return nullptr;
  request["confirmedMarginUsdt"] = preview["capital"];
  return ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));
}

// The entry's client id: that of the first order request after `from` requests.
std::string entry_client_id(const Venue& v, std::size_t from) {
  const auto orders = v.server->requests("POST", v.order_path);
  return orders.size() > from ? v.client_id(orders[from]) : std::string();
}

std::size_t lookups(const Venue& v, const std::string& client_id) {
  std::size_t n = 0;
  for (const RecordedRequest& r : v.server->requests("GET", v.lookup_path))
    n += r.query.find(client_id) != std::string::npos;
  return n;
}

// The book's quantity of the position, and the venue's.
void expect_book_equals_venue(fakes::CliProcess& cli, const Venue& v, const std::string& id) {
  const json::Value status = ok_of(cli.call("bot_status"));
  const auto p = position_of(status, id);
  ASSERT_TRUE(p) << status.dump();
  EXPECT_DOUBLE_EQ(p->value("qty", 0.0), v.position());
  EXPECT_EQ(p->value("unprotected", true), false);
}

// With its reply lost the close cannot be confirmed: the venue is flat at once, and asked again the program finds
// the position closed on the venue and settles its book.
void close_flat(fakes::CliProcess& cli, const Venue& v, const std::string& id, bool reply_lost = false) {
  const std::string request = json::Value{{"signalId", id}, {"kind", "futures"}}.dump();
  if (reply_lost) {
    // The engine's own tick may hold the position's close at that moment (it then answers the same and sends
    // nothing): asked again, the close is sent.
    std::string answer;
    for (int attempt = 0; attempt < 5 && v.position() != 0; ++attempt)
      answer = cli.call("bot_close_position", request);
    EXPECT_EQ(answer, R"({"err":"closeNotConfirmed"})");
    EXPECT_DOUBLE_EQ(v.position(), 0);
  }
  const json::Value closed = ok_of(cli.call("bot_close_position", request));
  ASSERT_TRUE(closed.is_object()) << closed.dump();
  EXPECT_FALSE(position_of(closed, id));
  EXPECT_DOUBLE_EQ(v.position(), 0);
  EXPECT_EQ(v.resting_protection(), 0u);
}

void trade_through_lost_replies(const Venue& v) {
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::TempDir home;
  v.server->keep_connections(true);
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()},
                         {"VELMORA_API_BASE", svc.base_url()},
                         {"VELMORA_TEST_ENDPOINTS", v.endpoints},
                         {"VELMORA_VENUE_SANDBOX", "1"}});
  ASSERT_TRUE(cli.started());
  const json::Value keys = fakes::sign_in_with_key(cli, v.id, v.key, v.secret, v.passphrase);
  ASSERT_TRUE(keys.is_array() && keys.size() == 1u) << keys.dump();
  ASSERT_TRUE(fakes::arm_futures_bot(cli, v.id).is_object());

  {
    SCOPED_TRACE("the entry's reply lost, then the close's and the cancel's");
    const std::size_t before = v.server->requests("POST", v.order_path).size();
    v.lose_entry();
    const json::Value opened = open_long(cli);
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    const std::string id = opened.value("signalId", "");
    const std::string cid = entry_client_id(v, before);
    ASSERT_FALSE(cid.empty());
    EXPECT_EQ(v.orders_with_client_id(cid), 1u);
    EXPECT_GE(lookups(v, cid), 1u);
    EXPECT_DOUBLE_EQ(v.position(), 0.5);
    EXPECT_EQ(v.resting_protection(), 2u);
    expect_book_equals_venue(cli, v, id);

    v.lose_close();
    close_flat(cli, v, id, true);
  }
  {
    SCOPED_TRACE("the cancel's reply lost");
    const json::Value opened = open_long(cli);
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    const std::string id = opened.value("signalId", "");
    expect_book_equals_venue(cli, v, id);
    v.lose_cancel();
    close_flat(cli, v, id);
  }
  for (const auto& [what, lose] : {std::pair{"the stop's reply lost", v.lose_stop},
                                    std::pair{"the take-profit's reply lost", v.lose_take}}) {
    SCOPED_TRACE(what);
    lose();
    const json::Value opened = open_long(cli);
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    const std::string id = opened.value("signalId", "");
    EXPECT_DOUBLE_EQ(v.position(), 0.5);
    EXPECT_EQ(v.resting_protection(), 2u);
    expect_book_equals_venue(cli, v, id);
    close_flat(cli, v, id);
  }
  EXPECT_EQ(repeated_requests(*v.server), std::vector<std::string>{});
  EXPECT_EQ(cli.finish(), 0);
}

std::string query_member(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

class CliLostReply : public ::testing::Test {
 protected:
  void SetUp() override { VELMORA_NEED_PRIVATE_KEYRING(); }
};

TEST_F(CliLostReply, Binance) {
  fakes::ExchangePrices prices;
  fakes::FakeBinance& binance = prices.binance();
  fakes::live_binance_account(prices, now_ms());
  auto& account = binance.account();
  const FakeReply drop{.drop = true};
  constexpr const char* kOrder = "/fapi/v1/order";
  constexpr const char* kAlgo = "/fapi/v1/algoOrder";
  trade_through_lost_replies(Venue{
      .id = "binance",
      .key = "hmac-key",
      .secret = "hmac-secret",
      .endpoints = prices.test_endpoints(),
      .server = &binance.server(fakes::FakeBinance::kFutures),
      .order_path = kOrder,
      .lookup_path = kOrder,
      .client_id = [](const RecordedRequest& r) { return query_member(r.query, "newClientOrderId"); },
      .orders_with_client_id =
          [&](const std::string& cid) {
            std::size_t n = 0;
            for (const auto& o : account.orders()) n += o.client_id == cid;
            return n;
          },
      .position = [&] { return account.position("BTCUSDT").value_or(fakes::FakeFuturesAccount::Position{}).amt; },
      .resting_protection = [&] { return account.resting().size(); },
      .lose_entry = [&] { account.fault_after_apply("POST", kOrder, drop); },
      .lose_stop = [&] { account.fault_after_apply("POST", kAlgo, drop); },
      .lose_take =
          [&] {
            account.fault_after_apply("POST", kAlgo, FakeReply{});  // the stop, answered
            account.fault_after_apply("POST", kAlgo, drop);
          },
      .lose_close = [&] { account.fault_after_apply("POST", kOrder, drop); },
      .lose_cancel = [&] { account.fault_after_apply("DELETE", "/fapi/v1/algoOpenOrders", drop); },
  });
}

TEST_F(CliLostReply, Bingx) {
  fakes::venues::FakeBingx bingx("bingx-key", "bingx-secret");
  auto& account = bingx.account();
  account.set_price("BTC-USDT", 100);
  const std::string order = "POST /openApi/swap/v2/trade/order";
  trade_through_lost_replies(Venue{
      .id = "bingx",
      .key = "bingx-key",
      .secret = "bingx-secret",
      // The price probes read the production host: the fake serves them too.
      .endpoints = bingx.endpoint_pairs() + ",https://open-api.bingx.com=" + bingx.server().base_url(),
      .server = &bingx.server(),
      .order_path = "/openApi/swap/v2/trade/order",
      .lookup_path = "/openApi/swap/v2/trade/order",
      .client_id = [](const RecordedRequest& r) { return query_member(r.query, "clientOrderID"); },
      .orders_with_client_id =
          [&](const std::string& cid) {
            std::size_t n = 0;
            for (const auto& o : account.orders()) n += o.client_id == cid;
            return n;
          },
      .position = [&] { return account.position("BTC-USDT").size; },
      .resting_protection = [&] { return account.open_orders("BTC-USDT").size(); },
      .lose_entry = [&] { account.add_fault(order, {FaultKind::DropAfterApply}); },
      .lose_stop =
          [&] {
            account.add_fault(order, {FaultKind::None});  // the entry
            account.add_fault(order, {FaultKind::DropAfterApply});
          },
      .lose_take =
          [&] {
            account.add_fault(order, {FaultKind::None});  // the entry
            account.add_fault(order, {FaultKind::None});  // the stop
            account.add_fault(order, {FaultKind::DropAfterApply});
          },
      .lose_close = [&] { account.add_fault(order, {FaultKind::DropAfterApply}); },
      .lose_cancel = [&] { account.add_fault("DELETE /openApi/swap/v2/trade/order", {FaultKind::DropAfterApply}); },
  });
}

TEST_F(CliLostReply, Okx) {
  fakes::ExchangePrices prices;
  fakes::venues::FakeOkx okx("okx-key", "okx-secret", "okx-pass");
  auto& account = okx.account();
  account.set_price("BTCUSDT", 100);
  constexpr double kContracts = 100;  // of 0.01 BTC
  trade_through_lost_replies(Venue{
      .id = "okx",
      .key = "okx-key",
      .secret = "okx-secret",
      .passphrase = "okx-pass",
      .endpoints = okx.endpoint_pairs() + "," + prices.test_endpoints(),
      .server = &okx.server(),
      .order_path = "/api/v5/trade/order",
      .lookup_path = "/api/v5/trade/order",
      .client_id = [](const RecordedRequest& r) { return json::Value::parse(r.body).value("clOrdId", ""); },
      .orders_with_client_id =
          [&](const std::string& cid) {
            std::size_t n = 0;
            for (const auto& o : account.orders()) n += o.client_id == cid;
            return n;
          },
      .position = [&] { return account.position("BTCUSDT").size / kContracts; },
      .resting_protection = [&] { return account.open_orders("BTCUSDT").size(); },
      .lose_entry = [&] { account.add_fault("/api/v5/trade/order", {FaultKind::DropAfterApply}); },
      .lose_stop = [&] { account.add_fault("/api/v5/trade/order-algo", {FaultKind::DropAfterApply}); },
      // The take-profit goes in the stop's order: the order answered, the read-back of it resting lost.
      .lose_take =
          [&] {
            account.add_fault("/api/v5/trade/order-algo", {FaultKind::None});
            account.add_fault("/api/v5/trade/order-algo", {FaultKind::DropAfterApply});
          },
      .lose_close = [&] { account.add_fault("/api/v5/trade/order", {FaultKind::DropAfterApply}); },
      .lose_cancel = [&] { account.add_fault("/api/v5/trade/cancel-algos", {FaultKind::DropAfterApply}); },
  });
}

}  // namespace
}  // namespace velmora
