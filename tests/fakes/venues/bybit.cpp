#include "fakes/venues/bybit.hpp"

#include "fakes/binance.hpp"
#include "fakes/venues/wire.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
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
              {"createType", o.kind == "stop"   ? "CreateByStopLoss"
                             : o.kind == "take" ? "CreateByTakeProfit"
                                                : "CreateByUser"},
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

// The request parameters each route's reference lists.
struct Listed {
  std::string_view path;
  std::vector<std::string_view> params;
};
const std::vector<Listed>& listed_params() {
  static const std::vector<Listed> table{
      {"/v5/market/instruments-info", {"category", "symbol", "status", "baseCoin", "limit", "cursor"}},
      {"/v5/account/wallet-balance", {"accountType", "coin"}},
      {"/v5/position/list", {"category", "symbol", "baseCoin", "settleCoin", "limit", "cursor"}},
      {"/v5/account/set-margin-mode", {"setMarginMode"}},
      {"/v5/position/set-leverage", {"category", "symbol", "buyLeverage", "sellLeverage"}},
      {"/v5/order/create",
       {"category",       "symbol",       "isLeverage",   "side",        "orderType",   "qty",
        "marketUnit",     "price",        "triggerDirection", "orderFilter", "triggerPrice", "triggerBy",
        "orderIv",        "timeInForce",  "positionIdx",  "orderLinkId", "takeProfit",  "stopLoss",
        "tpTriggerBy",    "slTriggerBy",  "reduceOnly",   "closeOnTrigger", "smpType",  "mmp",
        "tpslMode",       "tpLimitPrice", "slLimitPrice", "tpOrderType", "slOrderType"}},
      {"/v5/order/realtime",
       {"category", "symbol", "baseCoin", "settleCoin", "orderId", "orderLinkId", "openOnly", "orderFilter", "limit",
        "cursor"}},
      {"/v5/order/history",
       {"category", "symbol", "baseCoin", "settleCoin", "orderId", "orderLinkId", "orderFilter", "orderStatus",
        "startTime", "endTime", "limit", "cursor"}},
      {"/v5/order/cancel", {"category", "symbol", "orderId", "orderLinkId", "orderFilter"}},
      {"/v5/order/cancel-all", {"category", "symbol", "baseCoin", "settleCoin", "orderFilter", "stopOrderType"}},
      {"/v5/execution/list",
       {"category", "symbol", "orderId", "orderLinkId", "baseCoin", "startTime", "endTime", "execType", "limit",
        "cursor"}},
      {"/v5/position/trading-stop",
       {"category", "symbol", "tpslMode", "positionIdx", "takeProfit", "stopLoss", "trailingStop", "tpTriggerBy",
        "slTriggerBy", "activePrice", "tpSize", "slSize", "tpLimitPrice", "slLimitPrice", "tpOrderType",
        "slOrderType"}},
      {"/v5/user/query-api", {}},
  };
  return table;
}

// The first parameter of the request its route's reference does not list, or empty.
std::string unlisted(const std::string& route, const Json& params) {
  const auto& table = listed_params();
  const auto it = std::ranges::find(table, route, &Listed::path);
  if (it == table.end() || !params.is_object()) return {};
  for (const auto& [name, value] : params.items())
    if (std::ranges::find(it->params, name) == it->params.end()) return name;
  return {};
}

// Only the listed parameters reach the answer.
Json listed_only(const std::string& route, Json params) {
  for (std::string name = unlisted(route, params); !name.empty(); name = unlisted(route, params)) params.erase(name);
  return params;
}

constexpr std::uint64_t kWeekMs = 7ull * 86'400'000ull;

bool strict_by_environment() {
  const char* v = std::getenv("VELMORA_FAKE_BYBIT_STRICT");
  return v && *v && std::string_view(v) != "0";
}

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
  refuse_unlisted_ = strict_by_environment();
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

void FakeBybit::refuse_unlisted_params(bool refuse) {
  std::lock_guard lk(mu_);
  refuse_unlisted_ = refuse;
}

void FakeBybit::history_by_update(bool by_update) {
  std::lock_guard lk(mu_);
  history_by_update_ = by_update;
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
  bool strict = false;
  {
    std::lock_guard lk(mu_);
    strict = refuse_unlisted_;
  }
  if (const std::string param = unlisted(name, params_of(r)); strict && !param.empty())
    return fail(10001, "params error: " + param + " is not a parameter of " + name);
  wire::FaultReplies replies;
  replies.rate_limit = [&] { return fail(10006, "Too many visits!"); };
  replies.not_found = [&] { return fail(110001, "order not exists or too late to cancel"); };
  replies.code = [&](const std::string& code, const std::string& text) { return fail(std::atoi(code.c_str()), text); };
  return wire::with_fault(account_, name, replies, [&] { return answer(name, r); });
}

FakeReply FakeBybit::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = listed_only(name, params_of(r));
  const std::string symbol = str(p, "symbol");
  const std::uint64_t now = account_.now();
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
    const std::string status = str(p, "orderStatus");
    std::size_t limit = 20;
    if (p.contains("limit")) {
      const double asked = num(str(p, "limit"));
      if (!(asked >= 1 && asked <= 50)) return fail(10001, "params error: limit must be 1 to 50");
      limit = static_cast<std::size_t>(asked);
    }
    // The history's window; an order asked for by its id is answered whenever it was made.
    std::uint64_t from = 0, to = std::numeric_limits<std::uint64_t>::max();
    if (!open && by_id.empty() && by_link.empty()) {
      const bool has_from = p.contains("startTime"), has_to = p.contains("endTime");
      from = static_cast<std::uint64_t>(num(str(p, "startTime")));
      to = static_cast<std::uint64_t>(num(str(p, "endTime")));
      if (!has_from && !has_to) to = now;
      if (!has_from) from = to > kWeekMs ? to - kWeekMs : 0;
      if (!has_to) to = from + kWeekMs;
      if (to < from || to - from > kWeekMs) return fail(10001, "params error: the time range is at most 7 days");
    }
    bool by_update = false;
    {
      std::lock_guard lk(mu_);
      by_update = history_by_update_;
    }
    std::vector<VenueAccount::Order> found;
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const VenueAccount::Order& o = *it;
      if (o.symbol != symbol || (o.status == "open") != open) continue;
      if (filter == "StopOrder" && !o.trigger_order) continue;
      if (filter == "Order" && o.trigger_order) continue;
      if (!by_id.empty() && o.id != by_id) continue;
      if (!by_link.empty() && o.client_id != by_link) continue;
      if (!status.empty() && status_word(o) != status) continue;
      const std::uint64_t t = by_update ? o.update_time : o.time;
      if (t < from || t > to) continue;
      found.push_back(o);
    }
    // Newest first by creation; of one millisecond, the later placed first.
    std::ranges::stable_sort(found, std::greater<>{}, &VenueAccount::Order::time);
    std::size_t offset = 0;
    if (const std::string cursor = str(p, "cursor"); !cursor.empty()) {
      offset = static_cast<std::size_t>(std::strtoull(cursor.c_str(), nullptr, 10));
      if (cursor.find_first_not_of("0123456789") != std::string::npos || offset > found.size())
        return fail(10001, "params error: cursor");
    }
    Json list = Json::array();
    for (std::size_t i = offset; i < found.size() && i < offset + limit; ++i) list.push_back(order_json(found[i]));
    const std::string next = offset + limit < found.size() ? std::to_string(offset + limit) : "";
    return ok(Json{{"category", "linear"}, {"list", std::move(list)}, {"nextPageCursor", next}});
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
