#include "fakes/venues/woo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <variant>
#include <vector>

#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

using wire::dec;
using wire::Json;
using wire::num;
using wire::one_of;
using wire::str;

struct Contract {
  const char* symbol;  // WOO X's name
  const char* account;
  const char* base_tick;
  const char* quote_tick;
};
constexpr std::array<Contract, 2> kContracts{{{"PERP_BTC_USDT", "BTCUSDT", "0.0001", "0.1"},
                                              {"PERP_ETH_USDT", "ETHUSDT", "0.001", "0.01"}}};

const Contract* contract_of(const std::string& symbol) {
  for (const Contract& c : kContracts)
    if (symbol == c.symbol) return &c;
  return nullptr;
}
const Contract& contract_by_account(const std::string& symbol) {
  return symbol == "BTCUSDT" ? kContracts[0] : kContracts[1];
}

FakeReply ok(Json data) {
  return wire::reply_json(Json{{"success", true}, {"data", std::move(data)}, {"timestamp", wire::wall_ms()}});
}

FakeReply fail(int code, const std::string& message, int status = 400) {
  return wire::reply_json(Json{{"success", false}, {"code", code}, {"message", message}}, status);
}

// A client id as WOO X takes it: a number, or absent. Anything else is refused.
std::optional<std::string> numeric_id(const Json& p, const char* name, bool& bad) {
  if (!p.is_object() || !p.contains(name)) return std::nullopt;
  const Json& v = p[name];
  if (v.is_number_unsigned() || v.is_number_integer()) return v.dump();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) return s;
  }
  bad = true;
  return std::nullopt;
}

std::string status_word(const VenueAccount::Order& o) {
  if (o.status == "filled") return "FILLED";
  if (o.status == "canceled") return "CANCELLED";
  return o.filled > 0 ? "PARTIAL_FILLED" : "NEW";
}

Json order_json(const VenueAccount::Order& o) {
  const Contract& c = contract_by_account(o.symbol);
  // A whole-position order is the leg of a POSITIONAL_TP_SL, as the site makes one: listed under its algo type,
  // with the order type CLOSE_POSITION, no quantity, and clientAlgoOrderId 0 when it was given none.
  const std::string leg = o.kind == "take" ? "TAKE_PROFIT" : "STOP_LOSS";
  if (o.trigger_order)
    return Json{{"algoOrderId", std::stoll(o.id)},
                {"clientAlgoOrderId", o.client_id.empty() ? Json(0) : Json(std::stoull(o.client_id))},
                {"symbol", c.symbol},
                {"algoType", o.closes_position ? leg : "STOP"},
                {"algoOrderTag", o.closes_position ? "default"
                                 : o.kind == "stop"  ? "stopLoss"
                                 : o.kind == "take"  ? "takeProfit"
                                                     : "default"},
                {"type", o.closes_position ? "CLOSE_POSITION" : "MARKET"},
                {"isTriggered", o.status == "filled"},
                {"side", o.side == "buy" ? "BUY" : "SELL"},
                {"quantity", o.closes_position ? 0.0 : o.qty},
                {"triggerPrice", o.trigger},
                {"algoStatus", status_word(o)},
                {"totalExecutedQuantity", o.filled},
                {"averageExecutedPrice", o.avg},
                {"reduceOnly", o.reduce_only},
                {"createdTime", std::to_string(o.time)},
                {"updatedTime", std::to_string(o.update_time)}};
  return Json{{"orderId", std::stoll(o.id)},
              {"clientOrderId", o.client_id.empty() ? Json(0) : Json(std::stoull(o.client_id))},
              {"symbol", c.symbol},
              {"side", o.side == "buy" ? "BUY" : "SELL"},
              {"type", "MARKET"},
              {"quantity", o.qty},
              {"executed", o.filled},
              {"averageExecutedPrice", o.avg},
              {"status", status_word(o)},
              {"reduceOnly", o.reduce_only},
              {"createdTime", std::to_string(o.time)},
              {"updatedTime", std::to_string(o.update_time)}};
}

// Each documented route: its method, path, where its parameters go and the parameters it takes. GET and DELETE
// carry them in the query and no body; POST and PUT in a JSON body (Content-Type application/json) and no query.
struct Route {
  const char* method;
  const char* path;
  std::vector<std::string_view> params;
};
const std::vector<Route>& routes() {
  static const std::vector<Route> r{
      {"GET", "/v1/public/market_trades", {"symbol", "limit"}},
      {"GET", "/v3/public/instruments", {"symbol"}},
      {"GET", "/v3/asset/balances", {"token"}},
      {"GET", "/v3/futures/positions", {"symbol"}},
      {"PUT", "/v3/futures/leverage", {"symbol", "leverage", "marginMode", "positionSide"}},
      {"POST",
       "/v3/trade/order",
       {"symbol", "clientOrderId", "orderTag", "side", "positionSide", "type", "price", "quantity", "amount",
        "reduceOnly", "visibleQuantity", "marginMode", "bidAskLevel", "postOnlyAdjusted"}},
      {"POST",
       "/v3/trade/algoOrder",
       {"symbol", "clientAlgoOrderId", "algoOrderTag", "side", "positionSide", "quantity", "visibleQuantity",
        "algoType", "triggerPrice", "triggerPriceType", "type", "price", "reduceOnly", "childOrders",
        "callbackRate", "callbackValue", "activatedPrice"}},
      {"GET", "/v3/trade/order", {"orderId", "clientOrderId"}},
      {"GET",
       "/v3/trade/orders",
       {"symbol", "side", "type", "status", "orderTag", "realizedPnl", "startTime", "endTime", "page", "size"}},
      {"GET",
       "/v3/trade/algoOrders",
       {"symbol", "side", "positionSide", "algoType", "orderType", "isTriggered", "algoOrderTag", "realizedPnl",
        "status", "startTime", "endTime", "page", "size"}},
      {"DELETE", "/v3/trade/order", {"symbol", "orderId", "clientOrderId"}},
      {"DELETE", "/v3/trade/algoOrder", {"symbol", "algoOrderId", "clientAlgoOrderId"}},
      {"GET", "/v3/trade/transactionHistory", {"symbol", "startTime", "endTime", "fromId", "limit"}},
      {"GET", "/v3/account/info", {}},
      {"GET", "/v3/account/credentials", {"page", "size"}},
  };
  return r;
}

const Route* route_of(const std::string& method, const std::string& path) {
  for (const Route& r : routes())
    if (r.method == method && r.path == path) return &r;
  return nullptr;
}

// The request's parameters where the route documents them, or WOO X's refusal.
std::variant<Json, FakeReply> documented_params(const Route& route, const RecordedRequest& r) {
  const bool in_query = std::string_view(route.method) == "GET" || std::string_view(route.method) == "DELETE";
  Json p;
  if (in_query) {
    if (!r.body.empty()) return fail(-1004, "parameters of a " + r.method + " go in the query string");
    p = wire::query_params(r.query);
  } else {
    if (!r.query.empty()) return fail(-1004, "parameters of a " + r.method + " go in the JSON body");
    if (r.header("content-type").value_or("").find("application/json") == std::string::npos)
      return fail(-1004, "Content-Type must be application/json");
    p = Json::parse(r.body, nullptr, false);
    if (!p.is_object()) return fail(-1005, "the body is not a JSON object");
  }
  for (auto it = p.begin(); it != p.end(); ++it)
    if (std::find(route.params.begin(), route.params.end(), it.key()) == route.params.end())
      return fail(-1004, "Unknown parameter: " + it.key());
  return p;
}

}  // namespace

FakeWoo::FakeWoo(std::string api_key, std::string secret) : api_key_(std::move(api_key)), secret_(std::move(secret)) {
  // Every method on a documented path reaches the fake, so that a method the path does not take is refused.
  for (const Route& documented : routes())
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
      server_.handle(method, documented.path, [this](const RecordedRequest& r) { return route(r); });
  account_.set_price("BTCUSDT", 50000.0);
  account_.set_price("ETHUSDT", 3000.0);
}

std::string FakeWoo::endpoint_pairs() const {
  return "https://api.staging.woox.io=" + server_.base_url() + ",https://api.woo.org=" + server_.base_url();
}

void FakeWoo::set_position_mode(std::string mode) {
  std::lock_guard lk(mu_);
  position_mode_ = std::move(mode);
}

void FakeWoo::set_permissions(std::string json) {
  std::lock_guard lk(mu_);
  permissions_ = std::move(json);
}

std::optional<FakeReply> FakeWoo::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("x-api-key");
  const auto sign = r.header("x-api-signature");
  const auto ts = r.header("x-api-timestamp");
  if (!key || !sign || !ts || *key != api_key_) return fail(-1002, "the api key or secret is in wrong format", 401);
  if (std::llabs(wire::wall_ms() - std::atoll(ts->c_str())) > 300000)
    return fail(-1002, "the timestamp is out of the request window", 401);
  const std::string prehash = *ts + r.method + r.path + (r.query.empty() ? "" : "?" + r.query) + r.body;
  if (!wire::same_text(wire::hmac_hex_lower(secret_, prehash), *sign))
    return fail(-1001, "The request signature is invalid.", 401);
  return std::nullopt;
}

FakeReply FakeWoo::route(const RecordedRequest& r) {
  const Route* documented = route_of(r.method, r.path);
  if (!documented) return fail(-1000, r.method + " is not a method of " + r.path, 405);
  const std::string name = r.method + " " + r.path;
  if (name.find("/public/") == std::string::npos)
    if (auto refused = check_signature(r)) return *refused;
  auto params = documented_params(*documented, r);
  if (auto* refused = std::get_if<FakeReply>(&params)) return *refused;
  // A fault set for the method and path (a placement's, not its cancel's) goes before one for the path.
  const std::string& path = account_.has_fault(name) ? name : r.path;
  const wire::FaultReplies replies{
      [] { return fail(-1003, "Too many requests.", 429); },
      [] { return fail(-1006, "The order does not exist."); },
      [](const std::string& code, const std::string& text) { return fail(std::atoi(code.c_str()), text); }};
  const Json& p = std::get<Json>(params);
  return wire::with_fault(account_, path, replies, [&] { return answer(name, p); });
}

FakeReply FakeWoo::answer(const std::string& name, const Json& p) {
  const Contract* k = contract_of(str(p, "symbol"));
  const std::uint64_t now = static_cast<std::uint64_t>(wire::wall_ms());
  if (name == "GET /v1/public/market_trades") {
    // The price probe, when a test points its host here too.
    const std::string symbol = str(p, "symbol");
    const std::string account_symbol = symbol.find("BTC") != std::string::npos ? "BTCUSDT" : "ETHUSDT";
    return wire::reply_json(Json{{"success", true},
                                 {"rows", Json::array({Json{{"symbol", symbol},
                                                            {"side", "BUY"},
                                                            {"executed_price", account_.price(account_symbol)},
                                                            {"executed_quantity", 0.01}}})}});
  }
  if (name == "GET /v3/public/instruments") {
    Json rows = Json::array({Json{{"symbol", "SPOT_BTC_USDT"}, {"status", "TRADING"}}});
    for (const Contract& c : kContracts)
      rows.push_back(Json{{"symbol", c.symbol},
                          {"status", "TRADING"},
                          {"baseTick", c.base_tick},
                          {"quoteTick", c.quote_tick},
                          {"baseMin", c.base_tick},
                          {"baseMax", "100"},
                          {"minNotional", "10"}});
    return ok(Json{{"rows", rows}});
  }
  if (name == "GET /v3/asset/balances") {
    const double bal = account_.balance();
    return ok(Json{{"holding", Json::array({Json{{"token", "USDT"}, {"holding", bal}, {"availableBalance", bal}}})}});
  }
  if (name == "GET /v3/futures/positions") {
    Json list = Json::array();
    for (const Contract& c : kContracts) {
      const auto pos = account_.read_position(c.account);
      if (pos.size == 0) continue;
      list.push_back(Json{{"symbol", c.symbol},
                          {"holding", pos.size},
                          {"averageOpenPrice", pos.entry},
                          {"unrealizedPnl", (account_.price(c.account) - pos.entry) * pos.size},
                          {"marginMode", account_.isolated() ? "ISOLATED" : "CROSS"}});
    }
    return ok(Json{{"positions", list}});
  }
  if (name == "GET /v3/account/info") {
    std::lock_guard lk(mu_);
    return ok(Json{{"applicationId", "251bf5c4-f3c8-4544-bb8b-80001007c3c0"}, {"positionMode", position_mode_}});
  }
  if (name == "GET /v3/account/credentials") {
    std::lock_guard lk(mu_);
    return ok(Json{{"rows", Json::array({Json{{"accountName", "Main"},
                                              {"apiKey", api_key_},
                                              {"permissions", Json::parse(permissions_, nullptr, false)}}})}});
  }
  if (name == "PUT /v3/futures/leverage") {
    if (!k) return fail(-1005, "symbol is invalid");
    const int leverage = static_cast<int>(num(str(p, "leverage")));
    if (leverage < 1 || leverage > 50) return fail(-1005, "leverage is invalid");
    if (p.contains("marginMode") && !one_of(str(p, "marginMode"), {"CROSS", "ISOLATED"}))
      return fail(-1005, "marginMode is invalid");
    account_.set_leverage(k->account, leverage);
    return ok(Json{{"symbol", k->symbol}, {"leverage", leverage}});
  }
  if (name == "POST /v3/trade/order" || name == "POST /v3/trade/algoOrder") {
    if (!k) return fail(-1005, "symbol is invalid");
    const bool algo = name == "POST /v3/trade/algoOrder";
    if (!one_of(str(p, "side"), {"BUY", "SELL"})) return fail(-1005, "side is invalid");
    if (algo) {
      const std::string algo_type = str(p, "algoType");
      if (!one_of(algo_type, {"STOP", "OCO", "TRAILING_STOP", "POSITIONAL_TP_SL", "TP_SL", "BRACKET", "STOP_BRACKET"}))
        return fail(-1005, "algoType is invalid");
      if (algo_type != "STOP") return fail(-1005, "this account takes STOP algo orders only");
      if (!(num(str(p, "triggerPrice")) > 0)) return fail(-1005, "triggerPrice is required");
      if (p.contains("triggerPriceType") && !one_of(str(p, "triggerPriceType"), {"MARKET_PRICE", "MARK_PRICE"}))
        return fail(-1005, "triggerPriceType is invalid");
    } else if (p.contains("marginMode") && !one_of(str(p, "marginMode"), {"CROSS", "ISOLATED"})) {
      return fail(-1005, "marginMode is invalid");
    }
    const std::string type = str(p, "type");
    if (!one_of(type, {"LIMIT", "MARKET", "IOC", "FOK", "POST_ONLY", "ASK", "BID"}))
      return fail(-1005, "type is invalid");
    if (type != "MARKET") return fail(-1005, "this account takes MARKET orders only");
    bool bad = false;
    const auto cl = numeric_id(p, algo ? "clientAlgoOrderId" : "clientOrderId", bad);
    if (bad) return fail(-1005, "clientOrderId must be a number");
    const double qty = num(str(p, "quantity"));
    if (!(qty > 0)) return fail(-1005, "quantity is invalid");
    if (str(p, "marginMode") == "ISOLATED") account_.set_isolated(true);
    const std::string side = str(p, "side") == "BUY" ? "buy" : "sell";
    const bool reduce_only = p.value("reduceOnly", false);
    std::optional<VenueAccount::Order> placed;
    if (algo) {
      // A STOP fires when the price reaches its trigger from where the price stood when it was placed.
      const double trigger = num(str(p, "triggerPrice"));
      const bool rises = trigger > account_.price(k->account);
      // The account engine keeps the client's tag as the order's kind, and the tag is answered from it.
      const std::string tag = str(p, "algoOrderTag");
      const std::string kind = tag == "stopLoss" ? "stop" : tag == "takeProfit" ? "take" : "";
      placed = account_.place(k->account, side, qty, reduce_only, cl.value_or(""), trigger, rises, kind, now);
    } else {
      placed = account_.place(k->account, side, qty, reduce_only, cl.value_or(""), std::nullopt, false, "", now);
    }
    if (!placed) return fail(-1007, "Duplicate clientOrderId");
    if (algo)
      return ok(Json{{"rows", Json::array({Json{{"algoType", "STOP"},
                                                {"clientAlgoOrderId", cl ? Json(std::stoull(*cl)) : Json(0)},
                                                {"algoOrderId", std::stoll(placed->id)},
                                                {"quantity", str(p, "quantity")}}})}});
    return ok(Json{{"orderId", std::stoll(placed->id)},
                   {"type", type},
                   {"quantity", str(p, "quantity")},
                   {"clientOrderId", cl ? Json(std::stoull(*cl)) : Json(0)}});
  }
  if (name == "GET /v3/trade/order") {
    bool bad = false;
    const auto cl = numeric_id(p, "clientOrderId", bad);
    const auto found = cl ? account_.find(*cl, true) : account_.find(str(p, "orderId"), false);
    if (bad || !found || found->trigger_order) return fail(-1006, "The order does not exist.");
    return ok(order_json(*found));
  }
  if (name == "GET /v3/trade/orders" || name == "GET /v3/trade/algoOrders") {
    const bool algos = name == "GET /v3/trade/algoOrders";
    const bool open = str(p, "status") == "INCOMPLETE";
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTime")));
    Json rows = Json::array();
    for (const auto& o : account_.orders())
      if ((!k || o.symbol == k->account) && o.trigger_order == algos && (o.status == "open") == open &&
          o.time >= since)
        rows.push_back(order_json(o));
    return ok(Json{{"rows", rows}, {"meta", {{"total", rows.size()}}}});
  }
  if (name == "DELETE /v3/trade/order" || name == "DELETE /v3/trade/algoOrder") {
    const bool algo = name == "DELETE /v3/trade/algoOrder";
    const auto found = account_.find(str(p, algo ? "algoOrderId" : "orderId"), false);
    if (!found || found->trigger_order != algo || !account_.cancel(found->id, false, now))
      return fail(-1006, "The order does not exist.");
    return ok(Json{{"status", "CANCEL_SENT"}});
  }
  if (name == "GET /v3/trade/transactionHistory") {
    Json rows = Json::array();
    if (k)
      for (const auto& t : account_.trades(k->account, static_cast<std::uint64_t>(num(str(p, "startTime")))))
        rows.push_back(Json{{"id", std::stoll(t.id)},
                            {"symbol", k->symbol},
                            {"orderId", std::stoll(t.order_id)},
                            {"side", t.side == "buy" ? "BUY" : "SELL"},
                            {"executedPrice", t.price},
                            {"executedQuantity", t.qty},
                            {"fee", t.fee},
                            {"feeAsset", "USDT"},
                            {"executedTimestamp", std::to_string(t.time)}});
    return ok(Json{{"rows", rows}});
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
