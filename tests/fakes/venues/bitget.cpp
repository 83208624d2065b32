#include "fakes/venues/bitget.hpp"

#include <array>
#include <cmath>

#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

using wire::dec;
using wire::Json;
using wire::num;
using wire::str;

struct Contract {
  const char* symbol;  // live name, also the account engine's
  const char* demo;
  const char* base;
  const char* price_place;
  const char* size;
};
constexpr std::array<Contract, 2> kContracts{{{"BTCUSDT", "SBTCSUSDT", "BTC", "1", "0.001"},
                                              {"ETHUSDT", "SETHSUSDT", "ETH", "2", "0.01"}}};

FakeReply ok(Json data) {
  return wire::reply_json(
      Json{{"code", "00000"}, {"msg", "success"}, {"requestTime", wire::wall_ms()}, {"data", std::move(data)}});
}

FakeReply fail(const std::string& code, const std::string& msg, int status = 400) {
  return wire::reply_json(
      Json{{"code", code}, {"msg", msg}, {"requestTime", wire::wall_ms()}, {"data", nullptr}}, status);
}

// A position take-profit or stop (whole position) is a pos_ plan.
std::string plan_type(const VenueAccount::Order& o) {
  if (o.closes_position) return o.kind == "take" ? "pos_profit" : "pos_loss";
  return o.kind == "take" ? "profit_plan" : "loss_plan";
}

constexpr std::array<std::pair<const char*, const char*>, 19> kRoutes{{
    {"GET", "/api/v2/mix/market/contracts"},
    {"GET", "/api/v2/mix/market/ticker"},
    {"GET", "/api/v2/spot/market/tickers"},
    {"GET", "/api/v2/mix/account/accounts"},
    {"GET", "/api/v2/mix/account/account"},
    {"GET", "/api/v2/mix/position/all-position"},
    {"POST", "/api/v2/mix/account/set-margin-mode"},
    {"POST", "/api/v2/mix/account/set-leverage"},
    {"POST", "/api/v2/mix/order/place-order"},
    {"POST", "/api/v2/mix/order/place-tpsl-order"},
    {"GET", "/api/v2/mix/order/detail"},
    {"GET", "/api/v2/mix/order/orders-pending"},
    {"GET", "/api/v2/mix/order/orders-history"},
    {"GET", "/api/v2/mix/order/orders-plan-pending"},
    {"GET", "/api/v2/mix/order/orders-plan-history"},
    {"POST", "/api/v2/mix/order/cancel-order"},
    {"POST", "/api/v2/mix/order/cancel-plan-order"},
    {"GET", "/api/v2/mix/order/fills"},
    {"GET", "/api/v2/spot/account/info"},
}};

}  // namespace

FakeBitget::FakeBitget(std::string api_key, std::string secret, std::string passphrase, bool demo)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), passphrase_(std::move(passphrase)), demo_(demo) {
  for (const auto& [method, path] : kRoutes) {
    const std::string name = path;
    server_.handle(method, path, [this, name](const RecordedRequest& r) { return route(name, r); });
  }
  wire::refuse_other_methods(server_, kRoutes, [](const RecordedRequest& r) {
    return fail("40404", r.method + " is not a method of " + r.path, 405);
  });
  account_.set_price("BTCUSDT", 50000.0);
  account_.set_price("ETHUSDT", 3000.0);
}

std::string FakeBitget::endpoint_pairs() const { return "https://api.bitget.com=" + server_.base_url(); }

void FakeBitget::set_authorities(std::string json) {
  std::lock_guard lk(mu_);
  authorities_ = std::move(json);
}

void FakeBitget::set_pos_mode(std::string mode) {
  std::lock_guard lk(mu_);
  pos_mode_ = std::move(mode);
}

std::optional<FakeReply> FakeBitget::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("ACCESS-KEY");
  const auto sign = r.header("ACCESS-SIGN");
  const auto ts = r.header("ACCESS-TIMESTAMP");
  const auto phrase = r.header("ACCESS-PASSPHRASE");
  if (!key || !sign || !ts || !phrase) return fail("40001", "ACCESS_KEY cannot be empty");
  if (*key != api_key_) return fail("40006", "Invalid ACCESS_KEY");
  if (!wire::same_text(*phrase, passphrase_)) return fail("40012", "apikey/password is incorrect");
  if ((r.header("paptrading") == "1") != demo_) return fail("40099", "exchange environment is incorrect");
  const std::int64_t t = std::atoll(ts->c_str());
  if (std::llabs(wire::wall_ms() - t) > 30000) return fail("40008", "Request timestamp expired");
  const std::string prehash = *ts + r.method + r.path + (r.query.empty() ? "" : "?" + r.query) + r.body;
  if (!wire::same_text(wire::hmac_base64(secret_, prehash), *sign)) return fail("40009", "sign signature error");
  return std::nullopt;
}

FakeReply FakeBitget::route(const std::string& name, const RecordedRequest& r) {
  const bool is_public = name.find("/market/") != std::string::npos;
  if (!is_public)
    if (auto refused = check_signature(r)) return *refused;
  // A GET carries its parameters in the query, a POST in a JSON body.
  const std::string off = wire::misplaced(r, r.method == "GET" ? wire::ParamsIn::Query : wire::ParamsIn::JsonBody);
  if (!off.empty()) return fail("40017", "Parameter verification failed: " + off);
  const wire::FaultReplies replies{
      [] { return fail("429", "Too Many Requests", 429); },
      [] { return fail("40768", "Order does not exist"); },
      [](const std::string& code, const std::string& text) { return fail(code, text); }};
  return wire::with_fault(account_, name, replies, [&] { return answer(name, r); });
}

FakeReply FakeBitget::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = wire::params_of(r);
  const std::uint64_t now = static_cast<std::uint64_t>(wire::wall_ms());
  const std::string product = demo_ ? "SUSDT-FUTURES" : "USDT-FUTURES";
  const std::string coin = demo_ ? "SUSDT" : "USDT";
  // The price probes name live contracts without the demo header.
  if (name == "/api/v2/mix/market/ticker" || name == "/api/v2/spot/market/tickers") {
    const std::string symbol = str(p, "symbol");
    for (const Contract& k : kContracts)
      if (symbol == k.symbol || symbol == k.demo)
        return ok(Json::array({Json{{"symbol", symbol}, {"lastPr", dec(account_.price(k.symbol))}}}));
    return fail("40034", "Parameter symbol does not exist");
  }
  const bool demo_names = name == "/api/v2/mix/market/contracts" ? str(p, "productType") == "SUSDT-FUTURES" : demo_;
  const auto contract = [&](const std::string& s) -> const Contract* {
    for (const Contract& k : kContracts)
      if (s == (demo_names ? k.demo : k.symbol)) return &k;
    return nullptr;
  };
  const auto venue_symbol = [&](const Contract& k) { return std::string(demo_names ? k.demo : k.symbol); };
  if (name == "/api/v2/mix/market/contracts") {
    Json list = Json::array();
    const std::string quote = demo_names ? "SUSDT" : "USDT";
    for (const Contract& k : kContracts)
      list.push_back(Json{{"symbol", venue_symbol(k)},
                          {"baseCoin", (demo_names ? "S" : "") + std::string(k.base)},
                          {"quoteCoin", quote},
                          {"supportMarginCoins", Json::array({quote})},
                          {"minTradeNum", k.size},
                          {"sizeMultiplier", k.size},
                          {"pricePlace", k.price_place},
                          {"priceEndStep", "1"},
                          {"volumePlace", "3"},
                          {"minTradeUSDT", "5"},
                          {"maxMarketOrderQty", "100"},
                          {"symbolStatus", "normal"},
                          {"symbolType", "perpetual"}});
    return ok(std::move(list));
  }
  // The demo account knows only its own names.
  if (p.is_object() && p.contains("productType") && str(p, "productType") != product)
    return fail("40034", "Parameter productType error");
  if (p.is_object() && p.contains("marginCoin") && str(p, "marginCoin") != coin)
    return fail("40034", "Parameter marginCoin error");
  const Contract* k = contract(str(p, "symbol"));
  if (name == "/api/v2/spot/account/info") {
    std::lock_guard lk(mu_);
    return ok(Json{{"userId", "1234567890"}, {"authorities", Json::parse(authorities_, nullptr, false)}});
  }
  if (name == "/api/v2/mix/account/accounts") {
    const std::string bal = dec(account_.balance());
    return ok(Json::array({Json{{"marginCoin", coin}, {"available", bal}, {"accountEquity", bal}, {"usdtEquity", bal}}}));
  }
  if (name == "/api/v2/mix/account/account") {
    if (!k) return fail("40034", "Parameter symbol does not exist");
    std::lock_guard lk(mu_);
    return ok(Json{{"marginCoin", coin}, {"posMode", pos_mode_}, {"marginMode", account_.isolated() ? "isolated" : "crossed"}});
  }
  if (name == "/api/v2/mix/position/all-position") {
    Json list = Json::array();
    for (const Contract& c : kContracts) {
      const auto pos = account_.read_position(c.symbol);
      if (pos.size == 0) continue;
      list.push_back(Json{{"symbol", venue_symbol(c)},
                          {"marginCoin", coin},
                          {"holdSide", pos.size > 0 ? "long" : "short"},
                          {"total", dec(std::fabs(pos.size))},
                          {"openPriceAvg", dec(pos.entry)},
                          {"unrealizedPL", dec((account_.price(c.symbol) - pos.entry) * pos.size)},
                          {"marginMode", account_.isolated() ? "isolated" : "crossed"}});
    }
    return ok(std::move(list));
  }
  if (name == "/api/v2/mix/account/set-margin-mode") {
    if (!k) return fail("40034", "Parameter symbol does not exist");
    account_.set_isolated(str(p, "marginMode") == "isolated");
    return ok(Json{{"symbol", str(p, "symbol")}, {"marginMode", str(p, "marginMode")}});
  }
  if (name == "/api/v2/mix/account/set-leverage") {
    if (!k) return fail("40034", "Parameter symbol does not exist");
    account_.set_leverage(k->symbol, std::atoi(str(p, "leverage").c_str()));
    return ok(Json{{"symbol", str(p, "symbol")}, {"longLeverage", str(p, "leverage")}});
  }
  if (name == "/api/v2/mix/order/place-order" || name == "/api/v2/mix/order/place-tpsl-order") {
    if (!k) return fail("40034", "Parameter symbol does not exist");
    const double size = num(str(p, "size"));
    if (!(size > 0)) return fail("40019", "Parameter size cannot be empty");
    std::optional<VenueAccount::Order> placed;
    if (name == "/api/v2/mix/order/place-order") {
      if (!wire::one_of(str(p, "orderType"), {"limit", "market"})) return fail("40034", "Parameter orderType error");
      if (str(p, "orderType") != "market") return fail("40034", "this account takes market orders only");
      if (str(p, "marginMode") == "isolated") account_.set_isolated(true);
      placed = account_.place(k->symbol, str(p, "side"), size, str(p, "reduceOnly") == "YES", str(p, "clientOid"),
                              std::nullopt, false, "", now);
    } else {
      const std::string plan = str(p, "planType");
      if (!wire::one_of(plan, {"profit_plan", "loss_plan", "moving_plan", "pos_profit", "pos_loss"}))
        return fail("40034", "Parameter planType error");
      if (plan != "loss_plan" && plan != "profit_plan") return fail("40034", "this account takes profit_plan and loss_plan only");
      // holdSide names the position: a long ("buy") is closed by a sale.
      const bool long_pos = str(p, "holdSide") == "buy" || str(p, "holdSide") == "long";
      const bool stop = plan == "loss_plan";
      placed = account_.place(k->symbol, long_pos ? "sell" : "buy", size, true, str(p, "clientOid"),
                              num(str(p, "triggerPrice")), stop ? !long_pos : long_pos, stop ? "stop" : "take", now);
    }
    if (!placed) return fail("40757", "Duplicate clientOid");
    return ok(Json{{"orderId", placed->id}, {"clientOid", placed->client_id}});
  }
  const auto order_json = [&](const VenueAccount::Order& o) {
    const Contract* c = o.symbol == "BTCUSDT" ? &kContracts[0] : &kContracts[1];
    Json j{{"symbol", venue_symbol(*c)},
           {"orderId", o.id},
           {"clientOid", o.client_id},
           {"size", o.closes_position ? "" : dec(o.qty)},
           {"side", o.side},
           {"cTime", std::to_string(o.time)},
           {"uTime", std::to_string(o.update_time)}};
    if (o.trigger_order) {
      j["planType"] = plan_type(o);
      j["triggerPrice"] = dec(o.trigger);
      j["planStatus"] = o.status == "open" ? "live" : o.status == "filled" ? "executed" : "cancelled";
    } else {
      j["orderType"] = "market";
      j["baseVolume"] = dec(o.filled);
      j["priceAvg"] = o.filled > 0 ? dec(o.avg) : "";
      j["reduceOnly"] = o.reduce_only ? "YES" : "NO";
      j["state"] = o.status == "filled" ? "filled" : o.status == "canceled" ? "canceled" : "live";
    }
    return j;
  };
  if (name == "/api/v2/mix/order/detail") {
    const std::string id = str(p, "orderId");
    const auto found = id.empty() ? account_.find(str(p, "clientOid"), true) : account_.find(id, false);
    if (!k || !found || found->trigger_order) return fail("40768", "Order does not exist");
    return ok(order_json(*found));
  }
  if (name == "/api/v2/mix/order/orders-pending" || name == "/api/v2/mix/order/orders-history" ||
      name == "/api/v2/mix/order/orders-plan-pending" || name == "/api/v2/mix/order/orders-plan-history") {
    const bool plans = name.find("plan") != std::string::npos;
    const bool open = name.find("pending") != std::string::npos;
    if (plans && str(p, "planType") != "profit_loss") return fail("40034", "Parameter planType error");
    Json list = Json::array();
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((!k || it->symbol == k->symbol) && it->trigger_order == plans && (it->status == "open") == open)
        list.push_back(order_json(*it));
    // Bitget answers an empty listing with a null list.
    return ok(Json{{"entrustedList", list.empty() ? Json(nullptr) : list}, {"endId", nullptr}});
  }
  if (name == "/api/v2/mix/order/cancel-order") {
    const auto found = account_.find(str(p, "orderId"), false);
    if (!found || found->trigger_order || !account_.cancel(found->id, false, now))
      return fail("40768", "Order does not exist");
    return ok(Json{{"orderId", found->id}, {"clientOid", found->client_id}});
  }
  if (name == "/api/v2/mix/order/cancel-plan-order") {
    Json done = Json::array();
    Json failed = Json::array();
    for (const Json& item : p.value("orderIdList", Json::array())) {
      const std::string id = str(item, "orderId");
      const auto found = account_.find(id, false);
      if (found && found->trigger_order && account_.cancel(id, false, now))
        done.push_back(Json{{"orderId", id}, {"clientOid", found->client_id}});
      else
        failed.push_back(Json{{"orderId", id}, {"errorMsg", "plan order does not exist"}});
    }
    return ok(Json{{"successList", done}, {"failureList", failed}});
  }
  if (name == "/api/v2/mix/order/fills") {
    Json list = Json::array();
    if (!k) return ok(Json{{"fillList", list}});
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTime")));
    for (const auto& t : account_.trades(k->symbol, since))
      list.push_back(Json{{"tradeId", t.id},
                          {"symbol", venue_symbol(*k)},
                          {"orderId", t.order_id},
                          {"price", dec(t.price)},
                          {"baseVolume", dec(t.qty)},
                          {"side", t.side},
                          {"feeDetail", Json::array({Json{{"feeCoin", coin}, {"totalFee", dec(-t.fee)}}})},
                          {"cTime", std::to_string(t.time)}});
    return ok(Json{{"fillList", list}, {"endId", nullptr}});
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
