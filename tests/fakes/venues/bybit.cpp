#include "fakes/venues/bybit.hpp"

#include "fakes/binance.hpp"
#include "fakes/venues/wire.hpp"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace velmora::fakes::venues {
namespace {

using Json = nlohmann::ordered_json;
using wire::dec;
using wire::num;
using wire::query_params;
using wire::str;
using wire::wall_ms;

// The request's parameters: the query of a GET, the JSON body of a POST.
Json params_of(const RecordedRequest& r) {
  if (r.method != "GET") {
    Json body = Json::parse(r.body, nullptr, false);
    return body.is_object() ? body : Json::object();
  }
  return query_params(r.query);
}

FakeReply reply_json(const Json& body, int status = 200) { return FakeReply{status, body.dump()}; }

FakeReply ok(Json result) {
  return reply_json(Json{{"retCode", 0},
                         {"retMsg", "OK"},
                         {"result", std::move(result)},
                         {"retExtInfo", Json::object()},
                         {"time", wall_ms()}});
}

FakeReply fail(int code, const std::string& msg) {
  return reply_json(Json{{"retCode", code},
                         {"retMsg", msg},
                         {"result", Json::object()},
                         {"retExtInfo", Json::object()},
                         {"time", wall_ms()}});
}

std::string status_word(const VenueAccount::Order& o) {
  if (o.status == "filled") return "Filled";
  if (o.status == "canceled")
    return o.filled > 0 ? "PartiallyFilledCanceled" : (o.trigger_order ? "Deactivated" : "Cancelled");
  if (o.trigger_order) return "Untriggered";
  return o.filled > 0 ? "PartiallyFilled" : "New";
}

Json order_json(const VenueAccount::Order& o) {
  return Json{{"orderId", o.id},
              {"orderLinkId", o.client_id},
              {"symbol", o.symbol},
              {"side", o.side == "buy" ? "Buy" : "Sell"},
              {"orderType", "Market"},
              {"orderStatus", status_word(o)},
              {"price", "0"},
              {"qty", dec(o.qty)},
              {"cumExecQty", dec(o.filled)},
              {"avgPrice", o.filled > 0 ? dec(o.avg) : ""},
              {"reduceOnly", o.reduce_only},
              {"triggerPrice", o.trigger_order ? dec(o.trigger) : "0"},
              {"triggerDirection", o.trigger_order ? (o.rises ? 1 : 2) : 0},
              {"stopOrderType", o.kind == "stop"   ? "StopLoss"
                                : o.kind == "take" ? "TakeProfit"
                                : o.trigger_order  ? "Stop"
                                                   : ""},
              {"takeProfit", ""},
              {"stopLoss", ""},
              {"createdTime", std::to_string(o.time)},
              {"updatedTime", std::to_string(o.update_time)}};
}

Json instrument(const std::string& symbol, const std::string& base, const std::string& tick, const std::string& step) {
  return Json{{"symbol", symbol},
              {"contractType", "LinearPerpetual"},
              {"status", "Trading"},
              {"baseCoin", base},
              {"quoteCoin", "USDT"},
              {"settleCoin", "USDT"},
              {"priceFilter", {{"minPrice", tick}, {"maxPrice", "1999999"}, {"tickSize", tick}}},
              {"lotSizeFilter",
               {{"maxOrderQty", "100"},
                {"maxMktOrderQty", "50"},
                {"minOrderQty", step},
                {"qtyStep", step},
                {"minNotionalValue", "5"}}}};
}

constexpr std::array<std::pair<const char*, const char*>, 13> kRoutes{{
    {"GET", "/v5/market/instruments-info"},
    {"GET", "/v5/account/wallet-balance"},
    {"GET", "/v5/position/list"},
    {"POST", "/v5/account/set-margin-mode"},
    {"POST", "/v5/position/set-leverage"},
    {"POST", "/v5/order/create"},
    {"GET", "/v5/order/realtime"},
    {"GET", "/v5/order/history"},
    {"POST", "/v5/order/cancel"},
    {"POST", "/v5/order/cancel-all"},
    {"GET", "/v5/execution/list"},
    {"POST", "/v5/position/trading-stop"},
    {"GET", "/v5/user/query-api"},
}};

}  // namespace

std::string bybit_reference_signature(const std::string& secret, const std::string& payload) {
  return hmac_hex(secret, payload);
}

FakeBybit::FakeBybit(std::string api_key, std::string secret)
    : api_key_(std::move(api_key)),
      secret_(std::move(secret)),
      key_info_(R"({"readOnly":0,"permissions":{"ContractTrade":["Order","Position"],"Wallet":[]}})") {
  for (const auto& [method, path] : kRoutes) {
    const std::string name = path;
    server_.handle(method, path, [this, name](const RecordedRequest& r) { return route(name, r); });
  }
  wire::refuse_other_methods(server_, kRoutes, [](const RecordedRequest& r) {
    return reply_json(Json{{"retCode", 10001}, {"retMsg", r.method + " is not a method of " + r.path}}, 405);
  });
  account_.set_price("BTCUSDT", 50000.0);
  account_.set_price("ETHUSDT", 3000.0);
}

FakeBybit::~FakeBybit() {
  std::lock_guard lk(mu_);
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::string FakeBybit::endpoint_pairs() const {
  return "https://api-testnet.bybit.com=" + server_.base_url() + ",https://api.bybit.com=" + server_.base_url();
}

void FakeBybit::set_key_info(std::string result_json) {
  std::lock_guard lk(mu_);
  key_info_ = std::move(result_json);
}

void FakeBybit::set_time_offset_ms(std::int64_t offset) {
  std::lock_guard lk(mu_);
  offset_ms_ = offset;
}

void FakeBybit::set_hedged(bool hedged) {
  std::lock_guard lk(mu_);
  hedged_ = hedged;
}

void FakeBybit::fail_markets(int times) {
  std::lock_guard lk(mu_);
  market_failures_ = times;
}

void FakeBybit::list_dated_future(bool first) {
  std::lock_guard lk(mu_);
  dated_first_ = first;
}

std::optional<FakeReply> FakeBybit::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("X-BAPI-API-KEY");
  const auto ts = r.header("X-BAPI-TIMESTAMP");
  const auto sign = r.header("X-BAPI-SIGN");
  const std::string recv = r.header("X-BAPI-RECV-WINDOW").value_or("5000");
  if (!key || *key != api_key_) return fail(10003, "API key is invalid.");
  if (!ts || !sign) return fail(10004, "error sign! origin_string[]");
  std::int64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    offset = offset_ms_;
  }
  // Bybit's rule: server_time - recv_window <= timestamp < server_time + 1000.
  const std::int64_t server_time = wall_ms() + offset;
  const std::int64_t t = std::atoll(ts->c_str());
  if (!(server_time - std::atoll(recv.c_str()) <= t && t < server_time + 1000))
    return fail(10002, "invalid request, please check your server timestamp or recv_window param");
  const std::string payload = *ts + *key + recv + (r.method == "GET" ? r.query : r.body);
  if (bybit_reference_signature(secret_, payload) != *sign)
    return fail(10004, "error sign! origin_string[" + payload + "]");
  return std::nullopt;
}

FakeReply FakeBybit::route(const std::string& name, const RecordedRequest& r) {
  if (name != "/v5/market/instruments-info")
    if (auto refused = check_signature(r)) return *refused;
  // A GET carries its parameters in the query, a POST in a JSON body.
  const std::string off = wire::misplaced(r, r.method == "GET" ? wire::ParamsIn::Query : wire::ParamsIn::JsonBody);
  if (!off.empty()) return fail(10001, "params error: " + off);
  wire::FaultReplies replies;
  replies.rate_limit = [&] { return fail(10006, "Too many visits!"); };
  replies.not_found = [&] { return fail(110001, "order not exists or too late to cancel"); };
  replies.code = [&](const std::string& code, const std::string& text) { return fail(std::atoi(code.c_str()), text); };
  return wire::with_fault(account_, name, replies, [&] { return answer(name, r); });
}

FakeReply FakeBybit::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = params_of(r);
  const std::string symbol = str(p, "symbol");
  const std::uint64_t now = static_cast<std::uint64_t>(wall_ms());
  if (name == "/v5/market/instruments-info") {
    {
      std::lock_guard lk(mu_);
      if (market_failures_ > 0) {
        --market_failures_;
        return FakeReply{502, "bad gateway", "text/html"};
      }
    }
    Json list =
        Json::array({instrument("BTCUSDT", "BTC", "0.10", "0.001"), instrument("ETHUSDT", "ETH", "0.01", "0.01")});
    std::optional<bool> dated_first;
    {
      std::lock_guard lk(mu_);
      dated_first = dated_first_;
    }
    if (dated_first) {
      // Its own id, its own rules; not trading, so that taking it for the perpetual shows.
      Json dated = instrument(kDatedFuture, "BTC", "0.50", "0.01");
      dated["contractType"] = "LinearFutures";
      dated["deliveryTime"] = "1766736000000";
      dated["status"] = "PreLaunch";
      list.insert(*dated_first ? list.begin() : list.end(), std::move(dated));
    }
    return ok(Json{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}});
  }
  if (name == "/v5/account/wallet-balance") {
    const std::string bal = dec(account_.balance());
    return ok(Json{{"list", Json::array({Json{{"accountType", "UNIFIED"},
                                              {"coin", Json::array({Json{{"coin", "USDT"},
                                                                         {"walletBalance", bal},
                                                                         {"availableToWithdraw", bal},
                                                                         {"unrealisedPnl", "0"}}})}}})}});
  }
  if (name == "/v5/position/list") {
    bool hedged = false;
    {
      std::lock_guard lk(mu_);
      hedged = hedged_;
    }
    Json list = Json::array();
    std::vector<std::string> symbols{"BTCUSDT", "ETHUSDT"};
    {
      std::lock_guard lk(mu_);
      if (dated_first_) symbols.emplace_back(kDatedFuture);
    }
    for (const std::string& s : symbols) {
      if (!symbol.empty() && s != symbol) continue;
      const VenueAccount::Position pos = account_.read_position(s);
      const double px = account_.price(s);
      const auto lev = account_.leverage(s);
      list.push_back(Json{{"positionIdx", hedged ? 1 : 0},
                          {"symbol", s},
                          {"side", pos.size > 0   ? "Buy"
                                   : pos.size < 0 ? "Sell"
                                                  : ""},
                          {"size", dec(std::fabs(pos.size))},
                          {"avgPrice", dec(pos.entry)},
                          {"unrealisedPnl", dec((px - pos.entry) * pos.size)},
                          {"tradeMode", account_.isolated() ? 1 : 0},
                          {"leverage", lev ? std::to_string(*lev) : "10"},
                          {"stopLoss", pos.stop_loss > 0 ? dec(pos.stop_loss) : ""},
                          {"takeProfit", pos.take_profit > 0 ? dec(pos.take_profit) : ""}});
      if (hedged) list.push_back(Json{{"positionIdx", 2}, {"symbol", s}, {"side", ""}, {"size", "0"}});
    }
    return ok(Json{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}});
  }
  if (name == "/v5/account/set-margin-mode") {
    if (str(p, "setMarginMode") != "ISOLATED_MARGIN" && str(p, "setMarginMode") != "REGULAR_MARGIN")
      return fail(10001, "params error");
    account_.set_isolated(str(p, "setMarginMode") == "ISOLATED_MARGIN");
    return ok(Json{{"reasons", Json::array()}});
  }
  if (name == "/v5/position/set-leverage") {
    const int lev = std::atoi(str(p, "buyLeverage").c_str());
    if (account_.leverage(symbol) == lev) return fail(110043, "leverage not modified");
    account_.set_leverage(symbol, lev);
    return ok(Json::object());
  }
  if (name == "/v5/order/create") {
    const std::string type = str(p, "orderType");
    if (type != "Market" && type != "Limit") return fail(10001, "params error: orderType");
    if (type != "Market") return fail(10001, "params error: this account takes Market orders only");
    const std::string side = str(p, "side") == "Buy" ? "buy" : "sell";
    const double qty = num(str(p, "qty"));
    if (!(qty > 0)) return fail(10001, "params error: qty");
    std::optional<double> trigger;
    if (p.contains("triggerPrice")) trigger = num(str(p, "triggerPrice"));
    const bool reduce = p.value("reduceOnly", false) || p.value("closeOnTrigger", false);
    auto placed = account_.place(symbol, side, qty, reduce, str(p, "orderLinkId"), trigger,
                                 str(p, "triggerDirection") == "1", "", now);
    if (!placed) return fail(110072, "OrderLinkedID is duplicate");
    return ok(Json{{"orderId", placed->id}, {"orderLinkId", placed->client_id}});
  }
  if (name == "/v5/order/realtime" || name == "/v5/order/history") {
    const bool open = name == "/v5/order/realtime";
    const std::string filter = str(p, "orderFilter");
    const std::string by_id = str(p, "orderId");
    const std::string by_link = str(p, "orderLinkId");
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTime")));
    Json list = Json::array();
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const VenueAccount::Order& o = *it;
      if (o.symbol != symbol || (o.status == "open") != open) continue;
      if (filter == "StopOrder" && !o.trigger_order) continue;
      if (filter == "Order" && o.trigger_order) continue;
      if (!by_id.empty() && o.id != by_id) continue;
      if (!by_link.empty() && o.client_id != by_link) continue;
      if (o.time < since) continue;
      const std::string stop_type = str(p, "stopOrderType");
      if (!stop_type.empty() && order_json(o)["stopOrderType"] != stop_type) continue;
      list.push_back(order_json(o));
    }
    return ok(Json{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}});
  }
  if (name == "/v5/order/cancel") {
    const std::string id = str(p, "orderId");
    const bool by_client = id.empty();
    if (!account_.cancel(by_client ? str(p, "orderLinkId") : id, by_client, now))
      return fail(110001, "order not exists or too late to cancel");
    return ok(Json{{"orderId", id}, {"orderLinkId", str(p, "orderLinkId")}});
  }
  if (name == "/v5/order/cancel-all") {
    const std::string filter = str(p, "orderFilter");
    std::optional<bool> trigger;
    if (filter == "StopOrder") trigger = true;
    if (filter == "Order") trigger = false;
    Json list = Json::array();
    for (const auto& o : account_.cancel_all(symbol, trigger, now))
      list.push_back(Json{{"orderId", o.id}, {"orderLinkId", o.client_id}});
    return ok(Json{{"list", std::move(list)}, {"success", "1"}});
  }
  if (name == "/v5/execution/list") {
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTime")));
    const std::size_t limit = p.contains("limit") ? static_cast<std::size_t>(num(str(p, "limit"))) : 50;
    Json list = Json::array();
    for (const auto& t : account_.trades(symbol, since)) {
      if (list.size() >= limit) break;
      list.push_back(Json{{"symbol", t.symbol},
                          {"execId", t.id},
                          {"orderId", t.order_id},
                          {"orderLinkId", t.client_id},
                          {"side", t.side == "buy" ? "Buy" : "Sell"},
                          {"execPrice", dec(t.price)},
                          {"execQty", dec(t.qty)},
                          {"execFee", dec(t.fee)},
                          // Bybit names the fee coin of spot fills only.
                          {"feeCurrency", ""},
                          {"execTime", std::to_string(t.time)}});
    }
    return ok(Json{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", ""}});
  }
  if (name == "/v5/position/trading-stop") {
    std::optional<double> stop;
    std::optional<double> take;
    if (p.contains("stopLoss")) stop = num(str(p, "stopLoss"));
    if (p.contains("takeProfit")) take = num(str(p, "takeProfit"));
    if (account_.position(symbol).size == 0) return fail(10001, "can not set tp/sl/ts for zero position");
    if (!account_.set_position_stops(symbol, stop, take)) return fail(34040, "not modified");
    return ok(Json::object());
  }
  if (name == "/v5/user/query-api") {
    std::lock_guard lk(mu_);
    Json info = Json::parse(key_info_, nullptr, false);
    info["apiKey"] = api_key_;
    return ok(std::move(info));
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
