#include "fakes/venues/okx.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <utility>

#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

using wire::dec;
using wire::Json;
using wire::num;
using wire::one_of;
using wire::str;

struct Contract {
  const char* inst;
  const char* symbol;  // the account engine's name
  const char* family;
  double ct_val;
  const char* tick;
  const char* settle = "USDT";
  const char* ct_type = "linear";
};
// The coin-margined BTC swap is held under its own account name "BTCUSD" (contracts of 100 USD, settled in BTC).
constexpr std::array<Contract, 3> kContracts{{{"BTC-USDT-SWAP", "BTCUSDT", "BTC-USDT", 0.01, "0.1"},
                                              {"ETH-USDT-SWAP", "ETHUSDT", "ETH-USDT", 0.1, "0.01"},
                                              {"BTC-USD-SWAP", "BTCUSD", "BTC-USD", 100, "0.1", "BTC", "inverse"}}};

const Contract* contract_of(const std::string& inst) {
  for (const Contract& c : kContracts)
    if (inst == c.inst || inst == c.family) return &c;
  return nullptr;
}

FakeReply ok(Json data) { return wire::reply_json(Json{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}); }

FakeReply fail(const std::string& code, const std::string& msg, int status = 200) {
  return wire::reply_json(Json{{"code", code}, {"msg", msg}, {"data", Json::array()}}, status);
}

// A refused order: the top level says it failed, the entry says why.
FakeReply order_fail(const std::string& s_code, const std::string& s_msg) {
  return wire::reply_json(Json{{"code", "1"},
                               {"msg", "All operations failed"},
                               {"data", Json::array({Json{{"sCode", s_code}, {"sMsg", s_msg}}})}});
}

// "2020-12-08T09:08:57.715Z" in milliseconds since 1970; none when it is not that form.
std::optional<std::int64_t> iso_ms(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (text.size() != 24 || text[23] != 'Z' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

std::string state_of(const VenueAccount::Order& o) {
  if (o.status == "filled") return "filled";
  if (o.status == "canceled") return "canceled";
  return o.filled > 0 ? "partially_filled" : "live";
}

Json order_json(const VenueAccount::Order& o, const Contract& c) {
  return Json{{"instType", "SWAP"},
              {"instId", c.inst},
              {"ordId", o.id},
              {"clOrdId", o.client_id},
              {"side", o.side},
              {"ordType", "market"},
              {"state", state_of(o)},
              {"px", ""},
              {"sz", dec(o.qty)},
              {"accFillSz", dec(o.filled)},
              {"avgPx", o.filled > 0 ? dec(o.avg) : ""},
              {"reduceOnly", o.reduce_only ? "true" : "false"},
              {"cTime", std::to_string(o.time)},
              {"uTime", std::to_string(o.update_time)}};
}

constexpr std::array<std::pair<const char*, const char*>, 17> kRoutes{{
    {"GET", "/api/v5/public/instruments"},
    {"GET", "/api/v5/market/ticker"},
    {"GET", "/api/v5/account/balance"},
    {"GET", "/api/v5/account/positions"},
    {"GET", "/api/v5/account/config"},
    {"POST", "/api/v5/account/set-leverage"},
    {"POST", "/api/v5/trade/order"},
    {"GET", "/api/v5/trade/order"},
    {"GET", "/api/v5/trade/orders-pending"},
    {"GET", "/api/v5/trade/orders-history"},
    {"POST", "/api/v5/trade/cancel-order"},
    {"GET", "/api/v5/trade/fills"},
    {"POST", "/api/v5/trade/order-algo"},
    {"GET", "/api/v5/trade/order-algo"},
    {"POST", "/api/v5/trade/cancel-algos"},
    {"POST", "/api/v5/trade/amend-algos"},
    {"GET", "/api/v5/trade/orders-algo-pending"},
}};

}  // namespace

std::string okx_reference_signature(const std::string& secret, const std::string& prehash) {
  return wire::hmac_base64(secret, prehash);
}

FakeOkx::FakeOkx(std::string api_key, std::string secret, std::string passphrase, bool demo)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), passphrase_(std::move(passphrase)), demo_(demo) {
  for (const auto& [method, path] : kRoutes) {
    const std::string name = std::string(method) + " " + path;
    server_.handle(method, path, [this, name](const RecordedRequest& r) { return route(name, r); });
  }
  wire::refuse_other_methods(server_, kRoutes, [](const RecordedRequest& r) {
    return fail("51000", r.method + " is not a method of " + r.path, 405);
  });
  account_.set_price("BTCUSDT", 50000.0);
  account_.set_price("ETHUSDT", 3000.0);
}

std::string FakeOkx::endpoint_pairs() const { return "https://www.okx.com=" + server_.base_url(); }

void FakeOkx::set_perm(std::string perm) {
  std::lock_guard lk(mu_);
  perm_ = std::move(perm);
}

void FakeOkx::set_time_offset_ms(std::int64_t offset) {
  std::lock_guard lk(mu_);
  offset_ms_ = offset;
}

void FakeOkx::set_amend_ignored(bool ignored) {
  std::lock_guard lk(mu_);
  amend_ignored_ = ignored;
}

void FakeOkx::fail_pending_query(std::string ord_type) {
  std::lock_guard lk(mu_);
  failing_pending_ = std::move(ord_type);
}

void FakeOkx::unlisted_next_algo(int listings) {
  std::lock_guard lk(mu_);
  unlisted_next_ = listings;
}

std::vector<FakeOkx::Algo> FakeOkx::algos() const {
  std::lock_guard lk(mu_);
  return algos_;
}

std::string FakeOkx::add_foreign_algo(const std::string& inst_id, const std::string& ord_type, double trigger) {
  std::lock_guard lk(mu_);
  Algo a{std::to_string(++next_algo_), "", inst_id, ord_type, false, trigger, 0.0, "", ""};
  if (const Contract* c = contract_of(inst_id)) {
    const auto pos = account_.position(c->symbol);
    if (auto placed = account_.place(c->symbol, pos.size > 0 ? "sell" : "buy", std::fabs(pos.size), true, "", trigger,
                                     false, "stop", static_cast<std::uint64_t>(wire::wall_ms())))
      a.sl_order = placed->id;
  }
  algos_.push_back(a);
  return a.algo_id;
}

std::string FakeOkx::add_user_algo(const std::string& inst_id, double sl_trigger, double tp_trigger,
                                   bool closes_position, const std::string& client_id) {
  std::lock_guard lk(mu_);
  const Contract* c = contract_of(inst_id);
  if (!c) return "";
  const auto pos = account_.position(c->symbol);
  const bool sells = pos.size > 0;
  const std::uint64_t now = static_cast<std::uint64_t>(wire::wall_ms());
  Algo a{std::to_string(++next_algo_), client_id, inst_id, "conditional", closes_position, sl_trigger, tp_trigger,
         "", ""};
  a.size = closes_position ? 0.0 : std::fabs(pos.size);
  a.side = sells ? "sell" : "buy";
  a.time = now;
  const auto leg = [&](double trigger, bool stop) {
    const auto placed = account_.place(c->symbol, a.side, std::fabs(pos.size), true, "", trigger,
                                       stop ? !sells : sells, stop ? "stop" : "take", now);
    return placed ? placed->id : std::string();
  };
  if (sl_trigger > 0) a.sl_order = leg(sl_trigger, true);
  if (tp_trigger > 0) a.tp_order = leg(tp_trigger, false);
  algos_.push_back(a);
  return a.algo_id;
}

std::pair<std::string, std::string> FakeOkx::algo_state(const Algo& a) const {
  bool resting = a.sl_order.empty() && a.tp_order.empty();
  for (const auto& [order, side] : {std::pair{a.sl_order, "sl"}, std::pair{a.tp_order, "tp"}}) {
    if (order.empty()) continue;
    const auto o = account_.find(order, false);
    if (!o || o->status == "open") resting = true;
    else if (o->status == "filled") return {"effective", side};
  }
  return {resting ? "live" : "canceled", ""};
}

void FakeOkx::settle_locked() {
  const std::uint64_t now = static_cast<std::uint64_t>(wire::wall_ms());
  for (const Algo& a : algos_)
    if (algo_state(a).first == "effective")
      for (const std::string& order : {a.sl_order, a.tp_order})
        if (!order.empty()) (void)account_.cancel(order, false, now);
}

std::optional<FakeReply> FakeOkx::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("OK-ACCESS-KEY");
  const auto sign = r.header("OK-ACCESS-SIGN");
  const auto ts = r.header("OK-ACCESS-TIMESTAMP");
  const auto phrase = r.header("OK-ACCESS-PASSPHRASE");
  if (!key || !sign || !ts || !phrase) return fail("50103", "Request header OK-ACCESS-KEY cannot be empty.", 401);
  if (*key != api_key_) return fail("50111", "Invalid OK-ACCESS-KEY.", 401);
  if (!wire::same_text(*phrase, passphrase_)) return fail("50105", "Invalid OK-ACCESS-PASSPHRASE.", 401);
  // A demo key only answers with the demo header, a live key only without it.
  const bool demo_header = r.header("x-simulated-trading") == "1";
  if (demo_header != demo_) return fail("50101", "APIKey does not match current environment.", 401);
  std::int64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    offset = offset_ms_;
  }
  const auto t = iso_ms(*ts);
  if (!t) return fail("50112", "Invalid OK-ACCESS-TIMESTAMP.", 401);
  if (std::llabs(wire::wall_ms() + offset - *t) > 30000) return fail("50102", "Timestamp request expired.", 401);
  std::string path = r.path;
  if (!r.query.empty()) path += "?" + r.query;
  const std::string prehash = *ts + r.method + path + r.body;
  if (!wire::same_text(okx_reference_signature(secret_, prehash), *sign)) return fail("50113", "Invalid Sign.", 401);
  return std::nullopt;
}

FakeReply FakeOkx::route(const std::string& name, const RecordedRequest& r) {
  const bool is_public = name.find("/public/") != std::string::npos || name.find("/market/") != std::string::npos;
  if (!is_public)
    if (auto refused = check_signature(r)) return *refused;
  // A GET carries its parameters in the query, a POST in a JSON body.
  const std::string off = wire::misplaced(r, r.method == "GET" ? wire::ParamsIn::Query : wire::ParamsIn::JsonBody);
  if (!off.empty()) return fail("51000", "Parameter error: " + off);
  const std::string path = name.substr(name.find(' ') + 1);
  const wire::FaultReplies replies{
      [] { return fail("50011", "Too Many Requests", 429); },
      [] { return order_fail("51603", "Order does not exist"); },
      [](const std::string& code, const std::string& text) { return fail(code, text); }};
  // A fault queued under the method and path ("POST /api/v5/trade/order-algo") goes first, else one under the path.
  return wire::with_fault(account_, account_.has_fault(name) ? name : path, replies, [&] { return answer(name, r); });
}

FakeReply FakeOkx::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = wire::params_of(r);
  const std::string inst = str(p, "instId");
  const Contract* c = contract_of(inst);
  const std::uint64_t now = static_cast<std::uint64_t>(wire::wall_ms());
  if (name == "GET /api/v5/public/instruments") {
    Json list = Json::array();
    for (const Contract& k : kContracts)
      list.push_back(Json{{"instType", "SWAP"},
                          {"instId", k.inst},
                          {"instFamily", k.family},
                          {"uly", k.family},
                          {"settleCcy", k.settle},
                          {"ctVal", dec(k.ct_val)},
                          {"ctType", k.ct_type},
                          {"state", "live"},
                          {"lotSz", "1"},
                          {"minSz", "1"},
                          {"tickSz", k.tick},
                          {"maxMktSz", "10000"}});
    return ok(std::move(list));
  }
  if (name == "GET /api/v5/market/ticker") {
    if (!c) return fail("51001", "Instrument ID does not exist");
    return ok(Json::array({Json{{"instId", inst}, {"last", dec(account_.price(c->symbol))}}}));
  }
  if (name == "GET /api/v5/account/balance") {
    const std::string bal = dec(account_.balance());
    return ok(Json::array(
        {Json{{"totalEq", bal},
              {"details", Json::array({Json{{"ccy", "USDT"}, {"eq", bal}, {"availBal", bal}, {"cashBal", bal}}})}}}));
  }
  if (name == "GET /api/v5/account/positions") {
    Json list = Json::array();
    for (const Contract& k : kContracts) {
      if (!inst.empty() && inst != k.inst) continue;
      const auto pos = account_.read_position(k.symbol);
      if (pos.size == 0) continue;
      const auto lev = account_.leverage(k.symbol);
      list.push_back(Json{{"instType", "SWAP"},
                          {"instId", k.inst},
                          {"posSide", "net"},
                          {"pos", dec(pos.size)},
                          {"avgPx", dec(pos.entry)},
                          {"upl", dec((account_.price(k.symbol) - pos.entry) * pos.size * k.ct_val)},
                          {"mgnMode", account_.isolated() ? "isolated" : "cross"},
                          {"lever", lev ? std::to_string(*lev) : "10"}});
    }
    return ok(std::move(list));
  }
  if (name == "GET /api/v5/account/config") {
    std::lock_guard lk(mu_);
    return ok(Json::array({Json{{"uid", "44705892343619584"}, {"posMode", "net_mode"}, {"acctLv", "2"}, {"perm", perm_}}}));
  }
  if (name == "POST /api/v5/account/set-leverage") {
    if (!c) return fail("51001", "Instrument ID does not exist");
    const std::string mode = str(p, "mgnMode");
    if (mode != "isolated" && mode != "cross") return fail("51000", "Parameter mgnMode error");
    account_.set_leverage(c->symbol, std::atoi(str(p, "lever").c_str()));
    return ok(Json::array({Json{{"instId", inst}, {"lever", str(p, "lever")}, {"mgnMode", mode}}}));
  }
  if (name == "POST /api/v5/trade/order") {
    if (!c) return order_fail("51001", "Instrument ID does not exist");
    const std::string type = str(p, "ordType");
    if (!one_of(type, {"market", "limit", "post_only", "fok", "ioc", "optimal_limit_ioc", "mmp", "mmp_and_post_only"}))
      return order_fail("51000", "Parameter ordType error");
    if (type != "market") return order_fail("51000", "this account takes market orders only");
    const double sz = num(str(p, "sz"));
    if (!(sz > 0) || sz != std::floor(sz)) return order_fail("51000", "Parameter sz error");
    if (str(p, "tdMode") == "isolated") account_.set_isolated(true);
    const bool reduce = p.value("reduceOnly", false);
    auto placed =
        account_.place(c->symbol, str(p, "side"), sz, reduce, str(p, "clOrdId"), std::nullopt, false, "", now);
    if (!placed) return order_fail("51016", "Duplicated clOrdId");
    return ok(Json::array({Json{{"ordId", placed->id}, {"clOrdId", placed->client_id}, {"sCode", "0"}, {"sMsg", ""}}}));
  }
  if (name == "GET /api/v5/trade/order") {
    const std::string ord = str(p, "ordId");
    const auto found = ord.empty() ? account_.find(str(p, "clOrdId"), true) : account_.find(ord, false);
    if (!c || !found || found->trigger_order || found->symbol != c->symbol)
      return fail("51603", "Order does not exist");
    return ok(Json::array({order_json(*found, *c)}));
  }
  if (name == "GET /api/v5/trade/orders-pending" || name == "GET /api/v5/trade/orders-history") {
    const bool open = name == "GET /api/v5/trade/orders-pending";
    Json list = Json::array();
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const Contract* k = contract_of(it->symbol == "BTCUSDT" ? "BTC-USDT" : "ETH-USDT");
      if (it->trigger_order || (c && it->symbol != c->symbol) || (it->status == "open") != open) continue;
      list.push_back(order_json(*it, *k));
    }
    return ok(std::move(list));
  }
  if (name == "POST /api/v5/trade/cancel-order") {
    if (!account_.cancel(str(p, "ordId"), false, now)) return order_fail("51400", "Order cancellation failed");
    return ok(Json::array({Json{{"ordId", str(p, "ordId")}, {"clOrdId", ""}, {"sCode", "0"}, {"sMsg", ""}}}));
  }
  if (name == "GET /api/v5/trade/fills") {
    Json list = Json::array();
    if (!c) return ok(std::move(list));
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "begin")));
    for (const auto& t : account_.trades(c->symbol, since))
      list.push_back(Json{{"instId", c->inst},
                          {"tradeId", t.id},
                          {"ordId", t.order_id},
                          {"clOrdId", t.client_id},
                          {"side", t.side},
                          {"fillPx", dec(t.price)},
                          {"fillSz", dec(t.qty)},
                          {"fee", dec(-t.fee * c->ct_val)},
                          {"feeCcy", "USDT"},
                          {"ts", std::to_string(t.time)}});
    return ok(std::move(list));
  }
  if (name == "POST /api/v5/trade/order-algo") {
    if (!c) return order_fail("51001", "Instrument ID does not exist");
    const std::string type = str(p, "ordType");
    if (!one_of(type, {"conditional", "oco", "trigger", "move_order_stop", "twap", "chase"}))
      return order_fail("51000", "Parameter ordType error");
    double sl = num(str(p, "slTriggerPx"));
    double tp = num(str(p, "tpTriggerPx"));
    // A one-way stop order given both performs only its stop-loss; an "oco" needs both.
    if (type == "conditional" && sl > 0) tp = 0;
    if ((type != "conditional" && type != "oco") || (type == "oco" ? !(sl > 0 && tp > 0) : !(sl > 0 || tp > 0)))
      return order_fail("51000", "Parameter error");
    // Only a close at market is served, reduce-only with order prices "-1": of the whole position
    // (closeFraction "1") or of whole contracts ("sz").
    const bool closes = str(p, "closeFraction") == "1";
    const double sz = num(str(p, "sz"));
    if ((closes ? p.contains("sz") : !(sz > 0 && sz == std::floor(sz))) || !p.value("reduceOnly", false) ||
        (sl > 0 && str(p, "slOrdPx") != "-1") || (tp > 0 && str(p, "tpOrdPx") != "-1"))
      return order_fail("51000", "Parameter error");
    const auto pos = account_.position(c->symbol);
    if (pos.size == 0) return order_fail("51169", "Order failed because you don't have any positions to close.");
    // Each trigger on its side of the price its type names (the fake's mark and index are its last price): a long's
    // take-profit above it and stop below, a short's the other way round. The refusal names that price.
    const double last = account_.price(c->symbol);
    const bool sells = pos.size > 0;
    const auto refuse = [&](const char* leg, bool above) {
      const std::string type = str(p, (std::string(leg) + "TriggerPxType").c_str());
      const bool take = std::string_view(leg) == "tp";
      struct Codes {
        const char* price;
        const char *tp_higher, *sl_lower, *tp_lower, *sl_higher;
      };
      const Codes codes = type == "mark"    ? Codes{"mark", "51300", "51302", "51303", "51304"}
                          : type == "index" ? Codes{"index", "51305", "51306", "51307", "51308"}
                                            : Codes{"last", "51277", "51278", "51279", "51280"};
      const char* code = take ? (above ? codes.tp_higher : codes.tp_lower) : (above ? codes.sl_higher : codes.sl_lower);
      return order_fail(code, std::string(take ? "TP" : "SL") + " trigger price cannot be " +
                                  (above ? "higher" : "lower") + " than the " + codes.price + " price");
    };
    if (tp > 0 && (sells ? tp < last : tp > last)) return refuse("tp", !sells);
    if (sl > 0 && (sells ? sl > last : sl < last)) return refuse("sl", sells);
    std::lock_guard lk(mu_);
    settle_locked();
    const std::string cl = str(p, "algoClOrdId");
    for (const Algo& a : algos_) {
      if (!cl.empty() && a.client_id == cl) return order_fail("51065", "algoClOrdId already exists.");
      if (closes && a.inst_id == c->inst && a.closes_position && algo_state(a).first == "live")
        return order_fail("51088", "You can only place 1 TP/SL order to close an entire position");
    }
    Algo algo{std::to_string(++next_algo_), cl, c->inst, type, closes, sl, tp, "", ""};
    algo.size = closes ? 0.0 : sz;
    algo.side = str(p, "side");
    algo.time = now;
    // A long's stop fires on a fall and its take-profit on a rise; the other way round for a short.
    const auto leg = [&](double trigger, bool stop) {
      const auto placed = account_.place(c->symbol, str(p, "side"), closes ? std::fabs(pos.size) : sz, true, "",
                                         trigger, stop ? !sells : sells, stop ? "stop" : "take", now);
      return placed ? placed->id : std::string();
    };
    if (sl > 0) algo.sl_order = leg(sl, true);
    if (tp > 0) algo.tp_order = leg(tp, false);
    if (unlisted_next_ > 0) {
      unlisted_id_ = algo.algo_id;
      unlisted_listings_ = std::exchange(unlisted_next_, 0);
    }
    algos_.push_back(algo);
    return ok(Json::array({Json{{"algoId", algo.algo_id}, {"algoClOrdId", cl}, {"sCode", "0"}, {"sMsg", ""}}}));
  }
  if (name == "GET /api/v5/trade/order-algo") {
    std::lock_guard lk(mu_);
    settle_locked();
    const std::string id = str(p, "algoId");
    const std::string cl = str(p, "algoClOrdId");
    if (id.empty() && cl.empty()) return fail("51000", "Parameter algoId error");
    for (const Algo& a : algos_) {
      if (!(id.empty() ? a.client_id == cl : a.algo_id == id)) continue;
      const auto [state, side] = algo_state(a);
      return ok(Json::array({Json{{"instId", a.inst_id},
                                  {"algoId", a.algo_id},
                                  {"algoClOrdId", a.client_id},
                                  {"ordType", a.ord_type},
                                  {"state", state},
                                  {"closeFraction", a.closes_position ? "1" : ""},
                                  {"sz", a.size > 0 ? dec(a.size) : "0"},
                                  {"side", a.side},
                                  {"slTriggerPx", a.sl_trigger > 0 ? dec(a.sl_trigger) : ""},
                                  {"tpTriggerPx", a.tp_trigger > 0 ? dec(a.tp_trigger) : ""},
                                  {"actualSide", side}}}));
    }
    return fail("51603", "Order does not exist");
  }
  if (name == "POST /api/v5/trade/cancel-algos") {
    if (!p.is_array() || p.empty() || p.size() > 10) return fail("51000", "Parameter error");
    std::lock_guard lk(mu_);
    settle_locked();
    Json out = Json::array();
    for (const Json& item : p) {
      const std::string id = str(item, "algoId");
      const std::string cl = str(item, "algoClOrdId");
      bool done = false;
      for (const Algo& a : algos_) {
        if (!(id.empty() ? (!cl.empty() && a.client_id == cl) : a.algo_id == id) || algo_state(a).first != "live")
          continue;
        done = a.sl_order.empty() && a.tp_order.empty();
        for (const std::string& order : {a.sl_order, a.tp_order})
          if (!order.empty() && account_.cancel(order, false, now)) done = true;
      }
      if (!done) return order_fail("51603", "Order does not exist");
      out.push_back(Json{{"algoId", id}, {"algoClOrdId", cl}, {"sCode", "0"}, {"sMsg", ""}});
    }
    return ok(std::move(out));
  }
  if (name == "POST /api/v5/trade/amend-algos") {
    std::lock_guard lk(mu_);
    settle_locked();
    const std::string cl = str(p, "algoClOrdId");
    for (Algo& a : algos_) {
      if (cl.empty() || a.client_id != cl) continue;
      if (algo_state(a).first != "live") return order_fail("51603", "Order does not exist");
      if (amend_ignored_) return ok(Json::array({Json{{"algoClOrdId", cl}, {"sCode", "0"}, {"sMsg", ""}}}));
      const bool new_sl = !str(p, "newSlTriggerPx").empty();
      const bool new_tp = !str(p, "newTpTriggerPx").empty();
      if (!new_sl && !new_tp) return order_fail("51000", "Parameter error");
      // A trigger of 0 deletes that leg; an order keeps at least one, and a leg it does not carry is not set.
      const double sl = new_sl ? num(str(p, "newSlTriggerPx")) : a.sl_trigger;
      const double tp = new_tp ? num(str(p, "newTpTriggerPx")) : a.tp_trigger;
      if ((new_sl && (a.sl_trigger == 0 || sl < 0 || sl == a.sl_trigger)) || !(sl > 0 || tp > 0))
        return order_fail("51000", "Parameter newSlTriggerPx error");
      if (new_tp && (a.tp_trigger == 0 || tp < 0 || tp == a.tp_trigger))
        return order_fail("51000", "Parameter newTpTriggerPx error");
      const auto replace = [&](std::string& order, double trigger) {
        const auto old = account_.find(order, false);
        if (!old || !account_.cancel(order, false, now)) return false;
        order.clear();
        if (trigger > 0)
          if (const auto placed =
                  account_.place(old->symbol, old->side, old->qty, true, "", trigger, old->rises, old->kind, now))
            order = placed->id;
        return true;
      };
      if ((new_sl && !replace(a.sl_order, sl)) || (new_tp && !replace(a.tp_order, tp)))
        return order_fail("51603", "Order does not exist");
      a.sl_trigger = sl;
      a.tp_trigger = tp;
      return ok(Json::array({Json{{"algoId", a.algo_id}, {"algoClOrdId", cl}, {"sCode", "0"}, {"sMsg", ""}}}));
    }
    return order_fail("51603", "Order does not exist");
  }
  if (name == "GET /api/v5/trade/orders-algo-pending") {
    const std::string types = "," + str(p, "ordType") + ",";
    std::lock_guard lk(mu_);
    settle_locked();
    if (!failing_pending_.empty() && str(p, "ordType") == failing_pending_)
      return fail("50011", "Too Many Requests", 429);
    const bool lagging = unlisted_listings_ > 0 && unlisted_listings_-- > 0;
    Json list = Json::array();
    for (const Algo& a : algos_)
      if ((inst.empty() || a.inst_id == inst) && types.find("," + a.ord_type + ",") != std::string::npos &&
          algo_state(a).first == "live" && !(lagging && a.algo_id == unlisted_id_))
        list.push_back(Json{{"instId", a.inst_id},
                            {"algoId", a.algo_id},
                            {"algoClOrdId", a.client_id},
                            {"ordType", a.ord_type},
                            {"state", "live"},
                            {"side", a.side},
                            {"closeFraction", a.closes_position ? "1" : ""},
                            {"sz", a.size > 0 ? dec(a.size) : "0"},
                            {"reduceOnly", "true"},
                            {"cTime", std::to_string(a.time)},
                            {"slTriggerPx", a.sl_trigger > 0 ? dec(a.sl_trigger) : ""},
                            {"tpTriggerPx", a.tp_trigger > 0 ? dec(a.tp_trigger) : ""}});
    return ok(std::move(list));
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
