/*
 * Answers signed HTTP requests with an exchange's JSON replies, while orders, positions, prices
 * and queued faults live in a shared account object. The constructor binds method and path pairs
 * to one router, which checks the signature, refuses misplaced parameters and lets a queued fault
 * take effect before the request is acted on. The acting step is a chain of branches on the route
 * name, each turning query text into account calls and the results back into JSON. Test switches
 * and the ids of whole-position orders are kept beside the account under their own mutex. That
 * mutex is not recursive, so it is released before a helper that locks it is called.
 */
#include "fakes/venues/bingx.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>

#include "fakes/binance.hpp"
#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

using Json = nlohmann::ordered_json;
using wire::dec;
using wire::num;
using wire::query_params;
using wire::str;
using wire::wall_ms;

FakeReply ok(Json data) { return FakeReply{200, Json{{"code", 0}, {"msg", ""}, {"data", std::move(data)}}.dump()}; }

// The status defaults to 200, so most refusals are told from a success by `code` alone: `ok` sends
// 0, a refusal its own number. A caller that looks at the HTTP status alone would take them for
// successes.
FakeReply fail(int code, const std::string& msg, int status = 200) {
  return FakeReply{status, Json{{"code", code}, {"msg", msg}, {"data", Json::object()}}.dump()};
}

// The kind decides, not `trigger_order`: an order with an empty kind is shown as MARKET even if it
// rests on a trigger.
std::string type_of(const VenueAccount::Order& o) {
  if (o.kind == "stop") return "STOP_MARKET";
  if (o.kind == "take") return "TAKE_PROFIT_MARKET";
  return "MARKET";
}

// An open order is split by what has filled: 0 of 2 is NEW, 1 of 2 is PARTIALLY_FILLED. A
// cancelled order reads CANCELLED even after a partial fill, so `executedQty` has to be read for
// the part that did fill.
std::string status_of(const VenueAccount::Order& o) {
  if (o.status == "filled") return "FILLED";
  if (o.status == "canceled") return "CANCELLED";
  return o.filled > 0 ? "PARTIALLY_FILLED" : "NEW";
}

// `whole`: an order that closes the whole position, shown without a size.
Json order_json(const VenueAccount::Order& o, bool whole, bool hide_client_id) {
  // The id goes out as a JSON number, which needs the account's ids to be decimal text.
  // `closePosition` is a string while `reduceOnly` is a boolean, and a whole-position order
  // reports `reduceOnly` false although it was placed as reducing. With 0.5 filled at 50000,
  // `cumQuote` stands for 25000.
  return Json{{"symbol", o.symbol},
              {"orderId", std::atoll(o.id.c_str())},
              {"side", o.side == "buy" ? "BUY" : "SELL"},
              {"positionSide", "BOTH"},
              {"type", type_of(o)},
              {"origQty", whole ? "0" : dec(o.qty)},
              {"price", "0"},
              {"executedQty", dec(o.filled)},
              {"avgPrice", o.filled > 0 ? dec(o.avg) : "0"},
              {"cumQuote", dec(o.filled * o.avg)},
              {"stopPrice", o.trigger_order ? dec(o.trigger) : ""},
              {"profit", "0"},
              {"commission", "0"},
              {"status", status_of(o)},
              {"time", o.time},
              {"updateTime", o.update_time},
              {"clientOrderId", hide_client_id ? std::string() : o.client_id},
              {"workingType", "MARK_PRICE"},
              {"closePosition", whole ? "true" : "false"},
              {"reduceOnly", o.reduce_only && !whole}};
}

}  // namespace

// The default permissions mix JSON booleans with the string "FALSE", so a client under test has to
// cope with both forms.
FakeBingx::FakeBingx(std::string api_key, std::string secret)
    : api_key_(std::move(api_key)),
      secret_(std::move(secret)),
      permissions_(R"({"enableFutures":true,"enableWithdrawals":"FALSE","enableInternalTransfer":false,)"
                   R"("permitsUniversalTransfer":false,"ipRestrict":false})") {
  // The array's size is written out: raise it with a new entry, since a size larger than the list
  // leaves null pointers that the loop below would turn into strings. A new route also needs its
  // own branch in `answer`, or it ends in the 404 there.
  const std::array<std::pair<const char*, const char*>, 14> routes{{
      {"GET", "/openApi/swap/v2/quote/contracts"},
      {"GET", "/openApi/swap/v2/user/balance"},
      {"GET", "/openApi/swap/v2/user/positions"},
      {"GET", "/openApi/swap/v1/positionSide/dual"},
      {"POST", "/openApi/swap/v2/trade/marginType"},
      {"POST", "/openApi/swap/v2/trade/leverage"},
      {"POST", "/openApi/swap/v2/trade/order"},
      {"GET", "/openApi/swap/v2/trade/order"},
      {"GET", "/openApi/swap/v2/trade/openOrders"},
      {"GET", "/openApi/swap/v2/trade/allOrders"},
      {"DELETE", "/openApi/swap/v2/trade/order"},
      {"DELETE", "/openApi/swap/v2/trade/allOpenOrders"},
      {"GET", "/openApi/swap/v2/trade/fillHistory"},
      {"GET", "/openApi/v1/account/apiPermissions"},
  }};
  for (const auto& [method, path] : routes) {
    // This text, such as "GET /openApi/swap/v2/user/balance", is both the key under which faults
    // are queued and the value `answer` branches on, so the three must agree to the letter.
    const std::string name = std::string(method) + " " + path;
    // `name` is captured by value because the handler outlives this loop turn. `this` stays valid
    // as the mutex member keeps the object from being copied or moved.
    server_.handle(method, path, [this, name](const RecordedRequest& r) { return route(name, r); });
  }
  wire::refuse_other_methods(server_, routes, [](const RecordedRequest& r) {
    return fail(100400, r.method + " is not a method of " + r.path, 405);
  });
  // The public prices the price probes read on the same host, from the account's prices.
  server_.handle("GET", "/openApi/swap/v2/quote/price", [this](const RecordedRequest& r) {
    const std::string symbol = str(query_params(r.query), "symbol");
    const double px = account_.price(symbol);
    // Written as a negation so that NaN is refused along with zero and negative prices. The two
    // price routes use different codes for an unknown symbol.
    if (!(px > 0)) return fail(109400, symbol + " not exist");
    return ok(Json{{"symbol", symbol}, {"price", dec(px)}, {"time", wall_ms()}});
  });
  server_.handle("GET", "/openApi/spot/v1/ticker/price", [this](const RecordedRequest& r) {
    const std::string symbol = str(query_params(r.query), "symbol");
    const double px = account_.price(symbol);
    if (!(px > 0)) return fail(100204, symbol + " not exist");
    return ok(Json::array({Json{{"symbol", symbol}, {"trades", Json::array({Json{{"price", dec(px)}}})}}}));
  });
  // These two symbols are also spelled out in the contract list and the position read. A further
  // symbol has to be added there too, or its positions will not be reported.
  account_.set_price("BTC-USDT", 50000.0);
  account_.set_price("ETH-USDT", 3000.0);
}

std::string FakeBingx::endpoint_pairs() const { return "https://open-api-vst.bingx.com=" + server_.base_url(); }

// The text is kept as given and parsed on each permission read, so a malformed value shows up
// there and not here.
void FakeBingx::set_permissions(std::string data_json) {
  std::lock_guard lk(mu_);
  permissions_ = std::move(data_json);
}

// Shifts the clock used to judge request timestamps, and nothing else: orders are still dated by
// the unshifted time. With an offset of 6000, a client on the right time misses a 5000 ms window
// and gets 100421.
void FakeBingx::set_time_offset_ms(std::int64_t offset) {
  std::lock_guard lk(mu_);
  offset_ms_ = offset;
}

void FakeBingx::list_without_client_ids() {
  std::lock_guard lk(mu_);
  hide_client_ids_ = true;
}

void FakeBingx::refuse_close_position_without_quantity() {
  std::lock_guard lk(mu_);
  refuse_unsized_close_ = true;
}

void FakeBingx::refuse_second_close_position() {
  std::lock_guard lk(mu_);
  refuse_second_close_ = true;
}

// An order counts as whole through its own flag or through `whole_`, which holds those placed over
// this API, because `place` takes no such flag. The inner block ends before `is_whole`, which
// locks the same mutex and would otherwise deadlock.
Json FakeBingx::shown(const VenueAccount::Order& o) const {
  bool hide = false;
  {
    std::lock_guard lk(mu_);
    hide = hide_client_ids_;
  }
  return order_json(o, o.closes_position || is_whole(o.id), hide);
}

void FakeBingx::set_hedged(bool hedged) {
  std::lock_guard lk(mu_);
  hedged_ = hedged;
}

void FakeBingx::set_balance_asset(std::string asset) {
  std::lock_guard lk(mu_);
  asset_ = std::move(asset);
}

// Takes `mu_` itself, so it must not be called with the lock held.
bool FakeBingx::is_whole(const std::string& id) const {
  std::lock_guard lk(mu_);
  return whole_.contains(id);
}

std::string FakeBingx::margin_type() const {
  std::lock_guard lk(mu_);
  return margin_type_;
}

// Gives nothing when the request passes, otherwise the refusal to send. The order of the checks
// decides which code a request with several errors gets: key, presence of a signature, time, then
// the signature itself.
std::optional<FakeReply> FakeBingx::check_signature(const RecordedRequest& r) const {
  const auto key = r.header("X-BX-APIKEY");
  if (!key || *key != api_key_) return fail(100413, "Incorrect apiKey");
  // The signature must be the last parameter: whatever follows the marker is compared as the
  // signature, and what precedes it is the signed text.
  const std::size_t at = r.query.rfind("&signature=");
  if (at == std::string::npos) return fail(100412, "Null signature");
  const std::string signed_text = r.query.substr(0, at);
  // The timestamp and window are read from the signed part alone, so a value placed after the
  // signature has no effect.
  const Json p = query_params(signed_text);
  std::int64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    offset = offset_ms_;
  }
  const std::string window = str(p, "recvWindow");
  // The window is 5000 ms unless given. The gap counts in both directions, and a gap exactly as
  // long as the window still passes.
  const std::int64_t recv = window.empty() ? 5000 : std::atoll(window.c_str());
  const std::string ts = str(p, "timestamp");
  if (ts.empty() || std::llabs(wall_ms() + offset - std::atoll(ts.c_str())) > recv)
    return fail(100421, "Null timestamp or timestamp mismatch");
  // The hash is taken over the query text as it arrived, so parameter order and escaping count.
  // The 11 is the length of "&signature=".
  if (hmac_hex(secret_, signed_text) != r.query.substr(at + 11)) return fail(100001, "Signature verification failed");
  return std::nullopt;
}

// The contract list is exempt from the signature check. A request refused here or for misplaced
// parameters returns before the fault step, so it leaves queued faults for a later request.
FakeReply FakeBingx::route(const std::string& name, const RecordedRequest& r) {
  if (name != "GET /openApi/swap/v2/quote/contracts")
    if (auto refused = check_signature(r)) return *refused;
  // Every parameter goes in the query, whatever the method; a body is not read.
  const std::string off = wire::misplaced(r, wire::ParamsIn::Query);
  if (!off.empty()) return fail(100400, "Invalid parameters: " + off);
  wire::FaultReplies replies;
  replies.rate_limit = [&] { return fail(100410, "rate limited: the request frequency is too high", 429); };
  replies.not_found = [&] { return fail(80016, "order not exist"); };
  // The queued code must be decimal text: `atoi` makes 0 of other text, and 0 is the code of a
  // success.
  replies.code = [&](const std::string& code, const std::string& text) { return fail(std::atoi(code.c_str()), text); };
  replies.maintenance = [&] { return fail(100503, "service unavailable, system maintenance", 503); };
  // A trigger order passes through two fault queues, the trigger one outside and the route's own
  // inside. A market order sees the route's queue alone, so a test can fail a stop while the entry
  // goes through.
  const auto answered = [&] { return wire::with_fault(account_, name, replies, [&] { return answer(name, r); }); };
  const std::string type = str(query_params(r.query), "type");
  if (name == "POST /openApi/swap/v2/trade/order" && (type == "STOP_MARKET" || type == "TAKE_PROFIT_MARKET"))
    return wire::with_fault(account_, kTriggerOrders, replies, answered);
  return answered();
}

FakeReply FakeBingx::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = query_params(r.query);
  const std::string symbol = str(p, "symbol");
  // Read once, so that what a request places or cancels carries a single time.
  const std::uint64_t now = static_cast<std::uint64_t>(wall_ms());
  if (!r.body.empty()) return fail(100400, "parameters go in the query");
  if (name == "GET /openApi/swap/v2/quote/contracts") {
    Json list = Json::array();
    // The smallest quantity follows from the precision: 4 decimals give 0.0001 and 2 give 0.01.
    for (const auto& [s, base, qp, pp] : {std::tuple{"BTC-USDT", "BTC", 4, 1}, std::tuple{"ETH-USDT", "ETH", 2, 2}})
      list.push_back(Json{{"contractId", "1"},
                          {"symbol", s},
                          {"quantityPrecision", qp},
                          {"pricePrecision", pp},
                          {"feeRate", 0.0005},
                          {"tradeMinQuantity", std::pow(10.0, -qp)},
                          {"tradeMinUSDT", 2},
                          {"currency", "USDT"},
                          {"asset", base},
                          {"status", 1},
                          {"apiStateOpen", "true"},
                          {"apiStateClose", "true"}});
    return ok(list);
  }
  if (name == "GET /openApi/swap/v2/user/balance") {
    std::lock_guard lk(mu_);
    // Equity and available margin repeat the wallet balance. An open position changes neither, nor
    // the used margin.
    const std::string bal = dec(account_.balance());
    return ok(Json{{"balance",
                    {{"userId", "1"},
                     {"asset", asset_},
                     {"balance", bal},
                     {"equity", bal},
                     {"unrealizedProfit", "0"},
                     {"realisedProfit", "0"},
                     {"availableMargin", bal},
                     {"usedMargin", "0"},
                     {"freezedMargin", "0"}}}});
  }
  if (name == "GET /openApi/swap/v2/user/positions") {
    Json list = Json::array();
    for (const std::string s : {"BTC-USDT", "ETH-USDT"}) {
      if (!symbol.empty() && s != symbol) continue;
      // This read may lag behind a fill when a test asks for it, and uses up one lagging read.
      // Sizing a closing order goes through `position` instead.
      const VenueAccount::Position pos = account_.read_position(s);
      if (pos.size == 0) continue;
      const auto lev = account_.leverage(s);
      // The amount is unsigned and the direction is in `positionSide`, but the profit uses the
      // signed size: a short of -2 entered at 100 and priced at 90 gives (90 - 100) * -2 = 20.
      list.push_back(Json{{"symbol", s},
                          {"positionId", "1"},
                          {"positionSide", pos.size > 0 ? "LONG" : "SHORT"},
                          {"isolated", account_.isolated()},
                          {"positionAmt", dec(std::fabs(pos.size))},
                          {"availableAmt", dec(std::fabs(pos.size))},
                          {"unrealizedProfit", dec((account_.price(s) - pos.entry) * pos.size)},
                          {"realisedProfit", "0"},
                          {"avgPrice", dec(pos.entry)},
                          {"leverage", lev.value_or(10)}});
    }
    return ok(list);
  }
  if (name == "GET /openApi/swap/v1/positionSide/dual") {
    std::lock_guard lk(mu_);
    return ok(Json{{"dualSidePosition", hedged_ ? "true" : "false"}});
  }
  if (name == "POST /openApi/swap/v2/trade/marginType") {
    const std::string type = str(p, "marginType");
    if (type != "ISOLATED" && type != "CROSSED") return fail(80014, "marginType");
    {
      std::lock_guard lk(mu_);
      margin_type_ = type;
    }
    // The account keeps the mode as one flag for the whole account, which the position read
    // reports as `isolated`; the request's symbol plays no part.
    account_.set_isolated(type == "ISOLATED");
    return ok(Json::object());
  }
  if (name == "POST /openApi/swap/v2/trade/leverage") {
    if (str(p, "side") != "BOTH" && str(p, "side") != "LONG" && str(p, "side") != "SHORT") return fail(80014, "side");
    const int lev = std::atoi(str(p, "leverage").c_str());
    account_.set_leverage(symbol, lev);
    return ok(Json{{"leverage", lev}, {"symbol", symbol}});
  }
  // The checks run before `place`, so a refused order leaves the account as it was.
  if (name == "POST /openApi/swap/v2/trade/order") {
    const std::string type = str(p, "type");
    const std::string side = str(p, "side") == "BUY" ? "buy" : "sell";
    const bool whole = str(p, "closePosition") == "true";
    // The switches are copied out under one lock, because `is_whole` further down takes the same
    // mutex.
    bool hedged = false, refuse_unsized = false, refuse_second = false;
    {
      std::lock_guard lk(mu_);
      hedged = hedged_;
      refuse_unsized = refuse_unsized_close_;
      refuse_second = refuse_second_close_;
    }
    if (!hedged && str(p, "positionSide") != "BOTH")
      return fail(109400, "PositionSide must be BOTH in one-way mode");
    if (whole && (p.contains("quantity") || p.contains("reduceOnly")))
      return fail(80014, "closePosition takes neither quantity nor reduceOnly");
    // A whole order that carried a quantity has already been refused above, so with this switch
    // on, whole stops and take-profits are all refused on a one-way account. A hedged account is
    // exempt.
    if (whole && refuse_unsized && !hedged && (type == "STOP_MARKET" || type == "TAKE_PROFIT_MARKET"))
      return fail(109400, "parameter quantity or stopPrice is must");
    if (whole && refuse_second && (type == "STOP_MARKET" || type == "TAKE_PROFIT_MARKET")) {
      const std::string kind = type == "STOP_MARKET" ? "stop" : "take";
      // The match is by kind, so one whole stop and one whole take-profit can rest together, and
      // stops with a size of their own do not count. With a whole stop resting, a second gets
      // 110406 while a first take-profit passes.
      for (const auto& o : account_.open_orders(symbol))
        if (o.kind == kind && (o.closes_position || is_whole(o.id)))
          return kind == "stop" ? fail(110406,
                                       "A Stop Loss order already exists for this position. Cancel the existing one "
                                       "first.")
                                : fail(110407,
                                       "A Take Profit order already exists for this position. Cancel the existing one "
                                       "first.");
    }
    // A closing order takes the position's size as it stands now.
    const double qty = whole ? std::fabs(account_.position(symbol).size) : num(str(p, "quantity"));
    // For a whole order a zero here means a flat position, hence the separate code. A short of
    // -0.3 gives 0.3.
    if (!(qty > 0)) return whole ? fail(80017, "position not exist") : fail(80014, "quantity");
    std::optional<double> trigger;
    std::string kind;
    bool rises = false;
    if (type == "STOP_MARKET" || type == "TAKE_PROFIT_MARKET") {
      trigger = num(str(p, "stopPrice"));
      if (!(*trigger > 0)) return fail(80014, "stopPrice");
      kind = type == "STOP_MARKET" ? "stop" : "take";
      // A sell's stop fires on a fall, its take-profit on a rise; the other way round for a buy.
      rises = (kind == "stop") == (side == "buy");
    } else if (type != "MARKET") {
      return fail(80014, "type");
    }
    // A whole order is reducing by nature, and as the request may not say `reduceOnly` itself, it
    // is set here for the account.
    const bool reduce = whole || str(p, "reduceOnly") == "true";
    auto placed = account_.place(symbol, side, qty, reduce, str(p, "clientOrderID"), trigger, rises, kind, now);
    if (!placed) return fail(80001, "clientOrderID is duplicated");
    if (whole) {
      std::lock_guard lk(mu_);
      // The id exists only once the order is placed. Ids are not removed later, so a filled or
      // cancelled order is still shown as whole.
      whole_.insert(placed->id);
    }
    // The key is spelled `clientOrderID` when placing, in request and reply, but `clientOrderId`
    // when orders are read. JSON keys are case-sensitive, so the two are not interchangeable.
    return ok(Json{{"order",
                    {{"symbol", symbol},
                     {"orderId", std::atoll(placed->id.c_str())},
                     {"side", str(p, "side")},
                     {"positionSide", "BOTH"},
                     {"type", type},
                     {"clientOrderID", placed->client_id}}}});
  }
  if (name == "GET /openApi/swap/v2/trade/order") {
    const std::string by_client = str(p, "clientOrderId");
    // The client id wins when both ids are given. It still finds the order while client ids are
    // hidden, since hiding changes the shown order alone.
    const auto found = by_client.empty() ? account_.find(str(p, "orderId"), false) : account_.find(by_client, true);
    if (!found || found->symbol != symbol) return fail(80016, "order not exist");
    return ok(Json{{"order", shown(*found)}});
  }
  if (name == "GET /openApi/swap/v2/trade/openOrders" || name == "GET /openApi/swap/v2/trade/allOrders") {
    const bool open_only = name == "GET /openApi/swap/v2/trade/openOrders";
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTime")));
    Json list = Json::array();
    const auto all = account_.orders();
    // Walks the account's list backwards. `startTime` is held against the time the order was made,
    // not its last update, and unlike the position read, an empty symbol does not mean all
    // symbols.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->symbol != symbol || (open_only && it->status != "open") || it->time < since) continue;
      list.push_back(shown(*it));
    }
    return ok(Json{{"orders", std::move(list)}});
  }
  if (name == "DELETE /openApi/swap/v2/trade/order") {
    const std::string id = str(p, "orderId");
    const auto found = account_.find(id, false);
    // The status comes from a copy, so the order could fill before the cancel. In that case
    // `cancel` returns false and the reply is the same 80016.
    if (!found || found->status != "open" || !account_.cancel(id, false, now)) return fail(80016, "order not exist");
    // Read again because `found` still holds the order as it was while open.
    return ok(Json{{"order", shown(*account_.find(id, false))}});
  }
  if (name == "DELETE /openApi/swap/v2/trade/allOpenOrders") {
    Json list = Json::array();
    // An empty trigger choice takes resting triggers and plain orders alike.
    for (const auto& o : account_.cancel_all(symbol, std::nullopt, now)) list.push_back(shown(o));
    return ok(Json{{"success", std::move(list)}, {"failed", nullptr}});
  }
  if (name == "GET /openApi/swap/v2/trade/fillHistory") {
    const std::uint64_t since = static_cast<std::uint64_t>(num(str(p, "startTs")));
    const std::size_t limit = p.contains("pageSize") ? static_cast<std::size_t>(num(str(p, "pageSize"))) : 50;
    std::string asset;
    {
      std::lock_guard lk(mu_);
      asset = asset_;
    }
    Json list = Json::array();
    // Without `endTs` the range ends at the time of the request; a fill dated exactly at the end
    // is included.
    const std::uint64_t until = p.contains("endTs") ? static_cast<std::uint64_t>(num(str(p, "endTs"))) : now;
    for (const auto& t : account_.trades(symbol, since)) {
      // Stopping at the first later fill relies on the account giving fills in time order. When
      // more fit than `pageSize`, the earliest in the list are kept: of three with a size of 2,
      // the first two.
      if (list.size() >= limit || t.time > until) break;
      // The commission is shown with its sign turned: a fee of 0.5 becomes -0.5, a cost to the
      // account.
      list.push_back(Json{{"symbol", t.symbol},
                          {"side", t.side == "buy" ? "BUY" : "SELL"},
                          {"price", dec(t.price)},
                          {"qty", dec(t.qty)},
                          {"quoteQty", dec(t.qty * t.price)},
                          {"commission", dec(-t.fee)},
                          {"commissionAsset", asset},
                          {"orderId", t.order_id},
                          {"tradeId", t.id},
                          {"clientOrderId", t.client_id},
                          {"filledTm", t.time}});
    }
    return ok(Json{{"fill_history_orders", std::move(list)}});
  }
  if (name == "GET /openApi/v1/account/apiPermissions") {
    std::lock_guard lk(mu_);
    // Parsing with exceptions off gives a discarded value for malformed text instead of throwing
    // inside the handler.
    return ok(Json::parse(permissions_, nullptr, false));
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
