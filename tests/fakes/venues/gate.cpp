#include "fakes/venues/gate.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fakes/binance.hpp"
#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

// A key as Gate's key listing shows it: its first characters (twelve, or half of a shorter key), then five
// asterisks (fewer for a short key), as in the documented example reply.
std::string masked_key(const std::string& key) {
  const std::size_t shown = std::min<std::size_t>(12, key.size() / 2);
  return key.substr(0, shown) + std::string(std::min<std::size_t>(5, key.size() - shown), '*');
}

using Json = nlohmann::ordered_json;
using wire::dec;
using wire::query_params;
using wire::str;
using wire::wall_ms;

constexpr const char* kPrefix = "/api/v4";

struct Contract {
  const char* name;
  double multiplier;
  const char* tick;
};
constexpr std::array<Contract, 2> kContracts{{{"BTC_USDT", 0.0001, "0.1"}, {"ETH_USDT", 0.01, "0.01"}}};

double multiplier_of(const std::string& contract) {
  for (const Contract& c : kContracts)
    if (contract == c.name) return c.multiplier;
  return 0.0;
}

std::string hex(const unsigned char* p, unsigned int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

double seconds(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

FakeReply reply_json(const Json& body, int status = 200) { return FakeReply{status, body.dump()}; }

FakeReply fail(int status, const std::string& label, const std::string& message) {
  return reply_json(Json{{"label", label}, {"message", message}}, status);
}

std::int64_t id_number(const std::string& id) { return std::atoll(id.c_str()); }

Json order_json(const VenueAccount::Order& o) {
  const double sign = o.side == "buy" ? 1.0 : -1.0;
  const bool open = o.status == "open";
  return Json{{"id", id_number(o.id)},
              {"user", 100001},
              {"contract", o.symbol},
              {"create_time", seconds(o.time)},
              {"finish_time", open ? Json(nullptr) : Json(seconds(o.update_time))},
              {"finish_as", open                   ? Json(nullptr)
                            : o.status == "filled" ? Json("filled")
                            : o.filled > 0         ? Json("ioc")
                                                   : Json("cancelled")},
              {"status", open ? "open" : "finished"},
              {"size", static_cast<std::int64_t>(std::llround(sign * o.qty))},
              {"iceberg", 0},
              {"price", "0"},
              {"tif", "ioc"},
              {"left", static_cast<std::int64_t>(std::llround(sign * (o.qty - o.filled)))},
              {"fill_price", o.filled > 0 ? dec(o.avg) : "0"},
              {"text", o.client_id},
              {"is_reduce_only", o.reduce_only},
              {"is_close", false}};
}

Json trigger_json(const VenueAccount::Order& o) {
  const double sign = o.side == "buy" ? 1.0 : -1.0;
  const bool open = o.status == "open";
  return Json{{"id", id_number(o.id)},
              {"user", 100001},
              {"trigger",
               {{"strategy_type", 0},
                {"price_type", 0},
                {"price", dec(o.trigger)},
                {"rule", o.rises ? 1 : 2},
                {"expiration", 0}}},
              // A close order carries size 0 and closes whatever the position holds.
              {"initial",
               {{"contract", o.symbol},
                {"size", o.closes_position ? 0 : static_cast<std::int64_t>(std::llround(sign * o.qty))},
                {"price", "0"},
                {"tif", "ioc"},
                {"text", o.client_id},
                {"reduce_only", o.reduce_only && !o.closes_position},
                {"is_reduce_only", o.reduce_only},
                {"close", o.closes_position},
                {"is_close", o.closes_position}}},
              {"create_time", seconds(o.time)},
              {"finish_time", open ? Json(nullptr) : Json(seconds(o.update_time))},
              {"status", open ? "open" : "finished"},
              {"finish_as", open                   ? Json(nullptr)
                            : o.status == "filled" ? Json("succeeded")
                                                   : Json("cancelled")},
              {"reason", ""}};
}

// Gate's own client text: "t-" and at most 28 more characters.
bool valid_text(const std::string& text) { return text.empty() || (text.starts_with("t-") && text.size() <= 30); }

std::string sha512_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha512(), nullptr);
  return hex(out, n);
}

}  // namespace

std::string gate_reference_signature(const std::string& secret, const std::string& method, const std::string& path,
                                     const std::string& query, const std::string& body, const std::string& timestamp) {
  const std::string message = method + "\n" + path + "\n" + query + "\n" + sha512_hex(body) + "\n" + timestamp;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha512(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &n);
  return hex(mac, n);
}

FakeGate::FakeGate(std::string api_key, std::string secret)
    : api_key_(std::move(api_key)),
      secret_(std::move(secret)),
      perms_(R"([{"name":"futures","read_only":false},{"name":"wallet","read_only":true}])") {
  const std::string p = kPrefix;
  for (const char* path : {"/futures/usdt/contracts", "/futures/usdt/accounts", "/futures/usdt/positions",
                           "/futures/usdt/my_trades_timerange", "/account/main_keys", "/futures/usdt/orders",
                           "/futures/usdt/price_orders"}) {
    const std::string name = path;
    server_.handle("GET", p + path, [this, name](const RecordedRequest& r) { return route("GET " + name, r); });
  }
  server_.handle("POST", p + "/futures/usdt/orders", [this](const RecordedRequest& r) { return route("create", r); });
  server_.handle("POST", p + "/futures/usdt/price_orders",
                 [this](const RecordedRequest& r) { return route("createTrigger", r); });
  server_.handle("DELETE", p + "/futures/usdt/orders",
                 [this](const RecordedRequest& r) { return route("cancelAll", r); });
  server_.handle("DELETE", p + "/futures/usdt/price_orders",
                 [this](const RecordedRequest& r) { return route("cancelAllTriggers", r); });
  server_.handle_prefix("POST", p + "/futures/usdt/positions/",
                        [this](const RecordedRequest& r) { return route("leverage", r); });
  server_.handle_prefix("GET", p + "/futures/usdt/orders/",
                        [this](const RecordedRequest& r) { return route("order", r); });
  server_.handle_prefix("DELETE", p + "/futures/usdt/orders/",
                        [this](const RecordedRequest& r) { return route("cancel", r); });
  server_.handle_prefix("DELETE", p + "/futures/usdt/price_orders/",
                        [this](const RecordedRequest& r) { return route("cancelTrigger", r); });
  // A method a documented path does not take is refused in Gate's error shape.
  const auto refuse = [](const RecordedRequest& r) {
    return fail(405, "METHOD_NOT_ALLOWED", r.method + " is not a method of " + r.path);
  };
  for (const char* path : {"/futures/usdt/contracts", "/futures/usdt/accounts", "/futures/usdt/positions",
                           "/futures/usdt/my_trades_timerange", "/account/main_keys"})
    wire::refuse_other_methods(server_, p + path, {"GET"}, refuse);
  for (const char* path : {"/futures/usdt/orders", "/futures/usdt/price_orders"})
    wire::refuse_other_methods(server_, p + path, {"GET", "POST", "DELETE"}, refuse);
  wire::refuse_other_methods(server_, p + "/futures/usdt/orders/", {"GET", "PUT", "DELETE"}, refuse, true);
  wire::refuse_other_methods(server_, p + "/futures/usdt/price_orders/", {"GET", "PUT", "DELETE"}, refuse, true);
  wire::refuse_other_methods(server_, p + "/futures/usdt/positions/", {"GET", "POST"}, refuse, true);
  // The public tickers the price probes read on the same host, from the account's prices.
  for (const char* path : {"/spot/tickers", "/futures/usdt/tickers"})
    server_.handle("GET", p + path, [this](const RecordedRequest& r) {
      const Json q = query_params(r.query);
      const std::string name = q.contains("contract") ? str(q, "contract") : str(q, "currency_pair");
      const double px = account_.price(name);
      if (!(px > 0)) return fail(400, "INVALID_CURRENCY", "Invalid currency " + name);
      return reply_json(Json::array({Json{{"contract", name}, {"currency_pair", name}, {"last", dec(px)}}}));
    });
  account_.set_price("BTC_USDT", 50000.0);
  account_.set_price("ETH_USDT", 3000.0);
}

std::string FakeGate::endpoint_pairs() const {
  return "https://fx-api-testnet.gateio.ws=" + server_.base_url() + ",https://api.gateio.ws=" + server_.base_url();
}

void FakeGate::set_key_perms(std::string perms_json) {
  std::lock_guard lk(mu_);
  perms_ = std::move(perms_json);
}

void FakeGate::set_shown_key(std::string shown) {
  std::lock_guard lk(mu_);
  shown_key_ = std::move(shown);
}

void FakeGate::set_time_offset_s(std::int64_t offset) {
  std::lock_guard lk(mu_);
  offset_s_ = offset;
}

void FakeGate::set_dual_mode(bool dual) {
  std::lock_guard lk(mu_);
  dual_ = dual;
}

std::optional<FakeReply> FakeGate::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("KEY");
  const auto ts = r.header("Timestamp");
  const auto sign = r.header("SIGN");
  if (!key || !ts || !sign) return fail(401, "MISSING_REQUIRED_HEADER", "Missing required header");
  if (*key != api_key_) return fail(401, "INVALID_KEY", "Invalid key provided");
  std::int64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    offset = offset_s_;
  }
  const std::int64_t server_s = wall_ms() / 1000 + offset;
  if (std::llabs(std::atoll(ts->c_str()) - server_s) > 60)
    return fail(401, "REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60");
  if (gate_reference_signature(secret_, r.method, r.path, r.query, r.body, *ts) != *sign)
    return fail(401, "INVALID_SIGNATURE", "Signature mismatch");
  return std::nullopt;
}

FakeReply FakeGate::route(const std::string& name, const RecordedRequest& r) {
  if (name != "GET /futures/usdt/contracts")
    if (auto refused = check_signature(r)) return *refused;
  // GET and DELETE carry their parameters in the query, as does the leverage update; the orders a JSON body.
  const bool in_body = name == "create" || name == "createTrigger";
  const std::string off = wire::misplaced(r, in_body ? wire::ParamsIn::JsonBody : wire::ParamsIn::Query);
  if (!off.empty()) return fail(400, "INVALID_PARAM_VALUE", off);
  wire::FaultReplies replies;
  replies.rate_limit = [&] { return fail(429, "TOO_MANY_REQUESTS", "Request Rate limit Exceeded"); };
  replies.not_found = [&] { return fail(404, "ORDER_NOT_FOUND", "Order not found"); };
  replies.code = [&](const std::string& code, const std::string& text) { return fail(400, code, text); };
  replies.maintenance = [&] { return FakeReply{503, "<html>system maintenance</html>", "text/html"}; };
  return wire::with_fault(account_, name, replies, [&] { return answer(name, r); });
}

FakeReply FakeGate::answer(const std::string& name, const RecordedRequest& r) {
  const Json q = query_params(r.query);
  const std::uint64_t now = static_cast<std::uint64_t>(wall_ms());
  const std::string tail = r.path.substr(r.path.find_last_of('/') + 1);
  if (name == "GET /futures/usdt/contracts") {
    Json list = Json::array();
    for (const Contract& c : kContracts)
      list.push_back(Json{{"name", c.name},
                          {"type", "direct"},
                          {"quanto_multiplier", dec(c.multiplier)},
                          {"order_price_round", c.tick},
                          {"mark_price_round", c.tick},
                          {"order_size_min", 1},
                          {"order_size_max", 1000000},
                          {"in_delisting", false}});
    return reply_json(list);
  }
  if (name == "GET /futures/usdt/accounts") {
    bool dual = false;
    {
      std::lock_guard lk(mu_);
      dual = dual_;
    }
    const std::string bal = dec(account_.balance());
    return reply_json(Json{{"total", bal},
                           {"unrealised_pnl", "0"},
                           {"available", bal},
                           {"currency", "USDT"},
                           {"in_dual_mode", dual},
                           {"position_mode", dual ? "dual" : "single"}});
  }
  if (name == "GET /futures/usdt/positions") {
    Json list = Json::array();
    for (const Contract& c : kContracts) {
      const VenueAccount::Position pos = account_.read_position(c.name);
      if (q.value("holding", "") == "true" && pos.size == 0) continue;
      const auto lev = account_.leverage(c.name);
      list.push_back(Json{{"contract", c.name},
                          {"size", static_cast<std::int64_t>(std::llround(pos.size))},
                          {"leverage", lev ? std::to_string(*lev) : "0"},
                          {"entry_price", dec(pos.entry)},
                          {"mark_price", dec(account_.price(c.name))},
                          {"unrealised_pnl", dec((account_.price(c.name) - pos.entry) * pos.size * c.multiplier)},
                          {"mode", "single"}});
    }
    return reply_json(list);
  }
  if (name == "leverage") {
    // /futures/usdt/positions/{contract}/leverage?leverage=N: a non-zero leverage is isolated margin.
    const std::string rest =
        r.path.substr(std::string(kPrefix).size() + std::string("/futures/usdt/positions/").size());
    const std::string contract = rest.substr(0, rest.find('/'));
    if (!r.body.empty()) return fail(400, "INVALID_REQUEST_BODY", "leverage is a query parameter");
    if (!multiplier_of(contract)) return fail(400, "CONTRACT_NOT_FOUND", "Contract not found");
    const int lev = std::atoi(str(q, "leverage").c_str());
    account_.set_leverage(contract, lev);
    account_.set_isolated(lev != 0);
    return reply_json(Json{{"contract", contract}, {"leverage", std::to_string(lev)}, {"mode", "single"}});
  }
  if (name == "create" || name == "createTrigger") {
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return fail(400, "INVALID_REQUEST_BODY", "Invalid request body");
    const bool trigger = name == "createTrigger";
    const Json initial = trigger ? body.value("initial", Json::object()) : body;
    const std::string contract = initial.value("contract", "");
    if (!multiplier_of(contract)) return fail(400, "CONTRACT_NOT_FOUND", "Contract not found");
    if (!initial.contains("size") || !initial["size"].is_number_integer())
      return fail(400, "INVALID_PARAM_VALUE", "size must be an integer");
    const std::int64_t size = initial["size"].get<std::int64_t>();
    const std::string text = initial.value("text", "");
    if (!valid_text(text)) return fail(400, "INVALID_PARAM_VALUE", "text must start with t- and hold at most 28 more");
    if (size == 0) return fail(400, "INVALID_PARAM_VALUE", "size");
    // A market order is price "0" with the time in force "ioc"; the fake takes no resting limit orders.
    const std::string tif = initial.value("tif", "gtc");
    if (!wire::one_of(tif, {"gtc", "ioc", "poc", "fok"})) return fail(400, "INVALID_PARAM_VALUE", "tif");
    if (tif != "ioc" || initial.value("price", "") != "0")
      return fail(400, "INVALID_PARAM_VALUE", "this account takes market orders only (price 0, tif ioc)");
    if (trigger && body.contains("order_type") &&
        !wire::one_of(body.value("order_type", ""), {"close-long-order", "close-short-order", "close-long-position",
                                                      "close-short-position", "plan-close-long-position",
                                                      "plan-close-short-position"}))
      return fail(400, "INVALID_PARAM_VALUE", "order_type");
    const bool reduce = initial.value("reduce_only", false);
    std::optional<double> at;
    bool rises = false;
    if (trigger) {
      const Json t = body.value("trigger", Json::object());
      at = std::strtod(t.value("price", "0").c_str(), nullptr);
      rises = t.value("rule", 0) == 1;
      if (!(*at > 0) || (t.value("rule", 0) != 1 && t.value("rule", 0) != 2))
        return fail(400, "INVALID_PARAM_VALUE", "trigger");
    }
    auto placed = account_.place(contract, size > 0 ? "buy" : "sell", static_cast<double>(std::llabs(size)), reduce,
                                 text, at, rises, "", now);
    if (!placed) return fail(400, "DUPLICATE_TEXT", "duplicate custom text");
    if (trigger) return reply_json(Json{{"id", id_number(placed->id)}}, 201);
    return reply_json(order_json(*placed), 201);
  }
  if (name == "GET /futures/usdt/orders" || name == "GET /futures/usdt/price_orders") {
    const bool trigger = name == "GET /futures/usdt/price_orders";
    const bool open = str(q, "status") == "open";
    const std::string contract = str(q, "contract");
    const std::size_t limit = q.contains("limit") ? static_cast<std::size_t>(std::atoll(str(q, "limit").c_str())) : 100;
    Json list = Json::array();
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend() && list.size() < limit; ++it) {
      if (it->symbol != contract || it->trigger_order != trigger || (it->status == "open") != open) continue;
      list.push_back(trigger ? trigger_json(*it) : order_json(*it));
    }
    return reply_json(list);
  }
  if (name == "order") {
    const std::string id = percent_decode(tail);
    const auto found = account_.find(id, id.starts_with("t-"));
    if (!found || found->trigger_order) return fail(404, "ORDER_NOT_FOUND", "Order not found");
    return reply_json(order_json(*found));
  }
  if (name == "cancel" || name == "cancelTrigger") {
    const bool trigger = name == "cancelTrigger";
    const auto found = account_.find(tail, false);
    if (!found || found->trigger_order != trigger || found->status != "open" || !account_.cancel(tail, false, now))
      return fail(404, trigger ? "AUTO_ORDER_NOT_FOUND" : "ORDER_NOT_FOUND", "Order not found");
    const auto done = account_.find(tail, false);
    return reply_json(trigger ? trigger_json(*done) : order_json(*done));
  }
  if (name == "cancelAll" || name == "cancelAllTriggers") {
    const bool trigger = name == "cancelAllTriggers";
    Json list = Json::array();
    for (const auto& o : account_.cancel_all(str(q, "contract"), trigger, now))
      list.push_back(trigger ? trigger_json(o) : order_json(o));
    return reply_json(list);
  }
  if (name == "GET /futures/usdt/my_trades_timerange") {
    const std::string contract = str(q, "contract");
    const std::uint64_t from = static_cast<std::uint64_t>(std::atoll(str(q, "from").c_str())) * 1000;
    const std::size_t limit = q.contains("limit") ? static_cast<std::size_t>(std::atoll(str(q, "limit").c_str())) : 100;
    const double mult = multiplier_of(contract);
    Json list = Json::array();
    for (const auto& t : account_.trades(contract, from)) {
      if (list.size() >= limit) break;
      const double sign = t.side == "buy" ? 1.0 : -1.0;
      list.push_back(Json{{"trade_id", t.id},
                          {"create_time", seconds(t.time)},
                          {"contract", t.symbol},
                          {"order_id", t.order_id},
                          {"size", static_cast<std::int64_t>(std::llround(sign * t.qty))},
                          {"price", dec(t.price)},
                          {"text", t.client_id},
                          {"fee", dec(t.fee * mult)},
                          {"point_fee", "0"},
                          {"role", "taker"}});
    }
    return reply_json(list);
  }
  if (name == "GET /account/main_keys") {
    std::lock_guard lk(mu_);
    Json perms = Json::parse(perms_, nullptr, false);
    return reply_json(Json::array({Json{{"mode", 1},
                                        {"name", "velmora"},
                                        {"perms", std::move(perms)},
                                        {"ip_whitelist", Json::array()},
                                        {"key", shown_key_.value_or(masked_key(api_key_))},
                                        {"state", 1}}}));
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
